#include "runtime/columns/row_fold.hpp"

#include <utility>

#include "runtime/columns/column_kernels.hpp"
#include "runtime/columns/key_groups.hpp"
#include "runtime/columns/set_acc.hpp"
#include "runtime/group_key.hpp"
#include "support/hash_map.hpp"
#include "support/error.hpp"

namespace kelvra::runtime::columns {

namespace {

using Kind = PropertyColumn::Kind;

}  // namespace

// The state of a row fold and the routines that fold rows into it.
struct RowFold::Impl {
    explicit Impl(RowFoldSpec spec);
    void add(std::span<const std::uint32_t* const> rows, std::size_t m, const std::uint64_t* weight,
             const std::uint64_t* matches);
    engine::Table finish();

    std::uint32_t new_group(std::span<const std::uint32_t* const> rows, std::size_t i);
    void fold(const RowFoldSpec::Agg& agg, std::span<const std::uint32_t* const> rows, std::size_t m,
              const std::uint64_t* weight, const std::uint64_t* matches, std::size_t a);

    RowFoldSpec spec_;
    std::size_t groups_ = 0;
    std::vector<SetAcc> accs_;
    // Per group, the values of its plain items on its first row.
    std::vector<model::Value> firsts_;
    // One key of integers or strings: its groups; else by the keys' values.
    KeyGroups by_one_;
    GroupMap<std::uint32_t> by_key_;
    std::vector<model::Value> key_;
    std::vector<std::uint32_t> gid_;
};

RowFold::Impl::Impl(RowFoldSpec spec) : spec_(std::move(spec)), key_(spec_.keys.size()), gid_(kBatch) {
    for (const RowFoldSpec::Agg& agg : spec_.aggs) {
        KELVRA_CHECK(agg.kind == RowFoldSpec::AggKind::CountStar || agg.kind == RowFoldSpec::AggKind::CountMatches ||
                         agg.column < spec_.columns.size(),
                     "a row fold's set function without its column");
    }
}

std::uint32_t RowFold::Impl::new_group(std::span<const std::uint32_t* const> rows, std::size_t i) {
    accs_.resize(accs_.size() + spec_.aggs.size());
    for (const RowFoldSpec::Item& item : spec_.items) {
        if (item.agg) continue;
        const RowFoldSpec::Column& c = spec_.columns[item.index];
        firsts_.push_back(c.column->value(rows[c.var][i]));
    }
    return static_cast<std::uint32_t>(groups_++);
}

void RowFold::Impl::add(std::span<const std::uint32_t* const> rows, std::size_t m, const std::uint64_t* weight,
                  const std::uint64_t* matches) {
    const std::size_t nkeys = spec_.keys.size();
    for (std::size_t begin = 0; begin < m; begin += kBatch) {
        const std::size_t n = std::min(kBatch, m - begin);
        std::vector<const std::uint32_t*> at(rows.size());
        for (std::size_t v = 0; v < rows.size(); ++v) at[v] = rows[v] + begin;
        const std::span<const std::uint32_t* const> r(at);
        const std::uint64_t* w = weight != nullptr ? weight + begin : nullptr;
        const std::uint64_t* mt = matches != nullptr ? matches + begin : nullptr;
        if (nkeys == 0) {
            if (groups_ == 0 && n != 0) new_group(r, 0);
            std::fill(gid_.begin(), gid_.begin() + static_cast<std::ptrdiff_t>(n), 0);
        } else if (const RowFoldSpec::Column& k = spec_.columns[spec_.keys.front()];
                   nkeys == 1 && KeyGroups::takes(*k.column)) {
            struct Batch {
                Impl* fold;
                std::span<const std::uint32_t* const> rows;
            } batch{this, r};
            by_one_.assign(*k.column, r[k.var], n, gid_.data(), [](void* b, std::size_t i) {
                Batch& self = *static_cast<Batch*>(b);
                return self.fold->new_group(self.rows, i);
            }, &batch);
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                for (std::size_t j = 0; j < nkeys; ++j) {
                    const RowFoldSpec::Column& c = spec_.columns[spec_.keys[j]];
                    key_[j] = c.column->value(r[c.var][i]);
                }
                const auto it = by_key_.find(std::span<const model::Value>(key_));
                if (it != by_key_.end()) {
                    gid_[i] = it->second;
                } else {
                    gid_[i] = new_group(r, i);
                    by_key_.emplace(GroupKey{key_}, gid_[i]);
                }
            }
        }
        for (std::size_t a = 0; a < spec_.aggs.size(); ++a) fold(spec_.aggs[a], r, n, w, mt, a);
    }
}

void RowFold::Impl::fold(const RowFoldSpec::Agg& agg, std::span<const std::uint32_t* const> rows, std::size_t m,
                   const std::uint64_t* weight, const std::uint64_t* matches, std::size_t a) {
    using K = RowFoldSpec::AggKind;
    const std::size_t stride = spec_.aggs.size();
    const auto acc = [&](std::size_t i) -> SetAcc& { return accs_[gid_[i] * stride + a]; };
    const auto times = [&](std::size_t i) -> std::uint64_t { return weight != nullptr ? weight[i] : 1; };
    switch (agg.kind) {
        case K::CountStar:
            for (std::size_t i = 0; i < m; ++i) acc(i).count += static_cast<std::int64_t>(times(i));
            return;
        case K::CountMatches:
            KELVRA_CHECK(matches != nullptr, "a row fold counting matches of rows without them");
            for (std::size_t i = 0; i < m; ++i) acc(i).count += static_cast<std::int64_t>(matches[i]);
            return;
        default: break;
    }
    const RowFoldSpec::Column& col = spec_.columns[agg.column];
    const PropertyColumn& c = *col.column;
    const std::uint32_t* rs = rows[col.var];
    if (c.kind() == Kind::Null) return;
    switch (agg.kind) {
        case K::Count:
            for (std::size_t i = 0; i < m; ++i) {
                if (c.present(rs[i])) acc(i).count += static_cast<std::int64_t>(times(i));
            }
            return;
        case K::Sum:
        case K::Avg: {
            const bool avg = agg.kind == K::Avg;
            for (std::size_t i = 0; i < m; ++i) {
                const std::uint32_t r = rs[i];
                if (!c.present(r)) continue;
                SetAcc& g = acc(i);
                // Equal rows fold one after another, as the general
                // aggregation folds them.
                for (std::uint64_t t = times(i); t != 0; --t) {
                    if (c.kind() == Kind::Int) {
                        g.add_int(c.ints()[r], avg);
                    } else if (c.kind() == Kind::Float) {
                        g.add_float(c.floats()[r], avg);
                    } else if (c.kind() == Kind::Mixed) {
                        // Values that are not numbers are passed over.
                        const model::Value& v = c.mixed()[r];
                        if (v.is_int()) g.add_int(v.as_int(), avg);
                        if (v.is_float()) g.add_float(v.as_float(), avg);
                    }
                }
            }
            return;
        }
        case K::Min:
        case K::Max: {
            // The weight does not matter: an equal value never replaces.
            const bool less = agg.kind == K::Min;
            for (std::size_t i = 0; i < m; ++i) {
                const std::uint32_t r = rs[i];
                if (!c.present(r)) continue;
                SetAcc& g = acc(i);
                if (c.kind() == Kind::Int && g.has && g.best.is_int()) {
                    const std::int64_t x = c.ints()[r];
                    if (less ? x < g.best.as_int() : x > g.best.as_int()) g.best = model::Value(x);
                } else if (c.kind() == Kind::Float && g.has && g.best.is_float()) {
                    const double x = c.floats()[r];
                    if (less ? x < g.best.as_float() : x > g.best.as_float()) g.best = model::Value(x);
                } else {
                    g.add_best(c.value(r), less);
                }
            }
            return;
        }
        default: return;
    }
}

engine::Table RowFold::Impl::finish() {
    using K = RowFoldSpec::AggKind;
    const std::size_t width = spec_.items.size();
    const std::size_t naggs = spec_.aggs.size();
    std::size_t nplain = 0;
    for (const RowFoldSpec::Item& item : spec_.items) nplain += item.agg ? 0 : 1;
    // Without keys one group stands for every row, there even without rows
    // (its plain items null).
    if (spec_.keys.empty() && groups_ == 0) {
        accs_.resize(naggs);
        firsts_.resize(nplain);
        groups_ = 1;
    }
    engine::Table out(width);
    out.reserve(groups_);
    for (std::size_t g = 0; g < groups_; ++g) {
        std::span<model::Value> row = out.add_row();
        std::size_t plain = 0;
        for (std::size_t c = 0; c < width; ++c) {
            const RowFoldSpec::Item& item = spec_.items[c];
            if (!item.agg) {
                row[c] = std::move(firsts_[g * nplain + plain++]);
                continue;
            }
            const SetAcc& acc = accs_[g * naggs + item.index];
            switch (spec_.aggs[item.index].kind) {
                case K::CountStar:
                case K::CountMatches:
                case K::Count: row[c] = model::Value(acc.count); break;
                case K::Sum: row[c] = acc.sum(); break;
                case K::Avg: row[c] = acc.avg(); break;
                case K::Min:
                case K::Max: row[c] = acc.best_value(); break;
            }
        }
    }
    return out;
}

RowFold::RowFold(RowFoldSpec spec) : impl_(std::make_unique<Impl>(std::move(spec))) {}
RowFold::~RowFold() = default;
RowFold::RowFold(RowFold&&) noexcept = default;
RowFold& RowFold::operator=(RowFold&&) noexcept = default;

void RowFold::add(std::span<const std::uint32_t* const> rows, std::size_t m, const std::uint64_t* weight,
                  const std::uint64_t* matches) {
    impl_->add(rows, m, weight, matches);
}

engine::Table RowFold::finish() { return impl_->finish(); }

}  // namespace kelvra::runtime::columns
