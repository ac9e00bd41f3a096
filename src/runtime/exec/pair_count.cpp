/*
 * Counts the pairs of a two-pattern comma join without listing them. `PairCount::of` accepts only
 * a COUNT(*) over a filter on a join whose two sides are plain node filters on different
 * variables, with a condition made wholly of property equalities between them, and records each
 * side's pattern and key property names. `run` then reads each side's rows and key columns from
 * the host. It builds an open-addressing table of the right side's distinct keys with their row
 * counts, and sums the matching counts over the left rows.
 */
#include "runtime/exec/pair_count.hpp"

#include <bit>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>

#include "runtime/columns/node_filter.hpp"
#include "runtime/columns/property_column.hpp"
#include "runtime/engine/pair_condition.hpp"
#include "support/error.hpp"
#include "support/hash_map.hpp"
#include "support/interrupt.hpp"

namespace kelvra::runtime::exec {

namespace {

using P = syntax::PathPattern;
using Kind = columns::PropertyColumn::Kind;

// No index is asked: every node the filters keep is counted, whatever
// order the matcher would read them in.
bool no_index(std::string_view, std::string_view, const model::Value&) { return false; }

// One side read from its label's columns: the rows its filters keep and,
// per key, a column of its keys.
struct SideRows {
    // Owns the label's columns; `rows` are indexes into them.
    std::unique_ptr<columns::ColumnSource> source;
    std::vector<std::uint32_t> rows;
    std::vector<std::shared_ptr<const columns::PropertyColumn>> keys;
};

// Absent when the pattern has no node-filter shape or the host gives no columns for its label;
// with `no_index` the filter keeps every matching row.
std::optional<SideRows> read_side(Host& host, const P& pattern) {
    const std::optional<columns::ColumnScanShape> shape = columns::node_filter_shape(pattern, no_index);
    if (!shape) return std::nullopt;
    SideRows out;
    out.source = host.label_columns(shape->label);
    if (out.source == nullptr) return std::nullopt;
    out.rows = columns::NodeFilter(*shape).rows(*out.source);
    return out;
}

}  // namespace

std::optional<PairCount> PairCount::of(const plan::StreamShape& shape, const plan::StreamedAggregate& spec) {
    using Route = plan::StreamShape::Route;
    // Any stream shape with an optional tail, node count, counted or shortcut-first flag, or a
    // route other than Engine or Matcher, is left to other operators.
    if (shape.pattern == nullptr || shape.optional_tail != nullptr || shape.node_count || shape.counted ||
        shape.shortcut_first ||
        (shape.route != Route::Engine && shape.route != Route::Matcher)) {
        return std::nullopt;
    }
    // Grouping keys would need a count per group, so only an ungrouped list of aggregates is
    // taken.
    if (!spec.keys.empty() || spec.aggs.empty()) return std::nullopt;
    for (const syntax::Aggregator* agg : spec.aggs) {
        // COUNT(*): no general set function.
        if (agg == nullptr || agg->general() != nullptr) return std::nullopt;
    }
    if (shape.pattern->kind() != P::Kind::Filter) return std::nullopt;
    const P::Filter& filter = shape.pattern->as<P::Filter>();
    if (filter.pattern->kind() != P::Kind::Join) return std::nullopt;
    const P::Join& join = filter.pattern->as<P::Join>();
    const std::optional<columns::ColumnScanShape> left = columns::node_filter_shape(*join.left, no_index);
    const std::optional<columns::ColumnScanShape> right = columns::node_filter_shape(*join.right, no_index);
    // Both sides must bind a named variable, and not the same one, so each equality can be
    // assigned to one side.
    if (!left || !right || left->var.empty() || right->var.empty() || left->var == right->var) return std::nullopt;
    syntax::NameSet left_vars, right_vars;
    left_vars.emplace(left->var);
    right_vars.emplace(right->var);
    const std::optional<engine::PairCondition> cond = engine::PairCondition::compile(filter.cond, left_vars, right_vars);
    // Declines unless the condition compiles wholly to key equalities and has at least one.
    if (!cond || !cond->keys_whole || cond->keys.empty()) return std::nullopt;
    PairCount out;
    out.left_ = join.left.get();
    out.right_ = join.right.get();
    for (const engine::PairCondition::Key& k : cond->keys) {
        const auto* l = cond->left_leaves.at(k.left)->get_if<syntax::Expr::AttrLookup>();
        const auto* r = cond->right_leaves.at(k.right)->get_if<syntax::Expr::AttrLookup>();
        // Each key side must be a bare property read of its own variable: `a.x = b.y` gives Key{x,
        // y}.
        if (l == nullptr || r == nullptr || l->var != left->var || r->var != right->var) return std::nullopt;
        out.keys_.push_back(Key{l->attr, r->attr});
    }
    return out;
}

// Either side failing to read makes the whole count absent, leaving the join to another route.
std::optional<std::uint64_t> PairCount::run(Host& host) const {
    std::optional<SideRows> left = read_side(host, *left_);
    if (!left) return std::nullopt;
    std::optional<SideRows> right = read_side(host, *right_);
    if (!right) return std::nullopt;
    const std::size_t nk = keys_.size();
    // Per key, how a right value becomes comparable with a left one: an
    // integer as itself, a string as the left column's dictionary id (-1
    // when the left column lacks it).
    struct Compare {
        const columns::PropertyColumn* left = nullptr;
        const columns::PropertyColumn* right = nullptr;
        bool strings = false;
        // Strings of two columns: the right dictionary's ids translated.
        bool translate = false;
        std::vector<std::int64_t> right_ids;
    };
    std::vector<Compare> cmp(nk);
    for (std::size_t k = 0; k < nk; ++k) {
        std::shared_ptr<const columns::PropertyColumn> l = left->source->column(keys_[k].left);
        std::shared_ptr<const columns::PropertyColumn> r = right->source->column(keys_[k].right);
        if (l == nullptr || r == nullptr) return std::nullopt;
        // A column without values: no key equals, no pair.
        if (l->kind() == Kind::Null || r->kind() == Kind::Null) return 0;
        // Both columns must be of one kind, and that kind Int or Str.
        if (l->kind() != r->kind() || (l->kind() != Kind::Int && l->kind() != Kind::Str)) return std::nullopt;
        Compare& c = cmp[k];
        c.left = l.get();
        c.right = r.get();
        c.strings = l->kind() == Kind::Str;
        // The same column on both sides shares one dictionary, so its ids compare directly without
        // translation.
        if (c.strings && l != r) {
            c.translate = true;
            support::HashMap<std::string_view, std::int64_t> ids;
            for (std::size_t i = 0; i < l->dict().size(); ++i) ids.emplace(l->dict()[i], static_cast<std::int64_t>(i));
            // A right string missing from the left dictionary stays -1, and such rows are skipped
            // because no left row can equal them.
            c.right_ids.assign(r->dict().size(), -1);
            for (std::size_t i = 0; i < r->dict().size(); ++i) {
                if (const auto it = ids.find(r->dict()[i]); it != ids.end()) c.right_ids[i] = it->second;
            }
        }
        // Moving the columns into the sides keeps them alive while `cmp` holds raw pointers to
        // them.
        left->keys.push_back(std::move(l));
        right->keys.push_back(std::move(r));
    }
    // The key of a row as integers (false: some key null or absent from the
    // other side).
    const auto key_of = [&](bool is_right, std::uint32_t row, std::int64_t* out) {
        for (std::size_t k = 0; k < nk; ++k) {
            const Compare& c = cmp[k];
            const columns::PropertyColumn& col = is_right ? *c.right : *c.left;
            // A null in any key column excludes the row, since a null equals nothing.
            if (col.nulls()[row] != 0) return false;
            if (!c.strings) {
                out[k] = col.ints()[row];
            } else if (is_right && c.translate) {
                out[k] = c.right_ids[col.str_ids()[row]];
                if (out[k] < 0) return false;
            } else {
                out[k] = col.str_ids()[row];
            }
        }
        return true;
    };
    const auto hash_of = [&](const std::int64_t* key) {
        std::uint64_t h = 0;
        for (std::size_t k = 0; k < nk; ++k) h = support::hash_combine(h, static_cast<std::uint64_t>(key[k]));
        return h;
    };
    // The right rows' distinct keys in an open table: per slot its key's
    // position in `keys` and its number of rows.
    constexpr std::uint32_t empty = std::numeric_limits<std::uint32_t>::max();
    // A power of two so `& (slots - 1)` replaces modulo. Distinct keys are at most the right row
    // count, so at least half the slots stay empty and probing always ends: 5 rows give
    // bit_ceil(12) = 16 slots.
    const std::size_t slots = std::bit_ceil(2 * right->rows.size() + 2);
    std::vector<std::uint32_t> slot_key(slots, empty);
    std::vector<std::uint64_t> slot_hash(slots, 0);
    std::vector<std::uint64_t> slot_count(slots, 0);
    std::vector<std::int64_t> keys;
    keys.reserve(right->rows.size() * nk);
    std::vector<std::int64_t> key(nk);
    const auto find = [&](const std::int64_t* k, std::uint64_t h) {
        std::size_t s = h & (slots - 1);
        while (slot_key[s] != empty) {
            // The stored hash is checked before the nk key values, which sit at slot_key[s] * nk
            // in `keys`.
            if (slot_hash[s] == h && std::equal(k, k + nk, keys.data() + std::size_t{slot_key[s]} * nk)) return s;
            s = (s + 1) & (slots - 1);
        }
        return s;
    };
    for (std::size_t i = 0; i < right->rows.size(); ++i) {
        // Checks for an interrupt once per 4096 rows.
        if (i % 4096 == 0) support::poll_interrupt();
        if (!key_of(true, right->rows[i], key.data())) continue;
        const std::uint64_t h = hash_of(key.data());
        const std::size_t s = find(key.data(), h);
        if (slot_key[s] == empty) {
            // The key's ordinal among distinct keys, since `keys` holds nk values per entry.
            slot_key[s] = static_cast<std::uint32_t>(keys.size() / nk);
            slot_hash[s] = h;
            keys.insert(keys.end(), key.begin(), key.end());
        }
        ++slot_count[s];
    }
    std::uint64_t total = 0;
    // Each left row adds the count of right rows with its key. With right keys 1, 1, 2 and left
    // keys 1, 3, the total is 2 + 0 = 2.
    for (std::size_t i = 0; i < left->rows.size(); ++i) {
        if (i % 4096 == 0) support::poll_interrupt();
        if (!key_of(false, left->rows[i], key.data())) continue;
        const std::size_t s = find(key.data(), hash_of(key.data()));
        if (slot_key[s] != empty) total += slot_count[s];
    }
    return total;
}

}  // namespace kelvra::runtime::exec
