#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "runtime/columns/column_scan.hpp"
#include "runtime/columns/property_column.hpp"
#include "runtime/engine/aggregate.hpp"
#include "runtime/engine/pair_condition.hpp"
#include "runtime/engine/projection.hpp"
#include "runtime/engine/row_consumer.hpp"
#include "runtime/exec/sources.hpp"
#include "runtime/exec/typed_routes.hpp"
#include "runtime/group_key.hpp"
#include "support/error.hpp"
#include "support/hash_map.hpp"
#include "support/interrupt.hpp"

// Aggregation of binding rows into one table row per group: of collected
// rows (`aggregation`: groups of row positions, each aggregate folded over
// its group), or of streamed rows as they come (`streamed_aggregate`: one
// accumulator per group and set function, no row kept, rows that agree on
// what COUNT(*) alone reads taken as one row and a count). Where the host
// reads columns, the typed fold (`TypedFold`) or, for COUNT(*) of a comma
// join under equalities, the count per key (`PairCount`) answers first.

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
    std::unique_ptr<columns::ColumnSource> source;
    std::vector<std::uint32_t> rows;
    std::vector<std::shared_ptr<const columns::PropertyColumn>> keys;
};

std::optional<SideRows> read_side(Host& host, const P& pattern) {
    const std::optional<columns::ColumnScanShape> shape = columns::node_filter_shape(pattern, no_index);
    if (!shape) return std::nullopt;
    SideRows out;
    out.source = host.label_columns(shape->label);
    if (out.source == nullptr) return std::nullopt;
    out.rows = columns::NodeFilter(*shape).rows(*out.source);
    return out;
}

// The count of a comma join of two labelled node patterns under equalities
// alone (`PairCount`): `MATCH (a:L ...), (b:M ...) WHERE a.x = b.y AND ...
// RETURN count(*)`. Each side's nodes are those its filters keep over its
// label's columns; each side's keys are read from its columns, and the pairs
// are counted per distinct key without being listed: per right key its
// number of rows, summed over the left rows. Integers compare with integers
// and strings with strings; a null key equals nothing. A key column of any
// other kind (floats, mixed kinds) leaves the count to the pair join.
class PairCount {
public:
    // The count of `shape`'s rows, when its pattern is such a join and the
    // aggregate is COUNT(*) alone; absent otherwise.
    static std::optional<PairCount> of(const plan::StreamShape& shape, const plan::StreamedAggregate& spec);

    // The number of pairs; absent when the host reads no columns or a key
    // column is of a kind the count does not compare.
    std::optional<std::uint64_t> run(Host& host) const;

private:
    struct Key {
        std::string_view left;
        std::string_view right;
    };
    const syntax::PathPattern* left_ = nullptr;
    const syntax::PathPattern* right_ = nullptr;
    std::vector<Key> keys_;
};

}  // namespace

std::optional<PairCount> PairCount::of(const plan::StreamShape& shape, const plan::StreamedAggregate& spec) {
    using Route = plan::StreamShape::Route;
    if (shape.pattern == nullptr || shape.optional_tail != nullptr || shape.node_count || shape.counted ||
        shape.shortcut_first ||
        (shape.route != Route::Engine && shape.route != Route::Matcher)) {
        return std::nullopt;
    }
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
    if (!left || !right || left->var.empty() || right->var.empty() || left->var == right->var) return std::nullopt;
    syntax::NameSet left_vars, right_vars;
    left_vars.emplace(left->var);
    right_vars.emplace(right->var);
    const std::optional<engine::PairCondition> cond = engine::PairCondition::compile(filter.cond, left_vars, right_vars);
    if (!cond || !cond->keys_whole || cond->keys.empty()) return std::nullopt;
    PairCount out;
    out.left_ = join.left.get();
    out.right_ = join.right.get();
    for (const engine::PairCondition::Key& k : cond->keys) {
        const auto* l = cond->left_leaves.at(k.left)->get_if<syntax::Expr::AttrLookup>();
        const auto* r = cond->right_leaves.at(k.right)->get_if<syntax::Expr::AttrLookup>();
        if (l == nullptr || r == nullptr || l->var != left->var || r->var != right->var) return std::nullopt;
        out.keys_.push_back(Key{l->attr, r->attr});
    }
    return out;
}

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
        if (l->kind() != r->kind() || (l->kind() != Kind::Int && l->kind() != Kind::Str)) return std::nullopt;
        Compare& c = cmp[k];
        c.left = l.get();
        c.right = r.get();
        c.strings = l->kind() == Kind::Str;
        if (c.strings && l != r) {
            c.translate = true;
            support::HashMap<std::string_view, std::int64_t> ids;
            for (std::size_t i = 0; i < l->dict().size(); ++i) ids.emplace(l->dict()[i], static_cast<std::int64_t>(i));
            c.right_ids.assign(r->dict().size(), -1);
            for (std::size_t i = 0; i < r->dict().size(); ++i) {
                if (const auto it = ids.find(r->dict()[i]); it != ids.end()) c.right_ids[i] = it->second;
            }
        }
        left->keys.push_back(std::move(l));
        right->keys.push_back(std::move(r));
    }
    // The key of a row as integers (false: some key null or absent from the
    // other side).
    const auto key_of = [&](bool is_right, std::uint32_t row, std::int64_t* out) {
        for (std::size_t k = 0; k < nk; ++k) {
            const Compare& c = cmp[k];
            const columns::PropertyColumn& col = is_right ? *c.right : *c.left;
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
            if (slot_hash[s] == h && std::equal(k, k + nk, keys.data() + std::size_t{slot_key[s]} * nk)) return s;
            s = (s + 1) & (slots - 1);
        }
        return s;
    };
    for (std::size_t i = 0; i < right->rows.size(); ++i) {
        if (i % 4096 == 0) support::poll_interrupt();
        if (!key_of(true, right->rows[i], key.data())) continue;
        const std::uint64_t h = hash_of(key.data());
        const std::size_t s = find(key.data(), h);
        if (slot_key[s] == empty) {
            slot_key[s] = static_cast<std::uint32_t>(keys.size() / nk);
            slot_hash[s] = h;
            keys.insert(keys.end(), key.begin(), key.end());
        }
        ++slot_count[s];
    }
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < left->rows.size(); ++i) {
        if (i % 4096 == 0) support::poll_interrupt();
        if (!key_of(false, left->rows[i], key.data())) continue;
        const std::size_t s = find(key.data(), hash_of(key.data()));
        if (slot_key[s] != empty) total += slot_count[s];
    }
    return total;
}

namespace {

class Aggregation final : public TableOperator {
public:
    Aggregation(std::unique_ptr<const RowsOperator> input, const std::vector<syntax::ReturnItem>& items,
                const std::optional<std::vector<syntax::Expr>>& group_by)
        : input_(std::move(input)), items_(&items), group_by_(&group_by) {}
    std::optional<engine::Table> execute(Host& host) const override;
    engine::Operator describe() const override;

private:
    std::unique_ptr<const RowsOperator> input_;
    const std::vector<syntax::ReturnItem>* items_;
    const std::optional<std::vector<syntax::Expr>>* group_by_;
};

class StreamedAggregate final : public TableOperator {
public:
    StreamedAggregate(std::unique_ptr<const StreamSource> source, const plan::StreamedAggregate& spec,
                      const syntax::Query& query, bool columns, std::span<const syntax::SortSpec> order,
                      std::size_t limit)
        : source_(std::move(source)),
          spec_(&spec),
          query_(&query),
          typed_(columns ? TypedFold::of(source_->shape(), spec) : std::nullopt),
          cut_(typed_ ? typed_->cut_of(order, limit) : std::nullopt),
          pairs_(columns ? PairCount::of(source_->shape(), spec) : std::nullopt),
          batches_(typed_ ? batch_route(source_->shape(), typed_->kind()) : std::string()) {}
    std::optional<engine::Table> execute(Host& host) const override;
    engine::Operator describe() const override;

private:
    std::unique_ptr<const StreamSource> source_;
    const plan::StreamedAggregate* spec_;
    const syntax::Query* query_;
    // The rows read as columns, when every read of the fold is a property
    // of a labelled node; the general fold when the host reads no columns.
    std::optional<TypedFold> typed_;
    std::optional<CountCut> cut_;
    // COUNT(*) of a comma join under equalities, counted per key.
    std::optional<PairCount> pairs_;
    mutable std::uint64_t pair_runs_ = 0;
    // How the typed fold takes the rows in node batches, settled when it is
    // built; the runs that took them so.
    std::string batches_;
    mutable std::uint64_t batched_runs_ = 0;
};

}  // namespace

namespace {

using engine::Accumulator;
using engine::SetFunction;
using engine::to_set_function;

// Groups in the order of their first row; per group the plain items'
// values on that row, one accumulator per set function and the row count.
struct Group {
    std::vector<model::Value> plain;
    std::vector<Accumulator> accs;
    std::int64_t rows = 0;
};
// The state of one run: the groups and their accumulators.
struct Fold final : engine::RowConsumer {
    Host& host;
    std::span<const syntax::ReturnItem> items;
    const plan::StreamedAggregate& spec;
    GroupMap<std::size_t> index;
    std::vector<Group> groups;
    std::vector<model::Value> key;
    // Each key's variable, looked up once.
    std::vector<std::optional<VarId>> key_ids;

    Fold(Host& h, std::span<const syntax::ReturnItem> i, const plan::StreamedAggregate& s)
        : host(h), items(i), spec(s), key(s.keys.size()), key_ids(s.keys.size()),
          element_keyed(s.keys.size() == 1 && s.keys.front().kind != engine::KeyRead::Kind::General) {}

    Content content() const override {
        // COUNT(*) alone, without keys, reads nothing of the rows.
        const bool reads =
            !spec.keys.empty() || std::any_of(spec.aggs.begin(), spec.aggs.end(), [](const syntax::Aggregator* a) {
                return a == nullptr || a->general() != nullptr;
            });
        return reads ? Content::Bindings : Content::Nothing;
    }
    // One key that a variable's element decides (the variable or one
    // of its properties): the group of each element met so far, keyed by
    // its id (edges above 2^32), so that the key is read once per element.
    support::HashMap<std::uint64_t, std::size_t> by_element;
    std::optional<std::pair<std::uint64_t, std::size_t>> last;
    std::optional<VarId> element_var;
    bool element_keyed = false;

    // The element whose binding decides the single key, if it does.
    std::optional<std::uint64_t> element_of(const Assignment& a) {
        if (!element_keyed) return std::nullopt;
        if (!element_var) element_var = host.find_var(spec.keys.front().var);
        if (!element_var || a.get_scalar(*element_var) != nullptr) return std::nullopt;
        const model::PathValue* b = a.get(*element_var);
        if (b == nullptr) return std::nullopt;
        if (b->is_node()) return b->id();
        if (b->is_edge()) return (std::uint64_t{1} << 32) | b->id();
        return std::nullopt;
    }
    // The group of a key, and whether it was added (empty, at the end).
    std::pair<std::size_t, bool> group_for(std::span<const model::Value> k) {
        if (auto it = index.find(k); it != index.end()) return {it->second, false};
        const std::size_t at = groups.size();
        index.emplace(GroupKey{std::vector<model::Value>(k.begin(), k.end())}, at);
        groups.emplace_back();
        return {at, true};
    }
    // `remember` keeps the element's group for later rows; counts come
    // once per binding of the read variables, mostly one per element, so
    // they skip the map and look only at the element before.
    std::size_t group_of(ResultRow& row, bool remember = true) {
        if (spec.keys.empty()) {
            if (groups.empty()) groups.push_back(start_group(&row));
            return 0;
        }
        const std::optional<std::uint64_t> element = element_of(row.assignment);
        if (element) {
            // Rows of one element often come one after another.
            if (last && last->first == *element) return last->second;
            if (const auto it = remember ? by_element.find(*element) : by_element.end(); it != by_element.end()) {
                last = *it;
                return it->second;
            }
        }
        for (std::size_t k = 0; k < spec.keys.size(); ++k) key[k] = host.read_key(spec.keys[k], row.assignment, &key_ids[k]);
        const auto [at, added] = group_for(key);
        if (added) groups[at] = start_group(&row);
        if (element) {
            if (remember) by_element.emplace(*element, at);
            last.emplace(*element, at);
        }
        return at;
    }
    bool accept(ResultRow& row) override {
        settle();
        Group& g = groups[group_of(row)];
        ++g.rows;
        for (std::size_t i = 0; i < spec.aggs.size(); ++i) {
            const syntax::Aggregator* agg = spec.aggs[i];
            const syntax::Aggregator::GeneralSet* general = agg != nullptr ? agg->general() : nullptr;
            if (general != nullptr) g.accs[i].add(host.eval(general->expr, row.assignment));
        }
        return true;
    }
    // With COUNT(*) as the only set function and every key and plain
    // item a variable or one of its properties, the fold reads those
    // variables alone, and rows that agree on them may come as one row
    // and a count.
    std::optional<std::set<std::string>> read_vars() const override { return plan::fold_reads(spec); }
    bool accept_count(ResultRow& row, std::uint64_t n) override {
        // Counts come for a fold of COUNT(*) alone (see read_vars), or from
        // walks counted by end node under set functions that take the
        // copies of a row together as they take them one after another.
        if (std::any_of(spec.aggs.begin(), spec.aggs.end(),
                        [](const syntax::Aggregator* a) { return a != nullptr && a->general() != nullptr; })) {
            settle();
            Group& g = groups[group_of(row)];
            g.rows += static_cast<std::int64_t>(n);
            for (std::size_t i = 0; i < spec.aggs.size(); ++i) {
                const syntax::Aggregator* agg = spec.aggs[i];
                const syntax::Aggregator::GeneralSet* general = agg != nullptr ? agg->general() : nullptr;
                if (general != nullptr) g.accs[i].add_times(host.eval(general->expr, row.assignment), n);
            }
            return true;
        }
        if (content() == Content::Nothing && groups.empty()) groups.push_back(start_group(nullptr));
        if (content() != Content::Nothing && by_node_properties()) {
            if (const std::optional<std::uint64_t> element = element_of(row.assignment);
                element && *element >> 32 == 0) {
                pending.emplace_back(static_cast<std::uint32_t>(*element), n);
                if (pending.size() == pending_batch) settle();
                return true;
            }
        }
        settle();
        groups[content() == Content::Nothing ? 0 : group_of(row, false)].rows += static_cast<std::int64_t>(n);
        return true;
    }

    // Counts of a fold whose key and plain items are all properties of
    // one node variable wait in a batch: their records are then read in
    // node order, once per node, and the counts folded in arrival order,
    // so that groups still start where their first count came. Counts
    // arrive in the search's order, which can meet the nodes' records
    // anywhere in the file.
    const std::size_t pending_batch = std::size_t{1} << 16;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> pending;
    std::optional<bool> node_properties;
    bool by_node_properties() {
        if (!node_properties) {
            const auto of_key_var = [&](const engine::KeyRead& k) {
                return k.kind == engine::KeyRead::Kind::Property && k.var == spec.keys.front().var;
            };
            bool all = element_keyed && of_key_var(spec.keys.front());
            for (std::size_t i = 0; i < items.size() && all; ++i)
                if (spec.aggs[i] == nullptr) all = of_key_var(spec.plain[i]);
            node_properties = all;
        }
        return *node_properties;
    }
    void settle() {
        if (pending.empty()) return;
        // The batch's positions ordered by node (node above, position
        // below), so that each node is read once and in order.
        std::vector<std::uint64_t> order;
        order.reserve(pending.size());
        for (std::size_t i = 0; i < pending.size(); ++i) order.push_back(std::uint64_t{pending[i].first} << 32 | i);
        std::sort(order.begin(), order.end());
        // Per node met, its key then its plain items; per position, its node's slot.
        const std::size_t width = 1 + items.size();
        std::vector<model::Value> read;
        std::vector<std::uint32_t> slot(pending.size());
        std::uint32_t slots = 0;
        for (std::size_t j = 0; j < order.size(); ++j) {
            const auto node = static_cast<std::uint32_t>(order[j] >> 32);
            if (j == 0 || node != static_cast<std::uint32_t>(order[j - 1] >> 32)) {
                read.push_back(host.node_property(node, spec.keys.front().attr));
                for (std::size_t i = 0; i < items.size(); ++i)
                    read.push_back(spec.aggs[i] == nullptr ? host.node_property(node, spec.plain[i].attr)
                                                           : model::Value());
                ++slots;
            }
            slot[order[j] & 0xffffffffu] = slots - 1;
        }
        // Each node's group, found once.
        constexpr std::size_t unset = std::numeric_limits<std::size_t>::max();
        std::vector<std::size_t> group_at(slots, unset);
        for (std::size_t i = 0; i < pending.size(); ++i) {
            const std::size_t k = slot[i];
            std::size_t& at = group_at[k];
            if (at == unset) {
                bool added = false;
                std::tie(at, added) = group_for(std::span<const model::Value>(&read[k * width], 1));
                if (added) {
                    Group& g = groups[at] = start_group(nullptr);
                    for (std::size_t c = 0; c < items.size(); ++c)
                        if (spec.aggs[c] == nullptr) g.plain[c] = read[k * width + 1 + c];
                }
            }
            groups[at].rows += static_cast<std::int64_t>(pending[i].second);
        }
        pending.clear();
    }
    // A new group: the plain items on its first row (absent: none).
    Group start_group(const ResultRow* first) {
        Group g;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const syntax::Aggregator* agg = spec.aggs[i];
            const syntax::Aggregator::GeneralSet* general = agg != nullptr ? agg->general() : nullptr;
            g.accs.emplace_back(general != nullptr ? to_set_function(general->kind) : SetFunction::Count,
                                general != nullptr && general->quantifier == syntax::SetQuantifier::Distinct);
            model::Value v;
            if (agg == nullptr && first != nullptr) v = host.read_key(spec.plain[i], first->assignment, nullptr);
            g.plain.push_back(std::move(v));
        }
        return g;
    }
};

}  // namespace

std::optional<engine::Table> Aggregation::execute(Host& host) const {
    const std::optional<IntermediateResult> rows = input_->run(host);
    if (!rows) return std::nullopt;
    RowEval ev{host, *rows};
    std::optional<std::span<const syntax::Expr>> group_by;
    if (*group_by_) group_by = std::span<const syntax::Expr>(**group_by_);
    return engine::run_aggregated(std::span<const syntax::ReturnItem>(*items_), group_by, rows->size(), ev);
}

engine::Operator Aggregation::describe() const {
    std::string detail = plan::items_text(*items_);
    if (*group_by_) detail += " GROUP BY " + plan::exprs_text(**group_by_);
    return node(engine::OpKind::Aggregate, std::move(detail), {input_->shown()});
}

std::optional<engine::Table> StreamedAggregate::execute(Host& host) const {
    const plan::StreamedAggregate& spec = *spec_;
    const std::vector<syntax::ReturnItem>& items = *query_->returns;
    // A count of pairs per key makes no rows: it goes before the typed fold,
    // which may take the same count of rows under their conditions.
    if (pairs_) {
        if (const std::optional<std::uint64_t> n = pairs_->run(host);
            n && *n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            source_->add_rows(*n);
            ++pair_runs_;
            engine::Table table(items.size());
            const std::span<model::Value> cells = table.add_row();
            for (model::Value& cell : cells) cell = model::Value(static_cast<std::int64_t>(*n));
            return table;
        }
    }
    if (typed_) {
        std::uint64_t rows = 0;
        bool batched = false;
        std::optional<engine::Table> table = typed_->run(host, *source_, rows, batched, cut_);
        batched_runs_ += batched;
        if (table) return table;
    }
    Fold fold(host, items, spec);

    if (!source_->stream(host, 0, fold)) return std::nullopt;
    fold.settle();
    std::uint64_t taken = 0;
    for (const Group& g : fold.groups) taken += static_cast<std::uint64_t>(g.rows);
    source_->add_rows(taken);
    if (spec.keys.empty() && fold.groups.empty()) fold.groups.push_back(fold.start_group(nullptr));

    engine::Table table(items.size());
    table.reserve(fold.groups.size());
    for (Group& g : fold.groups) {
        const std::span<model::Value> cells = table.add_row();
        for (std::size_t i = 0; i < items.size(); ++i) {
            const syntax::Aggregator* agg = spec.aggs[i];
            if (agg == nullptr) {
                cells[i] = std::move(g.plain[i]);
            } else if (agg->general() == nullptr) {
                cells[i] = model::Value(g.rows);
            } else {
                cells[i] = std::move(g.accs[i]).finish();
            }
        }
    }
    return table;
}

engine::Operator StreamedAggregate::describe() const {
    std::string detail = plan::items_text(*query_->returns);
    if (query_->group_by) detail += " GROUP BY " + plan::exprs_text(*query_->group_by);
    detail += " (streamed";
    if (pair_runs_ != 0) detail += "; pairs counted per key over property columns";
    engine::Operator rows = source_->describe();
    note_batches(rows, batches_, batched_runs_);
    return node(engine::OpKind::Aggregate, detail + ")", {std::move(rows)});
}

std::unique_ptr<const TableOperator> aggregation(std::unique_ptr<const RowsOperator> input,
                                                 const std::vector<syntax::ReturnItem>& items,
                                                 const std::optional<std::vector<syntax::Expr>>& group_by) {
    return std::make_unique<const Aggregation>(std::move(input), items, group_by);
}

std::unique_ptr<const TableOperator> streamed_aggregate(std::unique_ptr<const StreamSource> source,
                                                        const plan::StreamedAggregate& spec,
                                                        const syntax::Query& query, bool columns,
                                                        std::span<const syntax::SortSpec> order, std::size_t limit) {
    return std::make_unique<const StreamedAggregate>(std::move(source), spec, query, columns, order, limit);
}

}  // namespace kelvra::runtime::exec
