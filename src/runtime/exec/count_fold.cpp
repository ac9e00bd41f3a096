/*
 * Counts grouped rows over a single integer or string key column. of checks that a fold spec fits
 * and records which variables its plain items read. add walks the rows in kBatch slices and gets
 * each row's group id from KeyGroups, which opens groups through new_group; it then adds each
 * row's weight to its group's counts. finish turns the groups, in the order they were opened, into
 * table rows, and may prune them under a count cut.
 */
#include "runtime/exec/count_fold.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include "runtime/columns/column_kernels.hpp"
#include "support/error.hpp"

namespace kelvra::runtime::exec {

namespace {

using AggKind = columns::RowFoldSpec::AggKind;

}  // namespace

std::optional<CountFold> CountFold::of(const columns::RowFoldSpec& spec) {
    if (spec.keys.size() != 1) return std::nullopt;
    // There must be exactly one key, and its column must be one KeyGroups takes, since add groups
    // by that column alone.
    const columns::RowFoldSpec::Column& key = spec.columns.at(spec.keys.front());
    if (key.column == nullptr || !columns::KeyGroups::takes(*key.column)) return std::nullopt;
    // Every aggregate must be a count, and each Count's argument index is checked here so that add
    // and finish can index spec_.columns unchecked.
    for (const columns::RowFoldSpec::Agg& agg : spec.aggs) {
        if (agg.kind != AggKind::CountStar && agg.kind != AggKind::Count) return std::nullopt;
        if (agg.kind == AggKind::Count && agg.column >= spec.columns.size()) return std::nullopt;
    }
    CountFold out(spec);
    // Checks each item's index and collects each plain item's variable once, in first-seen order;
    // that order fixes the layout of a group's entries in firsts_.
    for (const columns::RowFoldSpec::Item& item : spec.items) {
        if (item.agg) {
            if (item.index >= spec.aggs.size()) return std::nullopt;
            continue;
        }
        if (item.index >= spec.columns.size()) return std::nullopt;
        const std::size_t var = spec.columns[item.index].var;
        if (std::find(out.plain_vars_.begin(), out.plain_vars_.end(), var) == out.plain_vars_.end()) {
            out.plain_vars_.push_back(var);
        }
    }
    // gid_ holds one group id per row of a slice, which is why add feeds assign at most kBatch
    // rows at a time.
    out.gid_.resize(columns::kBatch);
    return out;
}

// Opens group groups_ by appending zeroed counts and the row's positions. Example: with 2
// aggregates and plain variables {0,2}, group 3 owns counts_[6..7] and firsts_[6..7].
std::uint32_t CountFold::new_group(std::span<const std::uint32_t* const> rows, std::size_t i) {
    counts_.resize(counts_.size() + spec_.aggs.size(), 0);
    for (const std::size_t v : plain_vars_) firsts_.push_back(rows[v][i]);
    return static_cast<std::uint32_t>(groups_++);
}

void CountFold::add(std::span<const std::uint32_t* const> rows, std::size_t m, const std::uint64_t* weight) {
    const columns::RowFoldSpec::Column& key = spec_.columns[spec_.keys.front()];
    const std::size_t naggs = spec_.aggs.size();
    // at points each variable's positions at the current slice start. Batch carries at and the
    // fold through the void pointer, so the captureless callback can call new_group with an index
    // inside the slice.
    std::vector<const std::uint32_t*> at(rows.size());
    for (std::size_t begin = 0; begin < m; begin += columns::kBatch) {
        const std::size_t n = std::min(columns::kBatch, m - begin);
        for (std::size_t v = 0; v < rows.size(); ++v) at[v] = rows[v] + begin;
        const std::span<const std::uint32_t* const> r(at);
        struct Batch {
            CountFold* fold;
            std::span<const std::uint32_t* const> rows;
        } batch{this, r};
        groups_of_.assign(*key.column, r[key.var], n, gid_.data(), [](void* b, std::size_t i) {
            Batch& self = *static_cast<Batch*>(b);
            return self.fold->new_group(self.rows, i);
        }, &batch);
        // The weights are offset by the slice start, just as the rows are.
        const std::uint64_t* w = weight != nullptr ? weight + begin : nullptr;
        for (std::size_t a = 0; a < naggs; ++a) {
            const columns::RowFoldSpec::Agg& agg = spec_.aggs[a];
            // Counts are strided: group g's count for aggregate a sits at g*naggs + a.
            std::int64_t* counts = counts_.data() + a;
            if (agg.kind == AggKind::CountStar) {
                for (std::size_t i = 0; i < n; ++i) {
                    counts[gid_[i] * naggs] += w != nullptr ? static_cast<std::int64_t>(w[i]) : 1;
                }
                continue;
            }
            const columns::RowFoldSpec::Column& arg = spec_.columns[agg.column];
            const std::uint32_t* ar = r[arg.var];
            for (std::size_t i = 0; i < n; ++i) {
                // Count adds only where the argument column has a value at the row's position.
                if (arg.column->present(ar[i])) {
                    counts[gid_[i] * naggs] += w != nullptr ? static_cast<std::int64_t>(w[i]) : 1;
                }
            }
        }
    }
}

engine::Table CountFold::finish(const std::optional<CountCut>& cut) const {
    const std::size_t width = spec_.items.size();
    const std::size_t naggs = spec_.aggs.size();
    const std::size_t nvars = plain_vars_.size();
    // Under the cut, the count the `limit`-th group has in the key's
    // direction: the groups past it cannot come first.
    std::optional<std::int64_t> bound;
    std::size_t counted = 0;
    // The bound is needed only when a nonzero limit keeps fewer groups than there are; otherwise
    // every group becomes a row.
    if (cut && cut->limit != 0 && groups_ > cut->limit) {
        KELVRA_CHECK(cut->item < width && spec_.items[cut->item].agg, "a count cut on an item that is no count");
        counted = spec_.items[cut->item].index;
        // The cut's count column is copied so that nth_element can reorder the copy without
        // touching counts_.
        std::vector<std::int64_t> v(groups_);
        for (std::size_t g = 0; g < groups_; ++g) v[g] = counts_[g * naggs + counted];
        // Example: counts {5,9,2,9}, limit 2, descending: the second largest is 9, so the bound is
        // 9 and groups 1 and 3 are kept.
        const auto nth = v.begin() + static_cast<std::ptrdiff_t>(cut->limit - 1);
        if (cut->descending) {
            std::nth_element(v.begin(), nth, v.end(), std::greater<>());
        } else {
            std::nth_element(v.begin(), nth, v.end());
        }
        bound = *nth;
    }
    // Every count tied with the bound is kept, so more than limit rows may come out; the sort and
    // cut above pick the final ones.
    const auto kept = [&](std::size_t g) {
        if (!bound) return true;
        const std::int64_t c = counts_[g * naggs + counted];
        return cut->descending ? c >= *bound : c <= *bound;
    };
    std::vector<std::uint32_t> groups;
    groups.reserve(bound ? cut->limit : groups_);
    for (std::size_t g = 0; g < groups_; ++g) {
        if (kept(g)) groups.push_back(static_cast<std::uint32_t>(g));
    }
    engine::Table out(width);
    out.reserve(groups.size());
    for (const std::uint32_t g : groups) {
        std::span<model::Value> row = out.add_row();
        for (std::size_t c = 0; c < width; ++c) {
            const columns::RowFoldSpec::Item& item = spec_.items[c];
            if (item.agg) {
                row[c] = model::Value(counts_[g * naggs + item.index]);
                continue;
            }
            const columns::RowFoldSpec::Column& col = spec_.columns[item.index];
            // slot is the item's variable's place in plain_vars_, where of put every plain item's
            // variable; the group's first row position there reads the value.
            const std::size_t slot =
                static_cast<std::size_t>(std::find(plain_vars_.begin(), plain_vars_.end(), col.var) - plain_vars_.begin());
            row[c] = col.column->value(firsts_[g * nvars + slot]);
        }
    }
    return out;
}

}  // namespace kelvra::runtime::exec
