// The runtime's own path pattern matcher (`PathMatcher::run_path_pattern`):
// turns one path pattern into the rows that match it in a store, recursively
// over the thirteen pattern variants. Element patterns are scanned from the
// narrowest candidate list; concatenations are offered whole to the join
// engine first, then extended step by step from the left rows' last node or
// joined on the junction node; unions fill the other branch's variables with
// nulls; filters keep the rows whose condition is true; bounded repetitions
// grow level by level; named paths bind their variable. A node pattern under
// a filter that compares one of its properties with a constant by `=` takes
// its candidates from an equality index when one answers; a filter over a
// selective path search hands the conditions on its endpoints to the search
// (endpoint_conditions.hpp).
//
// The matcher is a template over the store and over a hooks object, the seam
// to the parts of the runtime it dispatches to but does not own:
//
//   run_expr(cond, assignment)            -> ExprResult   expression evaluation
//   budget_expired()                      -> bool         the query budget poll
//   try_join_engine(pattern, limit)       -> optional rows: a Concat or Join
//       offered whole; absent when declined. The hook picks the plain or the
//       any-direction entry. The matcher keeps only the answered rows for
//       which every Filter condition of the offered pattern is true.
//   try_concat_with_edge_repetition(left, inner, lb, ub, limit)
//                                          -> optional rows: the seeded edge
//       repetition after the left rows; absent when declined.
//   run_repetition_unbounded_mode(inner, lb, mode, limit)  -> rows
//   run_repetition_shortest(inner, lb, k, groups, limit, sources) -> rows
//       the unbounded repetitions under a restrictive mode and under a
//       SHORTEST selector; the latter only from the `sources` nodes when
//       they are given (the end nodes of the rows it is concatenated to).
//   try_shortest_bfs(selected, limit)      -> optional rows: the breadth-first
//       shortcut for a SHORTEST 1 pattern; absent when declined.
//   apply_path_prefix(rows, prefix)        -> rows: mode and selector applied.
//
// Row order is part of the behaviour; limits (0 = none) are pushed into the
// scans, steps, unions and repetition levels, so that a limited match stops
// early. Nothing is cached between calls; the only state is the path search
// context, which a Selected pattern sets for its inner pattern.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/graph_access.hpp"
#include "model/path_value.hpp"
#include "runtime/assignment.hpp"
#include "runtime/engine/endpoint_conditions.hpp"
#include "runtime/engine/expr_result.hpp"
#include "runtime/engine/match_candidates.hpp"
#include "runtime/engine/match_context.hpp"
#include "runtime/engine/match_element.hpp"
#include "runtime/engine/joins.hpp"
#include "runtime/engine/match_utilities.hpp"
#include "runtime/result_row.hpp"
#include "runtime/var_table.hpp"
#include "support/error.hpp"
#include "support/hash_map.hpp"
#include "syntax/expr.hpp"
#include "syntax/path_pattern.hpp"
#include "syntax/path_prefix.hpp"

namespace kelvra::runtime::engine {

template <class H>
concept MatchHooks = requires(H& h, const syntax::Expr& cond, const Assignment& assignment,
                              const syntax::PathPattern& pattern, const IntermediateResult& rows,
                              IntermediateResult owned, std::size_t n, std::optional<std::size_t> ub,
                              syntax::PathMode mode, bool groups, const syntax::PathPrefix& prefix,
                              const NodeSet* sources) {
    { h.run_expr(cond, assignment) } -> std::same_as<ExprResult>;
    { h.budget_expired() } -> std::same_as<bool>;
    { h.try_join_engine(pattern, n) } -> std::same_as<std::optional<IntermediateResult>>;
    { h.try_concat_with_edge_repetition(rows, pattern, n, ub, n) } -> std::same_as<std::optional<IntermediateResult>>;
    { h.run_repetition_unbounded_mode(pattern, n, mode, n) } -> std::same_as<IntermediateResult>;
    { h.run_repetition_shortest(pattern, n, n, groups, n, sources) } -> std::same_as<IntermediateResult>;
    { h.try_shortest_bfs(pattern, n) } -> std::same_as<std::optional<IntermediateResult>>;
    { h.apply_path_prefix(std::move(owned), prefix) } -> std::same_as<IntermediateResult>;
};

// Switches read once per statement by the matcher's owner.
struct MatchSettings {
    // KELVRA_DISABLE_SHORTEST_BFS: never offer a Selected pattern to the
    // breadth-first shortcut.
    bool shortest_bfs_disabled = false;
};

// True when `cond` evaluated to the boolean true; null, any other value and
// an evaluation error are false.
inline bool is_true(const ExprResult& result) noexcept {
    return result.has_value() && result->kind() == model::Value::Kind::Bool && result->as_bool();
}

template <model::GraphAccess G, MatchHooks H>
class PathMatcher {
public:
    using P = syntax::PathPattern;

    // The store, the variable table and the hooks must outlive the matcher.
    PathMatcher(const G& store, VarTable& vars, H& hooks, MatchSettings settings = {})
        : store_(store), vars_(vars), hooks_(hooks), settings_(settings) {}

    PathSearchContext path_search_context() const noexcept { return context_; }
    void set_path_search_context(PathSearchContext context) noexcept { context_ = context; }

    // The rows matching `pattern`, at most `limit` of them (0: no limit).
    IntermediateResult run_path_pattern(const syntax::PathPattern& pattern, std::size_t limit) {
        switch (pattern.kind()) {
            case P::Kind::Node: return node_scan(desc_of(pattern.as<P::Node>().desc), limit);
            case P::Kind::EdgeRight:
            case P::Kind::EdgeLeft:
            case P::Kind::EdgeUndirected:
            case P::Kind::EdgeAnyDirection: return run_edge_pattern(pattern);
            case P::Kind::Concat: return run_concat(pattern, limit);
            case P::Kind::Union: return run_union(pattern, limit);
            case P::Kind::Filter: {
                const auto& f = pattern.as<P::Filter>();
                if (f.pattern->kind() == P::Kind::Node) {
                    const syntax::Descriptor* desc = desc_of(f.pattern->as<P::Node>().desc);
                    if (std::optional<model::IdList> ids = get_filtered_candidate_nodes(store_, desc, f.cond))
                        return apply_filter(node_rows(*ids, desc, 0), f.cond, limit);
                }
                if (std::optional<EndpointSplit> split = move_endpoint_conditions(f)) {
                    if (!split->residual) return run_path_pattern(split->pattern, limit);
                    return apply_filter(run_path_pattern(split->pattern, 0), *split->residual, limit);
                }
                return apply_filter(run_path_pattern(*f.pattern, 0), f.cond, limit);
            }
            case P::Kind::Repeat: return run_repeat(pattern.as<P::Repeat>(), limit);
            case P::Kind::Questioned: return run_questioned(*pattern.as<P::Questioned>().pattern, limit);
            case P::Kind::Join: return run_join(pattern, limit);
            case P::Kind::Selected: return run_selected(pattern, limit);
            case P::Kind::Named: return run_named(pattern.as<P::Named>(), limit);
        }
        support::internal_error("run_path_pattern reached with an unknown pattern variant");
    }

    // The rows of one edge pattern scanned alone (no limit). A directed scan
    // polls the budget before each candidate and returns what it has once it
    // expires. An undirected edge gives two rows, one per orientation, so a
    // self-loop gives two equal rows.
    IntermediateResult run_edge_pattern(const syntax::PathPattern& pattern) {
        const syntax::Descriptor* desc = pattern.is_edge() ? desc_of(*pattern.element_desc()) : nullptr;
        switch (pattern.kind()) {
            case P::Kind::EdgeRight: return directed_scan(desc, true);
            case P::Kind::EdgeLeft: return directed_scan(desc, false);
            case P::Kind::EdgeUndirected: return undirected_scan(desc);
            case P::Kind::EdgeAnyDirection:
                return union_of(union_of(directed_scan(desc, true), directed_scan(desc, false)),
                                undirected_scan(desc));
            default: support::internal_error("run_edge_pattern reached with a pattern that is not an edge pattern");
        }
    }

    // Each row whose path ends at a node that the descriptor accepts and
    // whose variable binding agrees, with that binding added.
    IntermediateResult concat_with_node(const IntermediateResult& rows, const syntax::Descriptor* desc,
                                        std::size_t limit) {
        IntermediateResult out;
        step_node(rows, desc, collect_into(out, limit));
        return out;
    }

    // Each row extended by every directed edge leaving (`forward`) or
    // entering its last node that the descriptor accepts, in adjacency order.
    IntermediateResult concat_with_directed_edge(const IntermediateResult& rows, const syntax::Descriptor* desc,
                                                 bool forward, std::size_t limit) {
        IntermediateResult out;
        step_directed(rows, desc, forward, collect_into(out, limit));
        return out;
    }

    // Each row extended by every undirected edge of its last node that the
    // descriptor accepts. A self-loop extends a row once, however often the
    // store lists it in the node's adjacency.
    IntermediateResult concat_with_undirected_edge(const IntermediateResult& rows, const syntax::Descriptor* desc,
                                                   std::size_t limit) {
        IntermediateResult out;
        step_undirected(rows, desc, collect_into(out, limit));
        return out;
    }

    // The step of the edge pattern under a Filter, without limit, followed by
    // the condition, which sees the left rows' bindings too. Absent unless
    // `inner` is an edge pattern.
    std::optional<IntermediateResult> try_concat_with_filtered_edge(const IntermediateResult& rows,
                                                                    const syntax::PathPattern& inner,
                                                                    const syntax::Expr& cond, std::size_t limit) {
        if (!inner.is_edge()) return std::nullopt;
        return apply_filter(step_edge(rows, inner, 0), cond, limit);
    }

    // The rows for which `cond` evaluates to true, in order, at most `limit`.
    IntermediateResult apply_filter(IntermediateResult rows, const syntax::Expr& cond, std::size_t limit) {
        IntermediateResult out;
        for (ResultRow& row : rows) {
            if (!is_true(hooks_.run_expr(cond, row.assignment))) continue;
            out.push_back(std::move(row));
            if (reached(out, limit)) break;
        }
        return out;
    }

    // The zero-iteration rows of a repetition of `inner`: every live node as
    // a one-node path, with every variable of `inner` bound to an empty list.
    IntermediateResult run_repetition_pattern(const syntax::PathPattern& inner) {
        Assignment empty_lists;
        empty_lists.fill_empty_list(sorted_ids(inner.freevars()));
        IntermediateResult out;
        for (const std::uint32_t n : store_.nodes()) out.emplace_back(one_node_path(n), empty_lists);
        return out;
    }

    // A Join of two patterns: offered to the join engine, else both sides
    // matched on their own and joined on the names both rows bind (paths side
    // by side), or their product when they share none.
    IntermediateResult run_join(const syntax::PathPattern& pattern, std::size_t limit) {
        if (std::optional<IntermediateResult> rows = hooks_.try_join_engine(pattern, limit))
            return keep_filter_conditions(std::move(*rows), pattern, limit);
        const BinarySides sides = binary_sides(pattern);
        KELVRA_CHECK(sides.left != nullptr, "run_join needs a binary pattern");
        const IntermediateResult left = run_path_pattern(*sides.left, 0);
        if constexpr (requires { hooks_.try_pinned_shortest_bfs(*sides.right, left); }) {
            if (std::optional<IntermediateResult> pinned = hooks_.try_pinned_shortest_bfs(*sides.right, left))
                return natural_join(left, *pinned, limit);
        }
        const IntermediateResult right = run_path_pattern(*sides.right, 0);
        return natural_join(left, right, limit);
    }

    // The rows `run_path_pattern(pattern, limit)` gives, in its order, each
    // handed to `emit` (`bool(ResultRow&&)`) as it is made, until `emit`
    // answers false or `limit` rows (0: no limit) were handed over; answers
    // whether either happened. The last step of a concatenation, filters and
    // named paths pass their rows on one at a time; other variants make
    // their rows first (a union names its variables after both branches ran,
    // and the names keep that order).
    template <class Emit>
    bool stream_path_pattern(const syntax::PathPattern& pattern, std::size_t limit, Emit&& emit) {
        if (limit == 0) return stream_rows(pattern, 0, RowEmit(emit));
        std::size_t given = 0;
        auto counted = [&](ResultRow&& row) { return emit(std::move(row)) && ++given < limit; };
        return stream_rows(pattern, limit, RowEmit(counted));
    }

private:
    using Positions = std::vector<std::uint32_t>;

    // A borrowed `bool(ResultRow&&)` callable, so that the nested streams of
    // one pattern share one instantiation.
    class RowEmit {
    public:
        template <class F>
        explicit RowEmit(F& f) noexcept
            : target_(&f), call_([](void* t, ResultRow&& row) { return (*static_cast<F*>(t))(std::move(row)); }) {}
        bool operator()(ResultRow&& row) const { return call_(target_, std::move(row)); }

    private:
        void* target_;
        bool (*call_)(void*, ResultRow&&);
    };

    // `stream_path_pattern` where `limit` only shortens the work: the caller
    // stops at the limit.
    bool stream_rows(const syntax::PathPattern& pattern, std::size_t limit, RowEmit emit) {
        switch (pattern.kind()) {
            case P::Kind::Concat: return stream_concat(pattern, limit, emit);
            case P::Kind::Filter: {
                const auto& f = pattern.as<P::Filter>();
                if (f.pattern->kind() == P::Kind::Node || move_endpoint_conditions(f)) break;
                auto kept = [&](ResultRow&& row) {
                    return !is_true(hooks_.run_expr(f.cond, row.assignment)) || emit(std::move(row));
                };
                return stream_rows(*f.pattern, 0, RowEmit(kept));
            }
            case P::Kind::Named: {
                // Interned after the inner pattern's names, as `run_named` does.
                const auto& named = pattern.as<P::Named>();
                std::optional<VarId> var;
                auto bound = [&](ResultRow&& row) {
                    if (!var) var = vars_.intern(named.var);
                    row.assignment.extend(*var, model::PathValue::path(model::PathValue::to_vec(row.path().elements)));
                    return emit(std::move(row));
                };
                const bool stopped = stream_rows(*named.pattern, limit, RowEmit(bound));
                if (!var) vars_.intern(named.var);
                return stopped;
            }
            default: break;
        }
        return emit_all(run_path_pattern(pattern, limit), emit);
    }

    template <class Emit>
    static bool emit_all(IntermediateResult rows, Emit&& emit) {
        for (ResultRow& row : rows) {
            if (!emit(std::move(row))) return true;
        }
        return false;
    }

    // `run_concat` with the rows of its last step passed on as they come.
    bool stream_concat(const syntax::PathPattern& pattern, std::size_t limit, RowEmit emit) {
        if (std::optional<IntermediateResult> rows = hooks_.try_join_engine(pattern, limit))
            return emit_all(keep_filter_conditions(std::move(*rows), pattern, limit), emit);
        const auto& concat = pattern.as<P::Concat>();
        const syntax::PathPattern& right = *concat.right;
        const bool node = right.kind() == P::Kind::Node;
        const bool filtered_edge = right.kind() == P::Kind::Filter && right.as<P::Filter>().pattern->is_edge();
        if (!node && !right.is_edge() && !filtered_edge) return emit_all(run_concat_declined(pattern, limit), emit);
        const IntermediateResult left = run_path_pattern(*concat.left, 0);
        if (node) return step_node(left, desc_of(right.as<P::Node>().desc), emit);
        if (right.is_edge()) return step_edge_into(left, right, emit);
        const auto& f = right.as<P::Filter>();
        return step_edge_into(left, *f.pattern, [&](ResultRow&& row) {
            return !is_true(hooks_.run_expr(f.cond, row.assignment)) || emit(std::move(row));
        });
    }


    static bool reached(const IntermediateResult& rows, std::size_t limit) noexcept {
        return limit != 0 && rows.size() >= limit;
    }
    static void cut(IntermediateResult& rows, std::size_t limit) {
        if (limit != 0 && rows.size() > limit) rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(limit), rows.end());
    }
    // What is left of `limit` after `have` rows: 0 stays "no limit".
    static std::size_t remaining(std::size_t limit, std::size_t have) noexcept { return limit == 0 ? 0 : limit - have; }

    static model::Path one_node_path(std::uint32_t n) {
        model::Path path;
        path.elements.push_back(model::PathValue::node(n));
        return path;
    }
    static model::Path three_path(std::uint32_t a, model::PathValue edge, std::uint32_t b) {
        model::Path path;
        path.elements.reserve(3);
        path.elements.push_back(model::PathValue::node(a));
        path.elements.push_back(std::move(edge));
        path.elements.push_back(model::PathValue::node(b));
        return path;
    }
    static std::optional<std::uint32_t> last_node(const ResultRow& row) {
        if (row.paths.empty()) return std::nullopt;
        const auto& elems = row.paths.back().elements;
        if (elems.empty() || !elems.back().is_node()) return std::nullopt;
        return elems.back().id();
    }
    // Whether binding `var` to `value` agrees with the assignment.
    static bool fits(const Assignment& a, std::optional<VarId> var, const model::PathValue& value) {
        if (!var) return true;
        const model::PathValue* bound = a.get(*var);
        return bound == nullptr || *bound == value;
    }
    static Assignment with_binding(const Assignment& a, std::optional<VarId> var, const model::PathValue& value) {
        Assignment out = a;
        if (var) out.extend(*var, value);
        return out;
    }

    std::optional<VarId> var_of(const syntax::Descriptor* desc) {
        if (desc == nullptr || !desc->var) return std::nullopt;
        return vars_.intern(*desc->var);
    }
    std::vector<VarId> sorted_ids(const syntax::NameSet& names) {
        std::vector<VarId> ids;
        ids.reserve(names.size());
        for (const std::string& name : names) ids.push_back(vars_.intern(name));
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    IntermediateResult node_scan(const syntax::Descriptor* desc, std::size_t limit) {
        return node_rows(get_candidate_nodes(store_, desc), desc, limit);
    }

    // A one-node row for every candidate that the descriptor accepts, in order.
    IntermediateResult node_rows(const model::IdList& candidates, const syntax::Descriptor* desc, std::size_t limit) {
        IntermediateResult out;
        const std::optional<VarId> var = var_of(desc);
        for (const std::uint32_t n : candidates) {
            if (!filter_node(store_, n, desc)) continue;
            out.emplace_back(one_node_path(n), Assignment::from_optional(var, model::PathValue::node(n)));
            if (reached(out, limit)) break;
        }
        return out;
    }

    IntermediateResult directed_scan(const syntax::Descriptor* desc, bool right) {
        IntermediateResult out;
        const std::optional<VarId> var = var_of(desc);
        for (const std::uint32_t e : get_candidate_directed_edges(store_, desc)) {
            if (hooks_.budget_expired()) break;
            if (!filter_edge(store_, e, desc)) continue;
            const std::uint32_t s = store_.src(e);
            const std::uint32_t t = store_.tgt(e);
            const model::PathValue edge = model::PathValue::directed_edge(e);
            out.emplace_back(right ? three_path(s, edge, t) : three_path(t, edge, s),
                             Assignment::from_optional(var, edge));
        }
        return out;
    }

    IntermediateResult undirected_scan(const syntax::Descriptor* desc) {
        IntermediateResult out;
        const std::optional<VarId> var = var_of(desc);
        for (const std::uint32_t e : get_candidate_undirected_edges(store_, desc)) {
            if (!filter_edge(store_, e, desc)) continue;
            const std::uint32_t s = store_.src(e);
            const std::uint32_t t = store_.tgt(e);
            const model::PathValue edge = model::PathValue::undirected_edge(e);
            out.emplace_back(three_path(s, edge, t), Assignment::from_optional(var, edge));
            out.emplace_back(three_path(t, edge, s), Assignment::from_optional(var, edge));
        }
        return out;
    }

    // An emitter that appends to `out` and asks for more until it holds
    // `limit` rows (0: no limit).
    static auto collect_into(IntermediateResult& out, std::size_t limit) {
        return [&out, limit](ResultRow&& row) {
            out.push_back(std::move(row));
            return !reached(out, limit);
        };
    }

    // The steps below hand each row they build to `emit` (`bool(ResultRow&&)`)
    // and end as soon as it answers false; they answer whether it did.

    // Each row whose path ends at a node that the descriptor accepts and
    // whose variable binding agrees, with that binding added.
    template <class Emit>
    bool step_node(const IntermediateResult& rows, const syntax::Descriptor* desc, Emit&& emit) {
        const std::optional<VarId> var = var_of(desc);
        for (const ResultRow& row : rows) {
            const std::optional<std::uint32_t> n = last_node(row);
            if (!n || !filter_node(store_, *n, desc)) continue;
            const model::PathValue binding = model::PathValue::node(*n);
            if (!fits(row.assignment, var, binding)) continue;
            if (!emit(row.with_same_paths(with_binding(row.assignment, var, binding)))) return true;
        }
        return false;
    }

    template <class Emit>
    bool step_directed(const IntermediateResult& rows, const syntax::Descriptor* desc, bool forward, Emit&& emit) {
        const std::optional<VarId> var = var_of(desc);
        for (const ResultRow& row : rows) {
            const std::optional<std::uint32_t> n = last_node(row);
            if (!n) continue;
            for (const std::uint32_t e : forward ? store_.outgoing_edges(*n) : store_.incoming_edges(*n)) {
                if (!filter_edge(store_, e, desc)) continue;
                const model::PathValue edge = model::PathValue::directed_edge(e);
                if (!fits(row.assignment, var, edge)) continue;
                const std::uint32_t m = forward ? store_.tgt(e) : store_.src(e);
                if (!emit(step_row(row, *n, edge, m, var))) return true;
            }
        }
        return false;
    }

    template <class Emit>
    bool step_undirected(const IntermediateResult& rows, const syntax::Descriptor* desc, Emit&& emit) {
        const std::optional<VarId> var = var_of(desc);
        for (const ResultRow& row : rows) {
            const std::optional<std::uint32_t> n = last_node(row);
            if (!n) continue;
            const model::IdList edges = store_.undirected_edges_of(*n);
            for (std::size_t i = 0; i < edges.size(); ++i) {
                const std::uint32_t e = edges[i];
                const std::uint32_t s = store_.src(e);
                const std::uint32_t t = store_.tgt(e);
                // A stored self-loop may be listed twice in its node's
                // adjacency; it is one step.
                if (s == t && std::find(edges.begin(), edges.begin() + static_cast<std::ptrdiff_t>(i), e) !=
                                  edges.begin() + static_cast<std::ptrdiff_t>(i))
                    continue;
                if (!filter_edge(store_, e, desc)) continue;
                const model::PathValue edge = model::PathValue::undirected_edge(e);
                if (!fits(row.assignment, var, edge)) continue;
                if (!emit(step_row(row, *n, edge, s == *n ? t : s, var))) return true;
            }
        }
        return false;
    }

    static ResultRow step_row(const ResultRow& row, std::uint32_t n, const model::PathValue& edge, std::uint32_t m,
                              std::optional<VarId> var) {
        const model::PathValue segment[3] = {model::PathValue::node(n), edge, model::PathValue::node(m)};
        return row.extend_path(std::span<const model::PathValue>(segment), with_binding(row.assignment, var, edge));
    }

    // One edge step of any edge variant; any direction is forward, then
    // backward, then undirected.
    template <class Emit>
    bool step_edge_into(const IntermediateResult& rows, const syntax::PathPattern& edge, Emit&& emit) {
        const syntax::Descriptor* desc = desc_of(*edge.element_desc());
        switch (edge.kind()) {
            case P::Kind::EdgeRight: return step_directed(rows, desc, true, emit);
            case P::Kind::EdgeLeft: return step_directed(rows, desc, false, emit);
            case P::Kind::EdgeUndirected: return step_undirected(rows, desc, emit);
            case P::Kind::EdgeAnyDirection:
                return step_directed(rows, desc, true, emit) || step_directed(rows, desc, false, emit) ||
                       step_undirected(rows, desc, emit);
            default: support::internal_error("an edge step reached with a pattern that is not an edge pattern");
        }
    }

    // The same, at most `limit` rows.
    IntermediateResult step_edge(const IntermediateResult& rows, const syntax::PathPattern& edge, std::size_t limit) {
        IntermediateResult out;
        step_edge_into(rows, edge, collect_into(out, limit));
        return out;
    }

    // The rows of an offered pattern for which every Filter condition inside
    // it is true.
    IntermediateResult keep_filter_conditions(IntermediateResult rows, const syntax::PathPattern& pattern,
                                              std::size_t limit) {
        std::vector<const syntax::Expr*> conds;
        for_each_filter_condition(pattern, [&](const syntax::Expr& cond) { conds.push_back(&cond); });
        if (conds.empty()) {
            cut(rows, limit);
            return rows;
        }
        IntermediateResult out;
        for (ResultRow& row : rows) {
            const bool keep = std::all_of(conds.begin(), conds.end(), [&](const syntax::Expr* cond) {
                return is_true(hooks_.run_expr(*cond, row.assignment));
            });
            if (!keep) continue;
            out.push_back(std::move(row));
            if (reached(out, limit)) break;
        }
        return out;
    }

    IntermediateResult run_concat(const syntax::PathPattern& pattern, std::size_t limit) {
        if (std::optional<IntermediateResult> rows = hooks_.try_join_engine(pattern, limit))
            return keep_filter_conditions(std::move(*rows), pattern, limit);
        return run_concat_declined(pattern, limit);
    }

    // A concatenation the join engine declined, by the matcher's own steps.
    IntermediateResult run_concat_declined(const syntax::PathPattern& pattern, std::size_t limit) {
        const auto& concat = pattern.as<P::Concat>();
        const IntermediateResult left = run_path_pattern(*concat.left, 0);
        const syntax::PathPattern& right = *concat.right;
        switch (right.kind()) {
            case P::Kind::Node: return concat_with_node(left, desc_of(right.as<P::Node>().desc), limit);
            case P::Kind::EdgeRight:
            case P::Kind::EdgeLeft:
            case P::Kind::EdgeUndirected:
            case P::Kind::EdgeAnyDirection: return step_edge(left, right, limit);
            case P::Kind::Filter: {
                const auto& f = right.as<P::Filter>();
                if (auto rows = try_concat_with_filtered_edge(left, *f.pattern, f.cond, limit)) return *std::move(rows);
                break;
            }
            case P::Kind::Repeat: {
                const auto& rep = right.as<P::Repeat>();
                if (auto rows = hooks_.try_concat_with_edge_repetition(left, *rep.pattern, rep.lb, rep.ub, limit))
                    return *std::move(rows);
                if (!rep.ub && context_.kind == PathSearchContext::Kind::Shortest) {
                    // The search runs only from the left rows' end nodes: the
                    // rows it leaves out start elsewhere and would join none.
                    NodeSet ends;
                    for (const ResultRow& row : left)
                        if (const std::optional<std::uint32_t> n = last_node(row)) ends.insert(*n);
                    return hash_join(left,
                                     hooks_.run_repetition_shortest(*rep.pattern, rep.lb,
                                                                    static_cast<std::size_t>(context_.count),
                                                                    context_.flag == 1, 0, &ends),
                                     limit);
                }
                break;
            }
            default: break;
        }
        return hash_join(left, run_path_pattern(right, 0), limit);
    }

    IntermediateResult run_union(const syntax::PathPattern& pattern, std::size_t limit) {
        const auto& u = pattern.as<P::Union>();
        IntermediateResult rows = run_path_pattern(*u.left, limit);
        if (!reached(rows, limit)) rows = union_of(std::move(rows), run_path_pattern(*u.right, remaining(limit, rows.size())));
        cut(rows, limit);
        const std::vector<VarId> vars = sorted_ids(pattern.freevars());
        for (ResultRow& row : rows) row.assignment.fill_nones(vars);
        return rows;
    }

    IntermediateResult run_questioned(const syntax::PathPattern& inner, std::size_t limit) {
        IntermediateResult rows;
        for (const std::uint32_t n : store_.nodes()) {
            if (reached(rows, limit)) break;
            rows.emplace_back(one_node_path(n), Assignment());
        }
        if (!reached(rows, limit)) rows = union_of(std::move(rows), run_path_pattern(inner, remaining(limit, rows.size())));
        cut(rows, limit);
        return rows;
    }

    IntermediateResult run_repeat(const P::Repeat& rep, std::size_t limit) {
        if (!rep.ub) return run_unbounded(*rep.pattern, rep.lb, limit);
        return run_bounded(*rep.pattern, rep.lb, *rep.ub, limit);
    }

    // An unbounded repetition is finite only under the prefix that encloses it.
    IntermediateResult run_unbounded(const syntax::PathPattern& inner, std::size_t lb, std::size_t limit) {
        switch (context_.kind) {
            case PathSearchContext::Kind::Shortest:
                return hooks_.run_repetition_shortest(inner, lb, static_cast<std::size_t>(context_.count),
                                                      context_.flag == 1, limit, nullptr);
            case PathSearchContext::Kind::Restricted:
                return hooks_.run_repetition_unbounded_mode(inner, lb, static_cast<syntax::PathMode>(context_.flag),
                                                            limit);
            case PathSearchContext::Kind::Plain: break;
        }
        support::internal_error(
            "unbounded repetition reached the runtime without a finite-making prefix; this must be rejected by "
            "check_unbounded_repetition");
    }

    // Levels 1 to ub of `inner`, each level the previous one extended by one
    // more iteration on its last node; the zero-iteration rows first when lb
    // is 0, then the rows of levels lb and above in level order.
    IntermediateResult run_bounded(const syntax::PathPattern& inner, std::size_t lb, std::size_t ub, std::size_t limit) {
        if (ub < lb) return {};
        IntermediateResult out;
        if (lb == 0) out = run_repetition_pattern(inner);
        if (ub == 0 || reached(out, limit)) {
            cut(out, limit);
            return out;
        }
        const IntermediateResult steps = to_group(run_path_pattern(inner, 0));
        if (steps.empty()) return out;
        support::HashMap<std::uint32_t, Positions> by_start;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const auto& elems = steps[i].path().elements;
            if (!elems.empty() && elems.front().is_node())
                by_start[elems.front().id()].push_back(static_cast<std::uint32_t>(i));
        }
        if (lb <= 1)
            for (const ResultRow& row : steps) {
                out.push_back(row);
                if (reached(out, limit)) return out;
            }
        IntermediateResult previous;
        const IntermediateResult* level_rows = &steps;
        for (std::size_t level = 2; level <= ub; ++level) {
            const bool last_level = level == ub;
            IntermediateResult next;
            bool stop = false;
            for (const ResultRow& row : *level_rows) {
                if (hooks_.budget_expired()) {
                    stop = true;
                    break;
                }
                const std::optional<std::uint32_t> n = last_node(row);
                if (!n) continue;
                const auto it = by_start.find(*n);
                if (it == by_start.end()) continue;
                for (const std::uint32_t pos : it->second) {
                    ResultRow extended = row.concat_group(steps[pos]);
                    if (level >= lb) {
                        if (last_level) {
                            out.push_back(std::move(extended));
                        } else {
                            out.push_back(extended);
                            next.push_back(std::move(extended));
                        }
                        if (reached(out, limit)) return out;
                    } else {
                        next.push_back(std::move(extended));
                    }
                }
            }
            if (stop || next.empty()) break;
            previous = std::move(next);
            level_rows = &previous;
        }
        return out;
    }

    IntermediateResult run_selected(const syntax::PathPattern& pattern, std::size_t limit) {
        const auto& sel = pattern.as<P::Selected>();
        using S = syntax::PathSearch::Kind;
        const bool shortest_one = (sel.prefix.search.kind == S::ShortestPaths || sel.prefix.search.kind == S::ShortestGroups) &&
                                  sel.prefix.search.count == 1;
        if (!settings_.shortest_bfs_disabled && sel.prefix.mode == syntax::PathMode::Walk && shortest_one)
            if (std::optional<IntermediateResult> rows = hooks_.try_shortest_bfs(pattern, limit)) return *std::move(rows);
        IntermediateResult rows;
        {
            const ContextScope scope(*this, PathSearchContext::from_prefix(sel.prefix));
            rows = run_path_pattern(*sel.pattern, 0);
        }
        rows = hooks_.apply_path_prefix(std::move(rows), sel.prefix);
        cut(rows, limit);
        return rows;
    }

    IntermediateResult run_named(const P::Named& named, std::size_t limit) {
        IntermediateResult rows = run_path_pattern(*named.pattern, limit);
        const VarId var = vars_.intern(named.var);
        for (ResultRow& row : rows)
            row.assignment.extend(var, model::PathValue::path(model::PathValue::to_vec(row.path().elements)));
        return rows;
    }

    // Sets the path search context for one inner evaluation and restores the
    // previous one when it ends, by exception too.
    class ContextScope {
    public:
        ContextScope(PathMatcher& m, PathSearchContext context) : m_(m), saved_(m.context_) { m.context_ = context; }
        ~ContextScope() { m_.context_ = saved_; }
        ContextScope(const ContextScope&) = delete;
        ContextScope& operator=(const ContextScope&) = delete;

    private:
        PathMatcher& m_;
        PathSearchContext saved_;
    };

    const G& store_;
    VarTable& vars_;
    H& hooks_;
    MatchSettings settings_;
    PathSearchContext context_;
};

}  // namespace kelvra::runtime::engine
