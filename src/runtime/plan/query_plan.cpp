#include "runtime/plan/query_plan.hpp"

#include <algorithm>
#include <utility>

#include "runtime/columns/column_kernels.hpp"
#include "runtime/engine/joins.hpp"
#include "runtime/engine/match_element.hpp"
#include "runtime/engine/match_pattern.hpp"
#include "runtime/engine/match_utilities.hpp"
#include "runtime/engine/path_modes.hpp"
#include "runtime/engine/projection.hpp"
#include "runtime/engine/shortest.hpp"
#include "support/error.hpp"
#include "support/format.hpp"

// The tree reads from the root: the final cut (Limit), DISTINCT, the ordering
// of projected rows (Sort, or TopK under a cut), projection or aggregation,
// the ordering of binding rows, and one source of binding rows:
//   IndexOrdered   the ORDER BY key walked through B-tree indexes, the
//                  pattern run per node by the join engine;
//   Nearest        vector search;
//   EngineStream   the whole MATCH offered to the join engine, its rows
//                  streamed into the operator above (count, aggregate,
//                  LIMIT); on a decline the matcher streams them;
//   MatchChain     the statements through the matcher, each concatenation
//                  and join offered to the join engine first; "streamed":
//                  the rows of its last step are passed on as they come.
//   WalkCounts     a count over the walks of a bounded edge repetition,
//                  taken by frontiers of walk counts per node, no walk
//                  listed (the whole statement, under its cut).
//   ColumnScan     one labelled node pattern answered over the label's
//                  property columns: filters, aggregates, projection and
//                  ordering by binding keys (runtime/columns).
// Below a source the pattern operators show how the matcher takes the
// pattern (the executor's print shows the operators the runtime compiled,
// which are the same): LeapfrogJoin (offered whole; its inputs are what runs when the
// engine declines), scans, Expand, HashJoin, NaturalJoin, OptionalJoin,
// Union, Filter, Repetition, PathSearch and NamedPath. The compiled print
// alone names PairJoin: a comma join under a condition over both sides,
// tested pair by pair or through a hash of an equality's keys without the
// product kept, which the plan's own print shows as the Filter over the
// NaturalJoin.
//
// Each operator that has more than one way to run names it (`route`): the
// way the plan settled from the statement and the switches, and where only
// the data can tell (the join engine declines a pattern, the breadth-first
// shortcut an endpoint, an index is missing) the alternatives it falls back
// on. A streamed source's route is settled here (`StreamShape::route`), not
// while it runs. The print of the tree that ran adds to each operator which
// alternative answered (`ran`) and the rows it gave (`rows`).
//
// The plan is turned into a tree of executor objects (runtime/exec) that run
// it; per-execution state (rows, accumulators, heaps, caches, the budget)
// lives in those operators' runs and in the runtime; the plan only refers to
// the query, which must outlive it.
//
// A streamed shape (`StreamShape`) is the MATCH part when its rows can
// stream: a query without NEAREST or OPTIONAL, as one collapsed pattern, or
// a chain ending in a pushed-down OPTIONAL statement (absent under path
// search prefixes, which only the breadth-first shortcut streams). When the
// pattern's core (a concatenation or join under conditions) can go to the
// join engine whole, `core` points into `pattern` and `conds` are the
// conditions applied to the engine's rows, the core's own first; else (and
// when the engine declines) the matcher streams the pattern's rows.
// `shortest` is the pattern of a query of one MATCH statement. With
// `optional_tail` the statements before the last run as the chain runs them,
// and the rows of the last pass on as the pushdown makes them; `counted` is
// set when the consumer the plan sets up reads only variables of the head.
// Its routes:
//   LeftJoin      one count over the head's nodes (`node_count`, a
//   SemiJoin      LeftJoin or an Exists count);
//   CountedTail   the head's rows, each with the count the counted
//                 OPTIONAL statements give it (`counted`);
//   OptionalTail  the head as the chain runs it, the last statement's
//                 rows as the OPTIONAL pushdown makes them;
//   Engine        `core` offered to the join engine; when it declines
//                 (a need only the data shows), the matcher;
//   Matcher       the matcher over `pattern`;
//   WalkEnds      a walk repetition under a fold that reads only its
//                 end node and whose groups and set functions do not
//                 depend on the order of rows with one end: the end
//                 nodes with their walk counts, level by level, never a
//                 walk listed (`walk_ends`);
//   None          nothing but the breadth-first shortcut (a path
//                 search): the source declines when the shortcut does.
// `shortcut_first` is set when `shortest` has the shortcut's shape and the
// shortcut is not switched off. `offer` is `core` as the join engine made it
// ready at planning (`settle_offers`).
//
// How the matches of a left join's edge step are counted per near node for
// every node at once (`StepMatches`), settled at planning from the step and
// the switches:
//   Edges    a pass over the step's edge list, the far node's label as a set
//            of allowed nodes;
//   Columns  the same pass, the far node's tests (its comparisons and the
//            body's conditions on it alone) read from property columns
//            into the set of allowed nodes;
//   Pairs    the same pass under conditions that read both ends as well:
//            each edge tested a batch at a time over both ends' property
//            columns;
//   Engine   the join engine counts them per near node (tests the columns
//            do not answer, or the columns switched off).
//
// A node count (`NodeCount`) builds no row: the head `(var:label)` is the
// query's first statement, and each of its nodes adds
//   LeftJoin  max(1, the matches of `step` from it): the one OPTIONAL
//             statement after the head, its matches per node counted for
//             every node at once into an array by node id, from the edge
//             list and the far node's label as a set of allowed nodes, or
//             by the join engine when the far node compares properties
//             (its node sets); the counted tail when the engine declines;
//   Exists    1 when `exists` (an EXISTS or NOT EXISTS condition, the
//             head's only one) holds for it, else 0.
// Only under a consumer that reads nothing (COUNT(*) alone).
//
// A counted tail (`CountedTail`) is the OPTIONAL statements at the end of a
// chain that a consumer reading only the earlier statements' variables (the
// head's) can take as counts: each shares with the statements before it
// only names the head binds, through node patterns, and is pushed into the
// join engine. Its `head` is set when the head is one statement without a
// path search prefix, its rows streamed as those of a query of that
// statement alone; else the head's rows are collected as the chain collects
// them.
//
// A left join over the head's nodes (`NodeLeftJoin`): the head is one
// labelled node `(var:L)` whose filters column programs compile (`head`),
// selected over the label's columns in the order of its node list; the one
// OPTIONAL statement after it shares only `var` with it, and one run of the
// comma join of head and body (`body`) finds the body's matches for every
// head node at once, the body never run per head row. Under a fold that
// reads no more than the head's properties and counts, the matches are
// counted per node: each head node stands for max(1, its matches) rows, and
// COUNT of a variable every match of the body binds counts its matches, the
// row with nulls none. Otherwise (one edge step, the rows collected) each
// head node's matches are its rows, in the order the body gave them, or the
// row with nulls. Under a fold, a body of one edge step from the head's
// variable whose tests the edge list and the columns answer (`step_matches`
// Edges, Columns or Pairs) has its matches counted per node by one pass over
// the step's edges (`step_conds` the body's conditions, on the far node
// alone or, under Pairs, on both ends), the body never run.
//
// The switches (`PlanSettings`): `orderby_force` is KELVRA_ORDERBY_FORCE;
// `anydir_disabled` KELVRA_DISABLE_ANYDIR_LTJ (the engine declines
// any-direction edges); `optional_pushdown`, `left_join`, `semi_join`,
// `walk_counts`, `typed_topk`, `shortest_bfs`, `shortest_meet` and
// `seeded_repeat` are true while KELVRA_DISABLE_OPTIONAL_PUSHDOWN,
// _LEFT_JOIN, _SEMI_JOIN, _WALK_COUNTS, _TYPED_TOPK, _SHORTEST_BFS,
// _SHORTEST_MEET and _SEEDED_REPEAT are absent; `column_scan` while the
// host reads property columns and KELVRA_DISABLE_COLUMN_SCAN is absent
// (with it, `typed_topk` lets an ordered cut over labelled nodes'
// properties read their columns); `left_join_adjacency` is
// KELVRA_LEFT_JOIN_ADJACENCY: by counts, =never (the whole run) or =always
// (each head's adjacency wherever the step allows it).
//
// A streamed source's answers (`StreamAnswer`): the shortcut tried first,
// the join engine, the matcher after the engine declined or as planned, the
// planned optional route, the counted tail a left join over the head's nodes
// falls back on when the join engine declines its step's far-node
// comparisons; or none (declined).
//
// The subquery bodies' plans (`QueryPlan::bodies`) are made with the
// statement: each body runs many times (per outer row) from its plan. Their
// variable ids are those of the variable table `bodies_vars`; a run over
// another table makes them again.
//
// `settle_offers` makes ready the patterns the plan hands whole to the join
// engine (a streamed core taken by the engine, the pattern the index-ordered
// route pins per node); a streamed core the engine declines whatever a run
// brings is settled on the matcher. `settle_pinned_tails` settles each
// OPTIONAL statement the chain meets row by row with pins (pushed into the
// join engine, or counted in a streamed tail): the engine's pinned runs when
// `plan_offer` accepts it, the general rows when it declines it or the join
// engine is off, left to the first run when `plan_offer` is empty or
// answers null. `statement_joins` is the one assembly behind
// `chain_operator` and the print of a compiled chain. `node_scan_columns`
// answers the shape of a node's filters when `column_scan` is on, the node
// has a variable, one label and comparisons that column programs compile,
// and no equality is one an index answers (the scan then reads the index's
// hits, in its order): what the plan settles for a node scan, whoever
// compiles it.

namespace kelvra::runtime::plan {

namespace {

using syntax::Expr;
using syntax::PathPattern;
using P = syntax::PathPattern;

// The route of `step`'s matches under the body's conditions `conds`.
StepMatches step_matches_route(const engine::EdgeStep& step, std::span<const syntax::Expr* const> conds,
                               bool column_scan);
// Whether the breadth-first shortcut is tried first for `pattern`.
bool shortcut_first(const PathPattern& pattern, const PlanSettings& settings);

engine::Operator with_input(engine::Operator parent, engine::Operator input) {
    parent.inputs.push_back(std::move(input));
    return parent;
}

// Whether some ORDER BY key refers to a RETURN item (a column, a cast of a
// column or a field path of a column).
bool has_column_key(const syntax::Query& query) {
    if (!query.order_by) return false;
    return std::any_of(query.order_by->begin(), query.order_by->end(), [](const syntax::SortSpec& spec) {
        return !std::holds_alternative<Expr>(spec.key.node);
    });
}

// The static checks of the index-ordered route: one ORDER BY key first that
// reads a property, nulls not first, no aggregate, DISTINCT, GROUP BY or
// NEAREST, one MATCH statement with an edge and no OPTIONAL.
std::optional<IndexOrder> index_order_of(const syntax::Query& query, bool column_key, const PlanSettings& settings) {
    if (settings.orderby_force != engine::OrderByForce::None || !query.order_by || query.nearest || query.distinct || query.group_by) {
        return std::nullopt;
    }
    if (query.returns) {
        for (const syntax::ReturnItem& item : *query.returns) {
            if (item.is_aggregate()) return std::nullopt;
        }
    }
    const std::vector<syntax::SortSpec>& specs = *query.order_by;
    if (specs.empty() || column_key) return std::nullopt;
    const auto* lookup = std::get<Expr>(specs.front().key.node).get_if<Expr::AttrLookup>();
    if (lookup == nullptr || specs.front().nulls == syntax::NullsOrder::First) return std::nullopt;
    if (query.matches.size() != 1 || query.has_any_optional() || !engine::pattern_has_edge(query.matches.front().pattern)) {
        return std::nullopt;
    }
    return IndexOrder{std::make_unique<const PathPattern>(query.collapsed_pattern()), lookup->var, lookup->attr, specs.front().dir != syntax::SortDir::Desc};
}

// The shape under which the rows of `pattern` stream: its core offered whole
// to the join engine when it is a concatenation or join under conditions
// that the matcher would apply to the engine's rows.
StreamShape pattern_shape(PathPattern pattern, const PathPattern* shortest, const PlanSettings& settings) {
    StreamShape shape{std::make_unique<const PathPattern>(std::move(pattern)), nullptr, {}, shortest};
    if (!settings.join_engine) return shape;
    std::vector<const Expr*> outer;
    const P* core = shape.pattern.get();
    while (const auto* f = core->get_if<P::Filter>()) {
        if (f->pattern->kind() == P::Kind::Node || engine::move_endpoint_conditions(*f)) return shape;
        outer.push_back(&f->cond);
        core = f->pattern.get();
    }
    if (core->kind() != P::Kind::Concat && core->kind() != P::Kind::Join) return shape;
    if (settings.anydir_disabled && engine::has_any_direction_edge(*core)) return shape;
    shape.core = core;
    shape.conds = engine::filter_conditions(*core);
    shape.conds.insert(shape.conds.end(), outer.begin(), outer.end());
    return shape;
}

// The shape under which the MATCH part streams: one collapsed pattern, or a
// chain ending in a pushed-down OPTIONAL statement.
std::optional<StreamShape> stream_shape_of(const syntax::Query& query, const PlanSettings& settings) {
    if (query.nearest) return std::nullopt;
    if (query.has_any_optional()) {
        if (!settings.join_engine || query.matches.size() < 2 || !query.matches.back().is_optional()) {
            return std::nullopt;
        }
        syntax::NameSet bound;
        for (std::size_t i = 0; i + 1 < query.matches.size(); ++i) query.matches[i].pattern.add_freevars(bound);
        const engine::ChainSettings chain{.optional_pushdown = settings.optional_pushdown};
        if (!engine::optional_pushes_down(query.matches.back().pattern, bound, chain)) return std::nullopt;
        return StreamShape{nullptr, nullptr, {}, nullptr, &query};
    }
    const PathPattern* shortest = query.matches.size() == 1 ? &query.matches.front().pattern : nullptr;
    if (query.has_any_selected()) {
        if (shortest == nullptr) return std::nullopt;
        return StreamShape{nullptr, nullptr, {}, shortest};
    }
    return pattern_shape(query.collapsed_pattern(), shortest, settings);
}

// The count over the head's nodes of a query whose rows a consumer reading
// nothing counts (`NodeCount`): `MATCH (v:L) OPTIONAL MATCH <one edge step
// from v>` or `MATCH (v:L) WHERE [NOT] EXISTS {...}`.
std::optional<NodeCount> node_count_of(const syntax::Query& query, const PlanSettings& settings) {
    if (query.matches.empty() || query.matches.front().pattern.has_selected()) return std::nullopt;
    NodeCount out;
    const PathPattern& first = query.matches.front().pattern;
    if (query.matches.size() == 2 && query.matches.back().is_optional()) {
        if (!settings.left_join) return std::nullopt;
        std::string_view var;
        const std::optional<std::string_view> label = engine::lone_label_node(first, &var);
        if (!label) return std::nullopt;
        const std::optional<engine::EdgeStep> step = engine::edge_step_from(query.matches.back().pattern, var);
        if (!step) return std::nullopt;
        out.kind = NodeCount::Kind::LeftJoin;
        out.body = &query.matches.back().pattern;
        out.var = var;
        out.label = *label;
        out.step = *step;
        out.matches = step_matches_route(*step, {}, settings.column_scan);
        return out;
    }
    if (query.matches.size() != 1 || query.has_any_optional() || !settings.semi_join) return std::nullopt;
    const auto* filter = first.get_if<P::Filter>();
    if (filter == nullptr) return std::nullopt;
    const Expr::Kind cond = filter->cond.kind();
    if (cond != Expr::Kind::Exists && cond != Expr::Kind::NotExists) return std::nullopt;
    std::string_view var;
    const std::optional<std::string_view> label = engine::lone_label_node(*filter->pattern, &var);
    if (!label) return std::nullopt;
    out.kind = NodeCount::Kind::Exists;
    out.var = var;
    out.label = *label;
    out.exists = &filter->cond;
    return out;
}

// The OPTIONAL statements at the end of `query` that a consumer reading only
// `reads` takes as counts, from the first statement on which that holds for
// every statement after it.
std::optional<CountedTail> counted_tail_of(const syntax::Query& query, const std::set<std::string>& reads,
                                           const PlanSettings& settings) {
    const engine::ChainSettings chain{.optional_pushdown = settings.optional_pushdown};
    const std::size_t n = query.matches.size();
    syntax::NameSet head;
    for (std::size_t from = 1; from < n; ++from) {
        query.matches[from - 1].pattern.add_freevars(head);
        if (!std::all_of(reads.begin(), reads.end(), [&](const std::string& v) { return head.contains(v); })) continue;
        CountedTail tail;
        syntax::NameSet bound = head;
        bool counted = true;
        for (std::size_t i = from; i < n && counted; ++i) {
            const syntax::PathPattern& pattern = query.matches[i].pattern;
            counted = query.matches[i].is_optional() && engine::optional_pushes_down(pattern, bound, chain);
            if (!counted) break;
            const syntax::NameSet group = pattern.group_vars();
            std::vector<std::string> shared = engine::detail::sorted_intersection(pattern.freevars(), bound);
            for (const std::string& name : shared) {
                const engine::VarBinders binders = engine::binders_of(pattern, name);
                counted = counted && head.contains(name) && binders.node && !binders.edge && !group.contains(name);
            }
            tail.shared.push_back(std::move(shared));
            pattern.add_freevars(bound);
        }
        if (!counted) continue;
        tail.from = from;
        tail.head_vars = head;
        if (from == 1 && !query.matches.front().pattern.has_selected()) {
            StreamShape head = pattern_shape(query.matches.front().pattern.clone(), nullptr, settings);
            settle_route(head, settings);
            tail.head = std::make_shared<const StreamShape>(std::move(head));
        }
        return tail;
    }
    return std::nullopt;
}

// The node and edge variables that every match of `p` binds: those outside
// alternatives, optional parts and repetitions.
void always_bound(const PathPattern& p, syntax::NameSet& out) {
    if (p.is_element()) {
        const std::optional<syntax::Descriptor>& desc = *p.element_desc();
        if (desc && desc->var) out.insert(*desc->var);
        return;
    }
    switch (p.kind()) {
        case P::Kind::Concat: {
            const auto& b = p.as<P::Concat>();
            always_bound(*b.left, out);
            always_bound(*b.right, out);
            return;
        }
        case P::Kind::Join: {
            const auto& b = p.as<P::Join>();
            always_bound(*b.left, out);
            always_bound(*b.right, out);
            return;
        }
        case P::Kind::Filter: always_bound(*p.as<P::Filter>().pattern, out); return;
        case P::Kind::Named: always_bound(*p.as<P::Named>().pattern, out); return;
        default: return;
    }
}

// COUNT(x) over a variable that every row binds to a node or edge counts
// the rows.
bool counts_rows(const syntax::Aggregator& agg, const syntax::NameSet& bound, const syntax::NameSet& group_vars) {
    const syntax::Aggregator::GeneralSet* g = agg.general();
    if (g == nullptr || g->kind != syntax::GeneralSetKind::Count || g->quantifier != syntax::SetQuantifier::All) {
        return false;
    }
    const auto* var = g->expr.get_if<Expr::Var>();
    return var != nullptr && bound.contains(var->name) && !group_vars.contains(var->name);
}

const syntax::Aggregator kCountRows = syntax::Aggregator::count_star();

// The items of an aggregating RETURN when each is a set function that is not
// elementwise or a plain expression.
std::optional<StreamedAggregate> fold_of(const syntax::Query& query, const syntax::NameSet& group_vars) {
    syntax::NameSet bound;
    if (!query.has_any_optional()) {
        for (const syntax::MatchStatement& m : query.matches) always_bound(m.pattern, bound);
    }
    const std::vector<syntax::ReturnItem>& items = *query.returns;
    StreamedAggregate fold;
    for (const syntax::ReturnItem& item : items) {
        if (!item.is_aggregate()) {
            fold.aggs.push_back(nullptr);
            fold.plain.push_back(engine::key_read(item.expr));
            continue;
        }
        const auto* agg = item.expr.get_if<Expr::Agg>();
        if (agg == nullptr || engine::agg_is_elementwise(*agg->agg, group_vars)) return std::nullopt;
        fold.aggs.push_back(counts_rows(*agg->agg, bound, group_vars) ? &kCountRows : &*agg->agg);
        fold.plain.push_back(engine::KeyRead{});
    }
    if (query.group_by) {
        for (const Expr& e : *query.group_by) fold.keys.push_back(engine::key_read(e));
    } else {
        for (const syntax::ReturnItem& item : items) {
            if (!item.is_aggregate()) fold.keys.push_back(engine::key_read(item.expr));
        }
    }
    return fold;
}

// The projection of a RETURN without aggregation over streamed rows, when
// what orders them can be kept bounded: no order, column keys, or keys of
// the binding rows under a cut without DISTINCT.
std::optional<StreamedProjection> project_of(const syntax::Query& query, bool column_key, std::size_t limit) {
    using Order = StreamedProjection::Order;
    StreamedProjection out;
    if (query.order_by) {
        if (column_key) {
            out.order = Order::Columns;
        } else if (limit != 0 && !query.distinct) {
            out.order = Order::Keys;
            for (const syntax::SortSpec& spec : *query.order_by) out.keys.push_back(engine::key_read(std::get<Expr>(spec.key.node)));
        } else {
            return std::nullopt;
        }
    }
    for (const syntax::ReturnItem& item : *query.returns) out.items.push_back(engine::key_read(item.expr));
    return out;
}





// The left join over the head's nodes that answers a head and one OPTIONAL
// statement (`NodeLeftJoin`). Under a fold: every key and plain item a
// property of the head's variable, every set function COUNT(*), COUNT of
// the head's variable or of one the body always binds, or a set function
// without DISTINCT of a property of the head's variable. Without one (null,
// the rows collected): a body of one edge step from the head's variable
// under conditions, whose matches of one head node come in the same order
// from one run of the whole body as from a run pinned to the node.
std::optional<NodeLeftJoin> node_left_join_of(const syntax::Query& query, const StreamedAggregate* fold,
                                              const PlanSettings& settings) {
    if (!settings.left_join || !settings.join_engine || !settings.column_scan || query.matches.size() != 2 ||
        !query.matches.back().is_optional() || query.has_any_selected()) {
        return std::nullopt;
    }
    std::optional<columns::ColumnScanShape> head =
        columns::node_filter_shape(query.matches.front().pattern, settings.equality_indexed);
    if (!head) return std::nullopt;
    const PathPattern& body = query.matches.back().pattern;
    // A subquery in the body's conditions runs from the statement's compiled
    // chain, which the body run whole does not use.
    if (engine::pattern_filters_contain_subquery(body)) return std::nullopt;
    const std::string var(head->var);
    const engine::VarBinders binders = engine::binders_of(body, var);
    if (!body.freevars().contains(var) || !binders.node || binders.edge || body.group_vars().contains(var)) {
        return std::nullopt;
    }
    // The body's matches from the head's nodes alone: the comma join of the
    // two patterns, whose head filters the join engine takes as a set of
    // allowed nodes.
    const auto joined = [&] {
        NodeLeftJoin out{std::move(*head),
                         pattern_shape(PathPattern::join(query.matches.front().pattern.clone(), body.clone()), nullptr,
                                       settings)};
        settle_route(out.body, settings);
        return out;
    };
    if (fold == nullptr) {
        const PathPattern* core = &body;
        while (const auto* f = core->get_if<P::Filter>()) core = f->pattern.get();
        if (!engine::edge_step_from(*core, var)) return std::nullopt;
        return joined();
    }
    // One edge step whose tests the columns answer: its matches counted per
    // node from its edge list.
    NodeLeftJoin out = joined();
    {
        const PathPattern* core = &body;
        while (const auto* f = core->get_if<P::Filter>()) core = f->pattern.get();
        std::vector<const Expr*> conds = engine::filter_conditions(body);
        if (const std::optional<engine::EdgeStep> step = engine::edge_step_from(*core, var)) {
            const StepMatches route = step_matches_route(*step, conds, settings.column_scan);
            if (route != StepMatches::Engine) {
                out.step = *step;
                out.step_conds = std::move(conds);
                out.step_matches = route;
            }
        }
    }
    syntax::NameSet always;
    always_bound(body, always);
    always.erase(var);
    const auto head_property = [&](const engine::KeyRead& k) {
        return k.kind == engine::KeyRead::Kind::Property && k.var == var;
    };
    for (const engine::KeyRead& k : fold->keys) {
        if (!head_property(k)) return std::nullopt;
    }
    for (std::size_t i = 0; i < fold->aggs.size(); ++i) {
        const syntax::Aggregator* agg = fold->aggs[i];
        if (agg == nullptr) {
            if (!head_property(fold->plain[i])) return std::nullopt;
            continue;
        }
        const syntax::Aggregator::GeneralSet* g = agg->general();
        if (g == nullptr) continue;
        if (g->quantifier != syntax::SetQuantifier::All || g->kind == syntax::GeneralSetKind::CollectList) return std::nullopt;
        if (const auto* v = g->expr.get_if<Expr::Var>()) {
            if (g->kind != syntax::GeneralSetKind::Count || (v->name != var && !always.contains(v->name))) return std::nullopt;
            continue;
        }
        const auto* lookup = g->expr.get_if<Expr::AttrLookup>();
        if (lookup == nullptr || lookup->var != var) return std::nullopt;
    }
    return out;
}

StepMatches step_matches_route(const engine::EdgeStep& step, std::span<const syntax::Expr* const> conds,
                               bool column_scan) {
    const bool tested = !conds.empty() || (step.far != nullptr && !step.far->value_preds.empty());
    if (!tested) return StepMatches::Edges;
    if (!column_scan || step.far == nullptr || !step.far->var) return StepMatches::Engine;
    for (const syntax::ValuePred& pred : step.far->value_preds) {
        if (!syntax::is_comparison(pred.op)) return StepMatches::Engine;
    }
    std::vector<const Expr*> own;
    std::vector<const Expr*> pairs;
    if (!columns::step_parts(conds, step.near, *step.far->var, own, pairs)) return StepMatches::Engine;
    return pairs.empty() ? StepMatches::Columns : StepMatches::Pairs;
}

// An operator over the operators of two patterns.
engine::Operator binary(engine::OpKind kind, const PathPattern& left, const PathPattern& right,
                        const PlanSettings& settings) {
    engine::Operator out = node(kind);
    out.inputs.push_back(pattern_operator(left, settings));
    out.inputs.push_back(pattern_operator(right, settings));
    return out;
}

// A concatenation or join offered whole to the join engine, over what runs
// when the engine declines; the fallback alone when it is never offered.
engine::Operator offered_whole(const PathPattern& pattern, engine::Operator fallback, const PlanSettings& settings) {
    const bool offered = settings.join_engine && !(settings.anydir_disabled && engine::has_any_direction_edge(pattern));
    if (!offered) return fallback;
    return engine::offered_node(pattern, std::move(fallback));
}

// Settles, for a plan that orders binding rows before projection (or keeps
// the first rows of an ordered streamed projection), whether an index may
// order them (`QueryPlan::pre_sort`).
void settle_pre_sort(QueryPlan& plan) {
    const syntax::Query& query = *plan.query;
    if (!plan.ordered || plan.column_key || plan.aggregated) return;
    plan.pre_sort = engine::pre_sort_shape(*query.order_by, query.matches, plan.settings.orderby_force);
}

}  // namespace

std::optional<std::set<std::string>> fold_reads(const StreamedAggregate& fold) {
    std::set<std::string> vars;
    const auto add = [&](const engine::KeyRead& k) {
        if (k.kind == engine::KeyRead::Kind::General) return false;
        vars.emplace(k.var);
        return true;
    };
    for (const engine::KeyRead& k : fold.keys) {
        if (!add(k)) return std::nullopt;
    }
    for (std::size_t i = 0; i < fold.aggs.size(); ++i) {
        if (fold.aggs[i] != nullptr ? fold.aggs[i]->general() != nullptr : !add(fold.plain[i])) return std::nullopt;
    }
    return vars;
}

namespace {

// Whether `fold` reads of a row only the nodes bound to `vars` (and their
// properties), and gives the same table when the rows that bind the same
// nodes come together as the first of them and a count: its groups start at
// their first rows, and its set functions take the copies of a row together
// as they take them one by one. Counts, minima and maxima (where an equal
// value never replaces the one held) and distinct values (taken in the order
// of their first rows) do; so do sums and averages, an Int sum exactly (it
// wraps as the additions do), a Float one up to the rounding of the
// additions. A list of every row's value keeps the rows' order, which the
// counts do not: it never comes this way.
bool fold_reads_only(const StreamedAggregate& fold, std::span<const std::string_view> vars) {
    using Kind = engine::KeyRead::Kind;
    const auto of_vars = [&](const engine::KeyRead& k) {
        return (k.kind == Kind::Var || k.kind == Kind::Property) &&
               std::find(vars.begin(), vars.end(), k.var) != vars.end();
    };
    for (const engine::KeyRead& k : fold.keys) {
        if (!of_vars(k)) return false;
    }
    for (std::size_t i = 0; i < fold.aggs.size(); ++i) {
        const syntax::Aggregator* agg = fold.aggs[i];
        if (agg == nullptr) {
            if (!of_vars(fold.plain[i])) return false;
            continue;
        }
        const syntax::Aggregator::GeneralSet* g = agg->general();
        if (g == nullptr) continue;
        const bool every_row_listed =
            g->kind == syntax::GeneralSetKind::CollectList && g->quantifier != syntax::SetQuantifier::Distinct;
        if (every_row_listed || !of_vars(engine::key_read(g->expr))) return false;
    }
    return true;
}

}  // namespace

std::string items_text(const std::vector<syntax::ReturnItem>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0) out += ", ";
        out += items[i].expr.to_string();
        if (items[i].alias) {
            out += " AS ";
            out += *items[i].alias;
        }
    }
    return out;
}

std::string exprs_text(const std::vector<Expr>& exprs) {
    std::string out;
    for (std::size_t i = 0; i < exprs.size(); ++i) {
        if (i != 0) out += ", ";
        out += exprs[i].to_string();
    }
    return out;
}

engine::Operator sort_op(std::size_t limit) {
    return limit != 0 ? engine::node(engine::OpKind::TopK, support::format("{}", limit)) : engine::node(engine::OpKind::Sort);
}

engine::Operator chain_operator(const syntax::Query& query, const PlanSettings& settings, std::size_t counted_from) {
    if (!query.has_any_optional() && !query.has_any_selected()) {
        return pattern_operator(query.collapsed_pattern(), settings);
    }
    return statement_joins(query, settings.optional_pushdown && settings.join_engine, counted_from,
                           [&](std::size_t i) { return pattern_operator(query.matches[i].pattern, settings); });
}

namespace {

// Notes on the path search of a later plain statement's operators (the
// first whose route tries the shortcut) that the search runs first between
// the nodes the statements before it bind.
bool note_pinned_search(engine::Operator& tree) {
    if (tree.kind == engine::OpKind::PathSearch && !tree.route.empty()) {
        tree.route = "breadth-first shortcut pinned to the nodes the statements before it bind, else " + tree.route;
        return true;
    }
    return std::any_of(tree.inputs.begin(), tree.inputs.end(), note_pinned_search);
}

}  // namespace

engine::Operator statement_joins(const syntax::Query& query, bool pushdown, std::size_t counted_from,
                         const std::function<engine::Operator(std::size_t)>& statement) {
    KELVRA_CHECK(!query.matches.empty(), "the print of a chain without statements");
    engine::Operator rows = statement(0);
    for (std::size_t i = 1; i < query.matches.size(); ++i) {
        const syntax::MatchStatement& m = query.matches[i];
        engine::Operator next = node(m.is_optional() ? engine::OpKind::OptionalJoin : engine::OpKind::NaturalJoin);
        if (m.is_optional() && pushdown) {
            next.detail = "pushdown";
            next.offered = &m.pattern;
        }
        if (counted_from != 0 && i >= counted_from) {
            next.detail += ", counted";
            // Counted with the head's variables pinned, row by row.
            next.offered = &m.pattern;
        }
        next.inputs.push_back(std::move(rows));
        next.inputs.push_back(statement(i));
        if (!m.is_optional() && engine::pinned_shortest_plan(m.pattern)) note_pinned_search(next.inputs.back());
        rows = std::move(next);
    }
    return rows;
}

std::size_t combine_limits(std::optional<std::uint32_t> query_limit, std::size_t caller_limit) noexcept {
    if (!query_limit) return caller_limit;
    const std::size_t n = *query_limit;
    return caller_limit != 0 ? std::min(n, caller_limit) : n;
}

engine::Operator pattern_operator(const PathPattern& pattern, const PlanSettings& settings) {
    switch (pattern.kind()) {
        case P::Kind::Node: {
            engine::Operator scan = engine::node(engine::OpKind::NodeScan, pattern.to_string());
            if (node_scan_columns(pattern, settings)) scan.route = engine::column_nodes_route;
            return scan;
        }
        case P::Kind::EdgeRight:
        case P::Kind::EdgeLeft:
        case P::Kind::EdgeUndirected:
        case P::Kind::EdgeAnyDirection: return engine::node(engine::OpKind::EdgeScan, pattern.to_string());
        case P::Kind::Concat: {
            const auto& c = pattern.as<P::Concat>();
            if (c.right->is_edge() || c.right->kind() == P::Kind::Node) {
                return offered_whole(pattern, with_input(engine::node(engine::OpKind::Expand, c.right->to_string()),
                                                         pattern_operator(*c.left, settings)),
                                     settings);
            }
            engine::Operator joined = binary(engine::OpKind::HashJoin, *c.left, *c.right, settings);
            if (const auto* rep = c.right->get_if<P::Repeat>();
                rep != nullptr && settings.seeded_repeat && engine::seeded_repeat(*rep->pattern, rep->lb, rep->ub)) {
                joined.route = engine::seeded_route();
            }
            return offered_whole(pattern, std::move(joined), settings);
        }
        case P::Kind::Join: {
            const auto& j = pattern.as<P::Join>();
            engine::Operator joined = binary(engine::OpKind::NaturalJoin, *j.left, *j.right, settings);
            if (settings.shortest_bfs && engine::pinned_shortest_plan(*j.right)) joined.route = engine::pinned_shortcut_route();
            return offered_whole(pattern, std::move(joined), settings);
        }
        case P::Kind::Union: {
            const auto& u = pattern.as<P::Union>();
            return binary(engine::OpKind::Union, *u.left, *u.right, settings);
        }
        case P::Kind::Filter: {
            const auto& f = pattern.as<P::Filter>();
            engine::Operator filter = engine::node(engine::OpKind::Filter, f.cond.to_string());
            if (f.pattern->kind() == P::Kind::Node &&
                engine::equality_probe(engine::desc_of(f.pattern->as<P::Node>().desc), f.cond)) {
                filter.route = engine::probe_route();
            } else if (engine::move_endpoint_conditions(f)) {
                filter.route = engine::split_route();
            }
            // A node scan under the filter is taken by the filter.
            return with_input(std::move(filter), f.pattern->kind() == P::Kind::Node
                                                     ? engine::node(engine::OpKind::NodeScan, f.pattern->to_string())
                                                     : pattern_operator(*f.pattern, settings));
        }
        case P::Kind::Repeat: {
            const auto& r = pattern.as<P::Repeat>();
            return with_input(engine::node(engine::OpKind::Repetition, engine::repetition_bounds(r)),
                              pattern_operator(*r.pattern, settings));
        }
        case P::Kind::Questioned:
            return with_input(engine::node(engine::OpKind::Questioned),
                              pattern_operator(*pattern.as<P::Questioned>().pattern, settings));
        case P::Kind::Selected: {
            const auto& s = pattern.as<P::Selected>();
            engine::Operator search = engine::node(engine::OpKind::PathSearch, s.prefix.to_string());
            if (shortcut_first(pattern, settings))
                search.route = engine::shortcut_route() + "; " + engine::shortcut_search_route(settings.shortest_meet);
            return with_input(std::move(search), pattern_operator(*s.pattern, settings));
        }
        case P::Kind::Named: {
            const auto& n = pattern.as<P::Named>();
            return with_input(engine::node(engine::OpKind::NamedPath, n.var), pattern_operator(*n.pattern, settings));
        }
    }
    return engine::node(engine::OpKind::MatchChain);
}

QueryPlan make_plan(const syntax::Query& query, std::size_t caller_limit, const syntax::NameSet& group_vars,
                    const PlanSettings& settings) {
    QueryPlan plan;
    plan.query = &query;
    plan.settings = settings;
    plan.has_return = query.returns.has_value();
    plan.limit = combine_limits(query.limit, caller_limit);
    plan.empty = query.limit == std::optional<std::uint32_t>(0);
    plan.ordered = query.order_by.has_value();
    plan.column_key = has_column_key(query);
    if (plan.empty) {
        plan.root = engine::node(engine::OpKind::Limit, "0");
        return plan;
    }
    if (plan.has_return) {
        plan.aggregated = query.group_by.has_value();
        for (const syntax::ReturnItem& item : *query.returns) {
            if (plan.aggregated) break;
            plan.aggregated = engine::expr_has_row_aggregate(item.expr, group_vars);
        }
    }
    plan.index_order = index_order_of(query, plan.column_key, settings);
    plan.stream = stream_shape_of(query, settings);
    if (plan.aggregated && !plan.index_order && plan.stream) plan.fold = fold_of(query, group_vars);
    if (plan.fold) {
        const std::optional<std::set<std::string>> reads = fold_reads(*plan.fold);
        if (reads && plan.stream->optional_tail != nullptr) plan.stream->counted = counted_tail_of(query, *reads, settings);
        if (reads && reads->empty() && settings.join_engine && (plan.stream->counted || !query.has_any_optional())) {
            plan.stream->node_count = node_count_of(query, settings);
        }
    }
    if (plan.stream) settle_route(*plan.stream, settings);
    if (settings.walk_counts && plan.fold && !plan.index_order && !plan.stream->shortcut_first &&
        (plan.stream->route == StreamShape::Route::Engine || plan.stream->route == StreamShape::Route::Matcher)) {
        if (std::optional<engine::WalkCountShape> walk = engine::walk_ends_shape(query)) {
            // A fold of the end node alone takes the ends over all starts;
            // one that reads the start node too, the ends per start node,
            // when they can come in the order of the listed walks.
            const std::string_view end = *walk->end->var;
            const std::string_view both[] = {end, walk->start != nullptr && walk->start->var
                                                      ? std::string_view(*walk->start->var)
                                                      : end};
            if (fold_reads_only(*plan.fold, std::span(both, 1))) {
                plan.stream->walk_ends = std::move(walk);
            } else if (both[1] != end && engine::walk_pairs_in_listed_order(*walk) &&
                       fold_reads_only(*plan.fold, both)) {
                walk->per_start = true;
                plan.stream->walk_ends = std::move(walk);
            }
            if (plan.stream->walk_ends) plan.stream->route = StreamShape::Route::WalkEnds;
        }
    }
    if (plan.fold && plan.stream->optional_tail != nullptr && !plan.stream->node_count) {
        plan.left_join = node_left_join_of(query, &*plan.fold, settings);
    }
    if (plan.has_return && !plan.aggregated && plan.stream) plan.project = project_of(query, plan.column_key, plan.limit);
    // Rows without a RETURN keep their paths, which the body run whole does
    // not make as a run pinned to each head node does.
    if (plan.has_return && !plan.aggregated && !plan.project && plan.stream && plan.stream->optional_tail != nullptr) {
        plan.left_join = node_left_join_of(query, nullptr, settings);
    }
    if (settings.walk_counts && plan.aggregated) plan.walk_count = engine::walk_count_shape(query);
    settle_pre_sort(plan);

    if (settings.column_scan && !plan.walk_count) {
        plan.column_scan = columns::column_scan_shape(query, plan.aggregated, plan.limit, settings.equality_indexed);
    }

    const bool nearest = query.nearest.has_value();
    const std::size_t L = plan.limit;
    // Rows are taken as they come, and the source stops at the cap, when
    // nothing above needs every row first.
    const bool cap_reaches = !nearest && !plan.ordered && (!plan.has_return || (!query.distinct && !plan.aggregated));
    plan.match_cap = cap_reaches ? L : 0;

    // The source, then the operators above it from the bottom up.
    engine::Operator source;
    if (nearest) {
        source = engine::node(engine::OpKind::Nearest, query.nearest->var);
    } else if (plan.walk_count) {
        source = engine::node(engine::OpKind::WalkCounts, plan.walk_count->describe());
    } else if (plan.stream && plan.stream->core != nullptr && (plan.fold || plan.project || plan.match_cap != 0)) {
        source = with_input(engine::node(engine::OpKind::EngineStream, plan.stream->core->to_string()),
                            chain_operator(query, settings));
        source.route = route_text(*plan.stream);
        source.offered = plan.stream->core;
    } else if (plan.stream && (plan.fold || plan.project || plan.match_cap != 0)) {
        source = with_input(engine::node(engine::OpKind::MatchChain, "streamed"),
                            chain_operator(query, settings, plan.stream->counted ? plan.stream->counted->from : 0));
        source.route = plan.left_join ? std::string(left_join_route) : route_text(*plan.stream);
    } else {
        source = with_input(engine::node(engine::OpKind::MatchChain), chain_operator(query, settings));
        if (plan.left_join) source.route = left_join_route;
    }
    if (plan.index_order) {
        engine::Operator ordered = engine::node(engine::OpKind::IndexOrdered, support::format("{}.{} {}", plan.index_order->var,
                                                                     plan.index_order->attr,
                                                                     plan.index_order->ascending ? "ASC" : "DESC"));
        ordered.inputs.push_back(pattern_operator(*plan.index_order->pattern, settings));
        // When some label lacks a covering index, the plan below runs instead.
        ordered.inputs.push_back(std::move(source));
        source = std::move(ordered);
    }
    if (plan.column_scan) {
        // The scan, then what it leaves above it: DISTINCT over groups, the
        // order of projected or aggregated rows, the cut.
        source = engine::node(engine::OpKind::ColumnScan, plan.column_scan->describe());
        if (plan.aggregated && query.distinct) {
            source = with_input(engine::node(engine::OpKind::Distinct), std::move(source));
        }
        if (plan.ordered && (plan.column_key || plan.aggregated)) source = with_input(sort_op(L), std::move(source));
    }
    engine::Operator rows = std::move(source);
    // A walk count or a column scan is the whole statement, cut by LIMIT.
    if (plan.walk_count || plan.column_scan) {
        if (L != 0) rows = with_input(engine::node(engine::OpKind::Limit, support::format("{}", L)), std::move(rows));
        plan.root = std::move(rows);
        return plan;
    }
    const bool pre_sort = plan.ordered && !plan.column_key && !plan.aggregated;
    if (pre_sort) {
        rows = with_input(sort_op(plan.has_return && query.distinct ? 0 : L), std::move(rows));
    }
    if (plan.has_return) {
        if (plan.aggregated) {
            std::string detail = items_text(*query.returns);
            if (query.group_by) detail += " GROUP BY " + exprs_text(*query.group_by);
            if (plan.fold) detail += " (streamed)";
            rows = with_input(engine::node(engine::OpKind::Aggregate, std::move(detail)), std::move(rows));
        } else {
            std::string detail = items_text(*query.returns);
            if (plan.project) detail += " (streamed)";
            rows = with_input(engine::node(engine::OpKind::Projection, std::move(detail)), std::move(rows));
        }
        if (query.distinct) rows = with_input(engine::node(engine::OpKind::Distinct), std::move(rows));
        if (plan.ordered && (plan.column_key || plan.aggregated)) rows = with_input(sort_op(L), std::move(rows));
    }
    if (L != 0) rows = with_input(engine::node(engine::OpKind::Limit, support::format("{}", L)), std::move(rows));
    plan.root = std::move(rows);
    return plan;
}

namespace {

bool shortcut_first(const PathPattern& pattern, const PlanSettings& settings) {
    const auto& sel = pattern.as<P::Selected>();
    using S = syntax::PathSearch::Kind;
    const bool shortest_one =
        (sel.prefix.search.kind == S::ShortestPaths || sel.prefix.search.kind == S::ShortestGroups) &&
        sel.prefix.search.count == 1;
    return settings.shortest_bfs && sel.prefix.mode == syntax::PathMode::Walk && shortest_one &&
           engine::shortest_bfs_shape(pattern).has_value();
}

}  // namespace

LeftJoinAdjacency left_join_adjacency(std::optional<std::string_view> text) noexcept {
    if (text == std::optional<std::string_view>("never")) return LeftJoinAdjacency::Never;
    if (text == std::optional<std::string_view>("always")) return LeftJoinAdjacency::Always;
    return LeftJoinAdjacency::ByCounts;
}

std::optional<columns::ColumnScanShape> node_scan_columns(const PathPattern& node, const PlanSettings& settings) {
    if (!settings.column_scan || node.kind() != P::Kind::Node) return std::nullopt;
    const syntax::Descriptor* desc = engine::desc_of(node.as<P::Node>().desc);
    if (desc == nullptr || desc->value_preds.empty()) return std::nullopt;
    return columns::node_filter_shape(node, settings.equality_indexed);
}

// Edges: the edge list; Columns: the far node's tests read from columns; Pairs:
// both ends' tests from columns; Engine: the join engine counts.
std::string_view step_matches_text(StepMatches route) noexcept {
    switch (route) {
        case StepMatches::Edges: return " (matches per node from the edge list)";
        case StepMatches::Columns:
            return " (matches per node from the edge list, the far node's tests over property columns)";
        case StepMatches::Pairs:
            return " (matches per node from the edge list, the conditions over both ends' property columns)";
        case StepMatches::Engine: return " (matches per node by the join engine)";
    }
    return "";
}

std::string_view route_name(StreamShape::Route route) noexcept {
    using R = StreamShape::Route;
    switch (route) {
        case R::LeftJoin: return "left join over the head's nodes";
        case R::SemiJoin: return "semi join over the head's nodes";
        case R::CountedTail: return "counted optional tail";
        case R::OptionalTail: return "optional pushdown";
        case R::Engine: return "join engine";
        case R::Matcher: return "matcher";
        case R::WalkEnds: return "walk ends by frontiers, level by level, each end with its count of walks";
        case R::None: return "no other route";
    }
    return "?";
}

std::string route_text(const StreamShape& shape) {
    if (shape.route == StreamShape::Route::None) return "breadth-first shortcut alone (declines when it does)";
    std::string out;
    if (shape.shortcut_first) out = "breadth-first shortcut, else ";
    out += route_name(shape.route);
    if (shape.route == StreamShape::Route::WalkEnds && shape.walk_ends && shape.walk_ends->per_start) {
        out += " per start node";
    }
    if (shape.route == StreamShape::Route::Engine && shape.offer) {
        // With what the engine settled for the runs without pins.
        const std::string settled = shape.offer->describe();
        if (settled.empty()) {
            out += " (pattern decomposed at planning)";
        } else {
            out += " (pattern decomposed at planning; ";
            out += settled;
            out += ")";
        }
    }
    if (shape.route == StreamShape::Route::Engine) out += ", else matcher";
    if (shape.route == StreamShape::Route::LeftJoin && shape.node_count) {
        out += step_matches_text(shape.node_count->matches);
        if (shape.node_count->matches == StepMatches::Engine) out += ", else counted optional tail (the engine declines the step)";
    }
    if (shape.engine_declined) out += " (the join engine declines the pattern)";
    return out;
}

namespace {

// The print of the streamed source over `shape.core` follows its route.
void restate_route(engine::Operator& tree, const StreamShape& shape) {
    if (tree.kind == engine::OpKind::EngineStream && tree.offered == shape.core) tree.route = route_text(shape);
    for (engine::Operator& input : tree.inputs) restate_route(input, shape);
}

}  // namespace

const std::shared_ptr<const engine::PlannedOffer>* QueryPlan::offer_of(const PathPattern* pattern) const noexcept {
    for (const auto& [at, offer] : offers) {
        if (at == pattern) return &offer;
    }
    return nullptr;
}

void settle_offers(QueryPlan& plan,
                   const std::function<std::shared_ptr<const engine::PlannedOffer>(const PathPattern&)>& plan_offer) {
    if (plan.empty) return;
    if (plan.stream && plan.stream->route == StreamShape::Route::Engine && plan.stream->core != nullptr) {
        StreamShape& shape = *plan.stream;
        shape.offer = plan_offer(*shape.core);
        if (shape.offer && !shape.offer->accepted()) {
            shape.route = StreamShape::Route::Matcher;
            shape.engine_declined = true;
        }
        restate_route(plan.root, shape);
        if (shape.offer) plan.offers.emplace_back(shape.core, shape.offer);
    }
    if (plan.index_order) {
        if (std::shared_ptr<const engine::PlannedOffer> offer = plan_offer(*plan.index_order->pattern)) {
            plan.offers.emplace_back(plan.index_order->pattern.get(), std::move(offer));
        }
    }
}

void restate_pinned_tails(engine::Operator& tree, const QueryPlan& plan) {
    if (tree.kind == engine::OpKind::OptionalJoin && tree.offered != nullptr) {
        for (const auto& [at, route] : plan.pinned_tails) {
            if (at == tree.offered) tree.route = pinned_tail_route_text(route);
        }
    }
    for (engine::Operator& input : tree.inputs) restate_pinned_tails(input, plan);
}

// Engine: the join engine's offer of the pattern answers pinned runs; General:
// every row meets the pattern's general rows; AtRun: planning could not ask
// the engine, the first pinned run settles it.
void settle_pinned_tails(QueryPlan& plan,
                         const std::function<std::shared_ptr<const engine::PlannedOffer>(const PathPattern&)>&
                             plan_offer) {
    using R = engine::PinnedTailRoute;
    if (plan.empty || plan.query == nullptr) return;
    const syntax::Query& query = *plan.query;
    const engine::ChainSettings chain{.optional_pushdown = plan.settings.optional_pushdown};
    const std::size_t counted_from = plan.stream && plan.stream->counted ? plan.stream->counted->from : 0;
    syntax::NameSet bound;
    for (std::size_t i = 0; i < query.matches.size(); ++i) {
        const syntax::MatchStatement& m = query.matches[i];
        const bool counted = counted_from != 0 && i >= counted_from;
        if (i != 0 && m.is_optional() && (counted || engine::optional_pushes_down(m.pattern, bound, chain))) {
            R route = R::General;
            if (plan.settings.join_engine) {
                const std::shared_ptr<const engine::PlannedOffer> offer =
                    plan_offer ? plan_offer(m.pattern) : nullptr;
                route = offer == nullptr ? R::AtRun : offer->accepted() ? R::Engine : R::General;
                // The runs take the pattern as the engine made it ready here.
                if (offer != nullptr && plan.offer_of(&m.pattern) == nullptr) {
                    plan.offers.emplace_back(&m.pattern, offer);
                }
            }
            plan.pinned_tails.emplace_back(&m.pattern, route);
        }
        m.pattern.add_freevars(bound);
    }
    restate_pinned_tails(plan.root, plan);
}

std::string pinned_tail_route_text(engine::PinnedTailRoute route) {
    using R = engine::PinnedTailRoute;
    switch (route) {
        case R::Engine:
            return "pinned runs by the join engine (it accepts the pattern, settled at planning); a row whose shared "
                   "variable binds no node meets the general rows";
        case R::General:
            return "the general rows, met row by row (the join engine declines the pattern or is off, settled at "
                   "planning)";
        case R::AtRun: break;
    }
    return "pinned runs by the join engine, else the general rows (the engine's answer known at the first run)";
}

std::string pinned_tail_ran_text(const engine::PinnedTailRows& rows) {
    std::string out;
    const auto add = [&](std::uint64_t n, std::string_view what) {
        if (n == 0) return;
        if (!out.empty()) out += ", ";
        out += support::format("{} x{}", what, n);
    };
    add(rows.pinned, "pinned run");
    add(rows.whole_runs, "whole run counted per node");
    add(rows.counted, "rows from those counts");
    add(rows.general, "general rows");
    add(rows.nulls, "nulls");
    if (rows.declined) out += out.empty() ? "the engine declined" : " (the engine declined)";
    return out;
}

void settle_route(StreamShape& shape, const PlanSettings& settings) {
    using R = StreamShape::Route;
    if (shape.node_count) {
        // The plan sets `node_count` only under a consumer that reads nothing.
        shape.route = shape.node_count->kind == NodeCount::Kind::LeftJoin ? R::LeftJoin : R::SemiJoin;
        shape.shortcut_first = false;
        return;
    }
    if (shape.optional_tail != nullptr) {
        // The plan sets `counted` only where the consumer above (the fold)
        // reads no more than the head binds.
        shape.route = shape.counted ? R::CountedTail : R::OptionalTail;
        shape.shortcut_first = false;
        return;
    }
    if (shape.shortest != nullptr && settings.shortest_bfs) {
        const auto* named = shape.shortest->get_if<PathPattern::Named>();
        shape.shortcut_first = engine::shortest_bfs_shape(named ? *named->pattern : *shape.shortest).has_value();
    }
    if (shape.pattern == nullptr) {
        shape.route = R::None;
    } else if (settings.join_engine && shape.core != nullptr) {
        shape.route = R::Engine;
    } else {
        shape.route = R::Matcher;
    }
}

}  // namespace kelvra::runtime::plan
