// The query driver: per-query reset, limit combination, the MATCH chain or
// NEAREST, ordering, projection, DISTINCT and the final cut; the runtime's
// settings and the seams to the pieces it dispatches to.
#include "runtime/engine/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <tuple>

#include "runtime/engine/aggregate.hpp"
#include "runtime/engine/endpoint_conditions.hpp"
#include "runtime/engine/eval_expr.hpp"
#include "runtime/engine/eval_expr_impl.hpp"
#include "runtime/engine/index_ordered.hpp"
#include "runtime/engine/match_utilities.hpp"
#include "runtime/engine/offer_filter.hpp"
#include "runtime/engine/path_modes.hpp"
#include "runtime/engine/repetition.hpp"
#include "runtime/engine/shortest.hpp"
#include "store/lazy_graph_store.hpp"
#include "support/env.hpp"
#include "support/format.hpp"
#include "support/hash_map.hpp"
#include "support/interrupt.hpp"
#include "support/text_form.hpp"

namespace kelvra::runtime::engine {

namespace {

using support::env_text;

// One diagnostic line on standard error.
void debug_line(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
}

// The value of item i of a row, read through a callable `read(i)` held by
// reference, so that one projection serves rows of any source.
class CellRead {
public:
    template <class F>
    explicit CellRead(const F& read)
        : read_(&read), call_([](const void* r, std::size_t i) { return (*static_cast<const F*>(r))(i); }) {}
    model::Value operator()(std::size_t i) const { return call_(read_, i); }

private:
    const void* read_;
    model::Value (*call_)(const void*, std::size_t);
};

// Drops the rows after the first `limit` (0: keeps every row).
template <class Rows>
void cut(Rows& rows, std::size_t limit) {
    if (limit != 0 && rows.size() > limit) rows.resize(limit);
}
void cut(engine::Table& table, std::size_t limit) {
    if (limit != 0) table.truncate(limit);
}

// Keeps the rows handed to it, at most `limit` (0: every row).
class CollectRows final : public RowConsumer {
public:
    explicit CollectRows(std::size_t limit) noexcept : limit_(limit) {}
    bool accept(ResultRow& row) override {
        rows_.push_back(std::move(row));
        return limit_ == 0 || rows_.size() < limit_;
    }
    IntermediateResult take() && { return std::move(rows_); }

private:
    IntermediateResult rows_;
    std::size_t limit_;
};

// Whether `consumer` reads of a row only names in `vars`, and takes rows that
// agree on them as one row and a count.
bool counts_suffice(const RowConsumer& consumer, const syntax::NameSet& vars) {
    using Content = RowConsumer::Content;
    if (consumer.content() == Content::Nothing) return true;
    if (consumer.content() != Content::Bindings) return false;
    const std::optional<std::set<std::string>> reads = consumer.read_vars();
    return reads && std::all_of(reads->begin(), reads->end(), [&](const std::string& v) { return vars.contains(v); });
}

}  // namespace

std::size_t QueryOutput::size() const noexcept {
    if (const IntermediateResult* r = rows()) return r->size();
    return table()->size();
}

syntax::NameSet query_freevars(const syntax::Query& query) {
    syntax::NameSet out;
    for (const syntax::MatchStatement& m : query.matches) m.pattern.add_freevars(out);
    return out;
}

syntax::NameSet query_group_vars(const syntax::Query& query) {
    syntax::NameSet out;
    for (const syntax::MatchStatement& m : query.matches) {
        for (const std::string& name : m.pattern.group_vars()) out.insert(name);
    }
    return out;
}

RuntimeSettings RuntimeSettings::from_env() {
    RuntimeSettings s;
    s.chain = ChainSettings::from_env();
    s.orderby_force = orderby_force_from_env();
    s.subquery = SubquerySettings::from_env();
    s.subquery.order_by_force = s.orderby_force;
    s.match.shortest_bfs_disabled = env_text("KELVRA_DISABLE_SHORTEST_BFS").has_value();
    s.debug_indexes = std::getenv("KELVRA_DEBUG_INDEXES") != nullptr;
    s.debug_plan = env_text("KELVRA_DEBUG_PLAN").has_value();
    return s;
}

// Projection and sort keys evaluated against the binding rows by position.
template <model::GraphAccess G>
struct Runtime<G>::RowEvaluator {
    Runtime& rt;
    const IntermediateResult& rows;

    ExprResult eval(const syntax::Expr& expr, std::size_t row) { return rt.run_expr(expr, rows[row].assignment); }
    ExprResult eval_empty(const syntax::Expr& expr) { return rt.run_expr(expr, Assignment{}); }
    bool is_elementwise(const syntax::Aggregator& agg) { return rt.is_elementwise(agg); }
};

template <model::GraphAccess G>
Runtime<G>::Runtime(const G& store, RuntimeParts parts)
    : store_(store),
      join_(std::move(parts.join)),
      nearest_(std::move(parts.nearest)),
      triple_index_(std::move(parts.index)),
      anydir_index_(std::move(parts.anydir)),
      settings_(RuntimeSettings::from_env()),
      matcher_(store_, vars_, hooks_, settings_.match) {
    subquery_state_.settings = settings_.subquery;
}

template <model::GraphAccess G>
Runtime<G>::~Runtime() = default;

template <model::GraphAccess G>
IndexHandle Runtime<G>::triple_index() {
    if (!triple_index_ && join_) triple_index_ = join_->load_triple_index();
    return triple_index_;
}

template <model::GraphAccess G>
IndexHandle Runtime<G>::anydir_index() {
    if (!anydir_index_ && join_) anydir_index_ = join_->build_anydir_index();
    return anydir_index_;
}

template <model::GraphAccess G>
void Runtime<G>::begin_statement() {
    subquery_state_.reset();
    if (join_) join_->begin_statement();
    budget_.restart(timeout_);
}

template <model::GraphAccess G>
IntermediateResult Runtime<G>::run(const syntax::PathPattern& pattern) {
    begin_statement();
    start_plain_chain();
    return run_path_pattern(pattern, 0);
}

template <model::GraphAccess G>
plan::QueryPlan Runtime<G>::plan_query(const syntax::Query& query, std::size_t limit) const {
    const plan::PlanSettings ps{
        .orderby_forced = settings_.orderby_force != OrderByForce::None,
        .anydir_disabled = join_ == nullptr || join_->declines_anydir(),
        .join_engine = join_engine_on(),
        .optional_pushdown = settings_.chain.optional_pushdown,
    };
    return plan::make_plan(query, limit, query_group_vars(query), ps);
}

template <model::GraphAccess G>
QueryOutput Runtime<G>::run_query(const syntax::Query& query, std::size_t limit) {
    const plan::QueryPlan p = plan_query(query, limit);
    if (settings_.debug_plan) std::fputs(("plan:\n" + plan::print_plan(p.root)).c_str(), stderr);
    return execute(p);
}

template <model::GraphAccess G>
QueryOutput Runtime<G>::execute(const plan::QueryPlan& p) {
    const syntax::Query& query = *p.query;
    begin_statement();
    group_vars_ = query_group_vars(query);

    const bool has_return = p.has_return;
    if (p.empty) return has_return ? QueryOutput{QueryOutput::Table{}} : QueryOutput{QueryOutput::Rows{}};

    const std::size_t L = p.limit;
    const bool column_key = p.column_key;
    const bool ordered = p.ordered;
    const bool aggregated = p.aggregated;

    std::optional<IntermediateResult> index_rows;
    if (p.index_order) index_rows = index_ordered(query, *p.index_order, L);
    // Orders binding rows by expression keys; with 0 < n only the first n
    // need to be right.
    const auto pre_sort = [&](IntermediateResult& rows, std::size_t n) {
        RowEvaluator ev{*this, rows};
        route_pre_sort(rows, *query.order_by, query.matches, n, settings_.orderby_force, store_, vars_, ev);
    };

    if (!has_return) {
        IntermediateResult rows;
        if (index_rows) {
            rows = std::move(*index_rows);
        } else {
            rows = match_rows(p, p.match_cap);
            // Sorted before the cut, so the limit keeps the first rows in order.
            if (ordered) pre_sort(rows, L);
        }
        cut(rows, L);
        return QueryOutput{QueryOutput::Rows{std::move(rows)}};
    }

    if (std::optional<engine::Table> streamed; p.fold && !index_rows && (streamed = streamed_aggregate(p))) {
        engine::Table table = std::move(*streamed);
        if (query.distinct) table = dedup_preserving_order(std::move(table));
        if (ordered) sort_projected_rows(table, *query.order_by, L, settings_.orderby_force);
        cut(table, L);
        return QueryOutput{QueryOutput::Table{std::move(table)}};
    }

    if (std::optional<engine::Table> streamed; p.project && !index_rows && (streamed = streamed_projection(p))) {
        return QueryOutput{QueryOutput::Table{std::move(*streamed)}};
    }

    const std::vector<syntax::ReturnItem>& items = *query.returns;
    IntermediateResult rows;
    if (index_rows) {
        rows = std::move(*index_rows);
    } else {
        rows = match_rows(p, p.match_cap);
        if (ordered && !column_key && !aggregated) pre_sort(rows, query.distinct ? 0 : L);
    }

    RowEvaluator ev{*this, rows};
    engine::Table table;
    if (aggregated) {
        std::optional<std::span<const syntax::Expr>> group_by;
        if (query.group_by) group_by = std::span<const syntax::Expr>(*query.group_by);
        table = run_aggregated(std::span<const syntax::ReturnItem>(items), group_by, rows.size(), ev);
        if (query.distinct) table = dedup_preserving_order(std::move(table));
    } else {
        table = run_row_by_row(std::span<const syntax::ReturnItem>(items), rows.size(), query.distinct, ev);
    }

    if (ordered && !index_rows && (column_key || aggregated)) {
        sort_projected_rows(table, *query.order_by, L, settings_.orderby_force);
    }
    cut(table, L);
    return QueryOutput{QueryOutput::Table{std::move(table)}};
}

template <model::GraphAccess G>
model::Value Runtime<G>::read_key(const plan::KeyRead& key, const Assignment& row, std::optional<VarId>* id) {
    // Outside the evaluator a name is read from the row's element bindings;
    // a name held as a scalar, or bound by no element, goes the general way.
    if (key.kind != plan::KeyRead::Kind::General) {
        std::optional<VarId> found;
        if (id == nullptr || !*id) found = vars_.find(key.var);
        if (id != nullptr) {
            if (!*id) *id = found;
            found = *id;
        }
        if (found && row.get_scalar(*found) == nullptr) {
            if (const model::PathValue* b = row.get(*found)) {
                switch (key.kind) {
                    case plan::KeyRead::Kind::Var: return path_value_to_value(*b);
                    case plan::KeyRead::Kind::Property:
                        if (b->is_node()) return read_property(store_, false, b->id(), key.attr);
                        if (b->is_edge()) return read_property(store_, true, b->id(), key.attr);
                        break;
                    case plan::KeyRead::Kind::PathLength:
                        // The path itself is not copied to count its edges.
                        if (b->kind() == model::PathValue::Kind::Path) {
                            const std::vector<model::PathValue>& elements = b->items();
                            return model::Value(static_cast<std::int64_t>(std::count_if(
                                elements.begin(), elements.end(), [](const model::PathValue& e) { return e.is_edge(); })));
                        }
                        break;
                    case plan::KeyRead::Kind::General: break;
                }
            }
        }
    }
    ExprResult r = run_expr(*key.expr, row);
    return r ? std::move(*r) : model::Value();
}

template <model::GraphAccess G>
std::optional<engine::Table> Runtime<G>::streamed_aggregate(const plan::QueryPlan& p) {
    const plan::StreamedAggregate& spec = *p.fold;
    const std::vector<syntax::ReturnItem>& items = *p.query->returns;

    // Groups in the order of their first row; per group the plain items'
    // values on that row, one accumulator per set function and the row count.
    struct Group {
        std::vector<model::Value> plain;
        std::vector<Accumulator> accs;
        std::int64_t rows = 0;
    };
    struct Fold final : RowConsumer {
        Runtime& rt;
        std::span<const syntax::ReturnItem> items;
        const plan::StreamedAggregate& spec;
        GroupMap<std::size_t> index;
        std::vector<Group> groups;
        std::vector<model::Value> key;
        // Each key's variable, looked up once.
        std::vector<std::optional<VarId>> key_ids;

        Fold(Runtime& r, std::span<const syntax::ReturnItem> i, const plan::StreamedAggregate& s)
            : rt(r), items(i), spec(s), key(s.keys.size()), key_ids(s.keys.size()),
              element_keyed(s.keys.size() == 1 && s.keys.front().kind != plan::KeyRead::Kind::General) {}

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
            if (!element_var) element_var = rt.vars().find(spec.keys.front().var);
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
            for (std::size_t k = 0; k < spec.keys.size(); ++k) key[k] = rt.read_key(spec.keys[k], row.assignment, &key_ids[k]);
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
                if (general != nullptr) g.accs[i].add(rt.run_expr(general->expr, row.assignment));
            }
            return true;
        }
        // With COUNT(*) as the only set function and every key and plain
        // item a variable or one of its properties, the fold reads those
        // variables alone, and rows that agree on them may come as one row
        // and a count.
        std::optional<std::set<std::string>> read_vars() const override { return plan::fold_reads(spec); }
        bool accept_count(ResultRow& row, std::uint64_t n) override {
            // Counts come only for a fold of COUNT(*) alone (see read_vars).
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
                const auto of_key_var = [&](const plan::KeyRead& k) {
                    return k.kind == plan::KeyRead::Kind::Property && k.var == spec.keys.front().var;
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
                    read.push_back(read_property(rt.store_, false, node, spec.keys.front().attr));
                    for (std::size_t i = 0; i < items.size(); ++i)
                        read.push_back(spec.aggs[i] == nullptr ? read_property(rt.store_, false, node, spec.plain[i].attr)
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
                if (agg == nullptr && first != nullptr) v = rt.read_key(spec.plain[i], first->assignment);
                g.plain.push_back(std::move(v));
            }
            return g;
        }
    } fold(*this, items, spec);

    if (!stream_shape(*p.stream, 0, fold)) return std::nullopt;
    fold.settle();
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

template <model::GraphAccess G>
std::optional<engine::Table> Runtime<G>::streamed_projection(const plan::QueryPlan& p) {
    using Order = plan::StreamedProjection::Order;
    const plan::StreamedProjection& spec = *p.project;
    const syntax::Query& query = *p.query;
    const std::size_t L = p.limit;
    std::span<const syntax::SortSpec> specs;
    if (spec.order != Order::None) specs = *query.order_by;
    // Binding rows that an index orders are bucketed by node, which is not
    // the order of the keys' values among ties: they go the collected way.
    if (spec.order == Order::Keys && pre_sort_index(specs, query.matches, settings_.orderby_force, store_)) {
        return std::nullopt;
    }

    struct Project final : RowConsumer {
        Runtime& rt;
        const plan::StreamedProjection& spec;
        std::span<const syntax::SortSpec> specs;
        std::size_t limit;
        std::optional<DistinctRows> seen;
        // The first rows in order, under a cut.
        std::optional<BoundedTopK<std::vector<model::Value>>> top;
        engine::Table table;
        // The ids of the variables the items and keys read, once known.
        std::vector<std::optional<VarId>> item_ids;
        std::vector<std::optional<VarId>> key_ids;

        Project(Runtime& r, const plan::StreamedProjection& s, std::span<const syntax::SortSpec> sp, std::size_t l)
            : rt(r), spec(s), specs(sp), limit(l), table(s.items.size()), item_ids(s.items.size()),
              key_ids(s.keys.size()) {}
        Content content() const override { return Content::Bindings; }
        bool accept(ResultRow& row) override {
            const auto item = [&](std::size_t i) { return rt.read_key(spec.items[i], row.assignment, &item_ids[i]); };
            const auto key = [&](std::size_t i) { return rt.read_key(spec.keys[i], row.assignment, &key_ids[i]); };
            return take(CellRead(item), CellRead(key));
        }
        // One row, given by the values of its items (`item(i)`) and, for the
        // Keys order, of its keys (`key(i)`).
        bool take(const CellRead& item, const CellRead& key) {
            if (spec.order == Order::Keys) {
                // Only the rows that enter the heap are projected.
                const std::span<SortCell> cells = top->cells();
                for (std::size_t i = 0; i < spec.keys.size(); ++i) {
                    model::Value v = key(i);
                    if (v.is_null()) {
                        cells[i].reset();
                    } else {
                        cells[i] = std::move(v);
                    }
                }
                if (top->admits()) {
                    std::vector<model::Value> row;
                    row.reserve(spec.items.size());
                    for (std::size_t i = 0; i < spec.items.size(); ++i) row.push_back(item(i));
                    top->keep(std::move(row));
                }
                return true;
            }
            // The row is projected in place and dropped again when it is not kept here.
            const std::span<model::Value> cells = table.add_row();
            for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = item(i);
            if (seen && !seen->first_time(cells)) {
                table.pop_back();
                return true;
            }
            if (top) {
                projected_key_cells(cells, specs, top->cells());
                if (top->admits()) top->keep(std::vector<model::Value>(std::make_move_iterator(cells.begin()),
                                                                       std::make_move_iterator(cells.end())));
                table.pop_back();
                return true;
            }
            return spec.order != Order::None || limit == 0 || table.size() < limit;
        }
        // About `rows` more rows are coming: room is made for those the
        // table will keep.
        void expect(std::size_t rows) {
            if (top || seen) return;
            if (spec.order == Order::None && limit != 0) rows = std::min(rows, limit - std::min(limit, table.size()));
            table.reserve_more(rows);
        }
    } sink(*this, spec, specs, L);
    if (query.distinct) sink.seen.emplace(0);
    if (spec.order != Order::None && L != 0) sink.top.emplace(key_orders(specs), L);

    // A shortest-path search whose items (and keys) read only the ends of
    // each row's path and its edge count projects its rows from those.
    std::optional<std::vector<ShortestEndRead>> item_ends, key_ends;
    if (p.stream->shortest != nullptr && p.stream->optional_tail == nullptr) {
        item_ends = shortest_end_reads(*p.stream->shortest, spec.items);
        if (item_ends && spec.order == Order::Keys) key_ends = shortest_end_reads(*p.stream->shortest, spec.keys);
    }
    const auto end_value = [&](const ShortestEndRead& r, std::uint32_t from, std::uint32_t to, std::uint32_t length) {
        switch (r.kind) {
            case ShortestEndRead::Kind::Node: return path_value_to_value(model::PathValue::node(r.right ? to : from));
            case ShortestEndRead::Kind::Property: return read_property(store_, false, r.right ? to : from, r.attr);
            case ShortestEndRead::Kind::Length: break;
        }
        return model::Value(static_cast<std::int64_t>(length));
    };
    const bool by_ends =
        item_ends && (spec.order != Order::Keys || key_ends) &&
        stream_shortest_ends(*this, *p.stream->shortest, [&](std::uint32_t from, std::uint32_t to, std::uint32_t length) {
            const auto item = [&](std::size_t i) { return end_value((*item_ends)[i], from, to, length); };
            const auto key = [&](std::size_t i) { return end_value((*key_ends)[i], from, to, length); };
            return sink.take(CellRead(item), CellRead(key));
        }, [&](std::size_t rows) { sink.expect(rows); });
    if (!by_ends && !stream_shape(*p.stream, p.match_cap, sink)) return std::nullopt;
    if (sink.top) {
        engine::Table table(spec.items.size());
        for (std::vector<model::Value>& row : std::move(*sink.top).take()) table.push_back(std::move(row));
        return table;
    }
    engine::Table table = std::move(sink.table);
    if (spec.order == Order::Columns) sort_projected_rows(table, specs, 0, settings_.orderby_force);
    cut(table, L);
    return table;
}

template <model::GraphAccess G>
IntermediateResult Runtime<G>::match_rows(const plan::QueryPlan& p, std::size_t cap) {
    // Under a cap the rows stream, so that the search ends at the cap even
    // when conditions outside the engine drop rows on the way.
    if (cap != 0 && p.stream) {
        CollectRows collect(cap);
        if (stream_shape(*p.stream, cap, collect)) return std::move(collect).take();
    }
    return run_match_chain_or_nearest(*p.query, cap);
}

template <model::GraphAccess G>
bool Runtime<G>::stream_shape(const plan::StreamShape& shape, std::size_t limit, RowConsumer& consumer) {
    if (shape.optional_tail != nullptr) {
        if (shape.counted && counts_suffice(consumer, shape.counted->head_vars)) {
            count_optional_tail(shape, consumer);
            return true;
        }
        stream_optional_tail(*this, *shape.optional_tail, settings_.chain, [&](ResultRow&& row) {
            support::poll_interrupt();
            return consumer.accept(row);
        });
        return true;
    }
    if (shape.shortest != nullptr && stream_shortest_bfs(*this, *shape.shortest, consumer)) return true;
    // A path search the shortcut declines streams nothing.
    if (shape.pattern == nullptr) return false;
    if (join_engine_on() && shape.core != nullptr && stream_offer(*shape.core, shape.conds, {}, consumer)) {
        return true;
    }
    // The matcher's route: the same rows as `run_match_chain`, passed on as
    // they come.
    start_plain_chain();
    matcher_.stream_path_pattern(*shape.pattern, limit, [&](ResultRow&& row) {
        support::poll_interrupt();
        return consumer.accept(row);
    });
    return true;
}

template <model::GraphAccess G>
struct Runtime<G>::ConditionAdapter final : ConditionEval {
    Runtime& rt;
    explicit ConditionAdapter(Runtime& r) : rt(r) {}
    ExprResult eval(const syntax::Expr& cond, const Assignment& row) override { return rt.run_expr(cond, row); }
};

template <model::GraphAccess G>
bool Runtime<G>::stream_offer(const syntax::PathPattern& pattern, std::span<const syntax::Expr* const> conds,
                              std::span<const Pin> pins, RowConsumer& consumer) {
    const std::unique_ptr<JoinOffer> offer = engine_offer(pattern);
    if (!offer) return false;
    ConditionAdapter eval(*this);
    OfferFilter kept(conds, *offer, vars_, comprehension_scope_, eval, consumer);
    if (kept.only_absent() && offer->count_without(pins, kept.compared(), kept.absent(), consumer)) return true;
    RowConsumer& sink = kept.nothing_to_test() ? consumer : kept;
    return offer->stream(pins, kept.compared(), sink);
}

template <model::GraphAccess G>
std::unique_ptr<JoinOffer> Runtime<G>::engine_offer(const syntax::PathPattern& pattern) {
    if (!join_engine_on()) return nullptr;
    const bool any = join_->needs_anydir(pattern);
    if (any && join_->declines_anydir()) return nullptr;
    OfferScope scope{triple_index(), any ? anydir_index() : nullptr, &budget_, &vars_};
    return join_->prepare(pattern, std::move(scope));
}

template <model::GraphAccess G>
std::optional<std::vector<BtreeMergeCursor>> Runtime<G>::index_cursors(const syntax::Query& query,
                                                                       std::string_view var, std::string_view attr,
                                                                       bool ascending) const {
    // Node indexes order nodes only: a variable that an edge pattern binds is
    // never served here, and a pinned run could not fix it to a node.
    if (bound_by_edge(query.matches, var)) return std::nullopt;
    std::vector<BtreeMergeCursor> cursors;
    const std::vector<std::string> labels = labels_for_var(query.matches, var);
    if (!labels.empty()) {
        // The first label with an index on attr serves alone, and only when
        // its index holds every node of the label.
        for (const std::string& label : labels) {
            std::optional<std::vector<std::uint32_t>> ordered = store_.lookup_node_ordered(label, attr, ascending);
            if (!ordered) continue;
            const std::optional<std::vector<std::uint32_t>> all = store_.nodes_with_label(label);
            if (!all || all->size() != ordered->size()) return std::nullopt;
            cursors.push_back(BtreeMergeCursor::create(store_, label, std::move(*ordered), attr));
            return cursors;
        }
        return std::nullopt;
    }

    // A disjunction of labels: one cursor per label, every label indexed
    // and covered.
    const std::optional<std::vector<std::string>> candidates = or_candidate_labels_for_var(query.matches, var);
    if (!candidates) return std::nullopt;
    const bool debug = settings_.debug_indexes;
    if (debug) {
        std::string list = "[";
        for (std::size_t i = 0; i < candidates->size(); ++i) {
            if (i != 0) list += ", ";
            support::append_quoted_debug(list, (*candidates)[i]);
        }
        list += ']';
        std::string quoted_attr;
        support::append_quoted_debug(quoted_attr, attr);
        debug_line(support::format("btree-ltj-real: or-merge over labels {} on attr {}", list, quoted_attr));
    }
    for (const std::string& label : *candidates) {
        std::optional<std::vector<std::uint32_t>> ordered = store_.lookup_node_ordered(label, attr, ascending);
        if (!ordered) {
            if (debug) debug_line(support::format("btree-ltj-real:   {} no btree on (label, attr) — fallback", label));
            return std::nullopt;
        }
        const std::optional<std::vector<std::uint32_t>> all = store_.nodes_with_label(label);
        if (!all) return std::nullopt;
        if (debug) {
            debug_line(support::format("btree-ltj-real:   {} ids={} label_total={}", label, ordered->size(),
                                       all->size()));
        }
        if (all->size() != ordered->size()) return std::nullopt;
        cursors.push_back(BtreeMergeCursor::create(store_, label, std::move(*ordered), attr));
    }
    return cursors;
}

template <model::GraphAccess G>
std::optional<IntermediateResult> Runtime<G>::index_ordered(const syntax::Query& query, const plan::IndexOrder& order,
                                                            std::size_t limit) {
    const std::vector<syntax::SortSpec>& specs = *query.order_by;
    const bool ascending = order.ascending;
    std::optional<std::vector<BtreeMergeCursor>> cursors = index_cursors(query, order.var, order.attr, ascending);
    if (!cursors) return std::nullopt;
    // Nodes are run in key order; with one key the rows arrive sorted and the
    // scan stops at the limit, with more keys it goes on through the nodes
    // that tie with the last admitted key and then sorts.
    const syntax::PathPattern& pattern = *order.pattern;
    const bool several_keys = specs.size() > 1;
    const bool merging = cursors->size() > 1;
    IntermediateResult rows;
    support::HashSet<std::uint32_t> already_run;
    std::optional<model::Value> prev;
    while (const std::optional<std::size_t> i = pick_best_cursor(*cursors, ascending)) {
        BtreeMergeCursor& cursor = (*cursors)[*i];
        const std::uint32_t node = cursor.node();
        std::optional<model::Value> key = cursor.current_key;
        if (merging && !already_run.insert(node).second) {
            cursor.advance(store_, order.attr);
            continue;
        }
        if (several_keys && limit != 0 && rows.size() >= limit && prev && (!key || *key != *prev)) break;
        std::optional<IntermediateResult> node_rows = pinned_run(pattern, order.var, node);
        if (!node_rows) return std::nullopt;
        for (ResultRow& row : *node_rows) {
            rows.push_back(std::move(row));
            if (!several_keys && limit != 0 && rows.size() == limit) return rows;
        }
        prev = std::move(key);
        cursor.advance(store_, order.attr);
    }
    if (several_keys && !rows.empty()) {
        RowEvaluator ev{*this, rows};
        sort_rows(rows, specs, limit, settings_.orderby_force, ev);
    }
    cut(rows, limit);
    return rows;
}

template <model::GraphAccess G>
IntermediateResult Runtime<G>::run_path_pattern(const syntax::PathPattern& pattern, std::size_t limit) {
    return matcher_.run_path_pattern(pattern, limit);
}

template <model::GraphAccess G>
void Runtime<G>::start_plain_chain() {
    matcher_.set_path_search_context(PathSearchContext{});
}

template <model::GraphAccess G>
std::optional<IntermediateResult> Runtime<G>::Hooks::try_concat_with_edge_repetition(
    const IntermediateResult& left, const syntax::PathPattern& inner, std::size_t lb, std::optional<std::size_t> ub,
    std::size_t limit) {
    return engine::try_concat_with_edge_repetition(rt, left, inner, lb, ub, limit);
}

template <model::GraphAccess G>
IntermediateResult Runtime<G>::Hooks::run_repetition_unbounded_mode(const syntax::PathPattern& inner, std::size_t lb,
                                                                    syntax::PathMode mode, std::size_t limit) {
    return engine::run_repetition_unbounded_mode(rt, inner, lb, mode, limit);
}

template <model::GraphAccess G>
IntermediateResult Runtime<G>::Hooks::run_repetition_shortest(const syntax::PathPattern& inner, std::size_t lb,
                                                              std::size_t k, bool groups, std::size_t limit,
                                                              const NodeSet* sources) {
    return engine::run_repetition_shortest(rt, inner, lb, k, groups, limit, sources);
}

template <model::GraphAccess G>
std::optional<IntermediateResult> Runtime<G>::Hooks::try_shortest_bfs(const syntax::PathPattern& selected,
                                                                      std::size_t limit) {
    return engine::try_shortest_bfs(rt, selected, limit);
}

template <model::GraphAccess G>
std::optional<IntermediateResult> Runtime<G>::Hooks::try_pinned_shortest_bfs(const syntax::PathPattern& pattern,
                                                                             const IntermediateResult& left) {
    return engine::try_pinned_shortest_bfs(rt, pattern, left);
}

template <model::GraphAccess G>
IntermediateResult Runtime<G>::Hooks::apply_path_prefix(IntermediateResult rows, const syntax::PathPrefix& prefix) {
    return engine::apply_path_prefix(std::move(rows), prefix);
}

template <model::GraphAccess G>
IntermediateResult Runtime<G>::run_correlated(const syntax::PathPattern& pattern, const Assignment& outer) {
    const CorrelationStack::Frame frame = correlation_.push(outer);
    return run_path_pattern(pattern, 0);
}

template <model::GraphAccess G>
ExprResult Runtime<G>::run_expr(const syntax::Expr& expr, const Assignment& row) {
    const auto vectors = [this](std::string_view attribute, std::uint32_t node) {
        return nearest_ != nullptr ? nearest_->vector_row(attribute, node) : VectorLookup{};
    };
    EvalContext<G> ctx{
        .store = store_,
        .vars = vars_,
        .scope = comprehension_scope_,
        .correlation = correlation_,
        .subqueries = SubqueryRunner(*this),
        .group_vars = &group_vars_,
        .vectors = VectorReader(vectors),
    };
    return engine::run_expr(ctx, row, expr);
}

template <model::GraphAccess G>
ExprResult Runtime<G>::exists(const Assignment& row, const syntax::Query& body, syntax::SubqueryId id, bool negate) {
    const PathSearchContext context = matcher_.path_search_context();
    ExprResult result = eval_exists(*this, row, body, id, negate);
    matcher_.set_path_search_context(context);
    return result;
}

template <model::GraphAccess G>
ExprResult Runtime<G>::value_subquery(const Assignment& row, const syntax::Query& body, syntax::SubqueryId id) {
    const PathSearchContext context = matcher_.path_search_context();
    ExprResult result = eval_value_subquery(*this, row, body, id);
    matcher_.set_path_search_context(context);
    return result;
}

template <model::GraphAccess G>
std::optional<IntermediateResult> Runtime<G>::offer_to_engine(const syntax::PathPattern& pattern, std::size_t limit,
                                                              std::span<const Pin> pins) {
    if (!join_engine_on()) return std::nullopt;
    // The engine does not evaluate Filter conditions: under a limit the rows
    // stream through them, so that the limit counts only rows that hold.
    const std::vector<const syntax::Expr*> conds = filter_conditions(pattern);
    if (limit != 0 && !conds.empty()) {
        CollectRows collect(limit);
        if (!stream_offer(pattern, conds, pins, collect)) return std::nullopt;
        return std::move(collect).take();
    }
    const std::unique_ptr<JoinOffer> offer = engine_offer(pattern);
    if (!offer) return std::nullopt;
    return offer->rows(pins, limit);
}

static_assert(SubqueryRuntime<Runtime<store::LazyGraphStore>>);
static_assert(PathSearchHost<Runtime<store::LazyGraphStore>>);
template struct ExprEvaluator<store::LazyGraphStore>;
template class Runtime<store::LazyGraphStore>;

}  // namespace kelvra::runtime::engine
