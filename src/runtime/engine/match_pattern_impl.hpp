// The bodies of `PathMatcher` (match_pattern.hpp). Included only by the
// sources that instantiate the matcher for a store and hooks type.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "runtime/engine/endpoint_conditions.hpp"
#include "runtime/engine/joins.hpp"
#include "runtime/engine/match_candidates.hpp"
#include "runtime/engine/match_element.hpp"
#include "runtime/engine/match_pattern.hpp"
#include "runtime/engine/match_utilities.hpp"
#include "runtime/engine/pattern_ops_impl.hpp"
#include "support/error.hpp"
#include "support/hash_map.hpp"
#include "support/interrupt.hpp"

namespace kelvra::runtime::engine {

// Runs the operator, then passes it the number of rows made through its `count` method;
// `run_path_pattern` below does not do this count step.
template <model::GraphAccess G, MatchHooks H>
IntermediateResult PathMatcher<G, H>::run(const Op& op, std::size_t limit) {
    IntermediateResult rows = op.execute(*this, limit);
    op.count(rows.size());
    return rows;
}

// Compiles a fresh operator tree on every call and runs it once. The tree is destroyed on return,
// and only the rows it produced are kept.
template <model::GraphAccess G, MatchHooks H>
IntermediateResult PathMatcher<G, H>::run_path_pattern(const syntax::PathPattern& pattern, std::size_t limit) {
    const OpPtr op = compile(pattern);
    return op->execute(*this, limit);
}

// Maps the four edge pattern kinds to a traversal direction. Any other kind is an internal error,
// so callers must pass an edge pattern.
template <model::GraphAccess G, MatchHooks H>
typename PathMatcher<G, H>::EdgeWay PathMatcher<G, H>::edge_way(const syntax::PathPattern& edge) {
    switch (edge.kind()) {
        case P::Kind::EdgeRight: return EdgeWay::Right;
        case P::Kind::EdgeLeft: return EdgeWay::Left;
        case P::Kind::EdgeUndirected: return EdgeWay::Undirected;
        case P::Kind::EdgeAnyDirection: return EdgeWay::Any;
        default: support::internal_error("an edge step reached with a pattern that is not an edge pattern");
    }
}

// Under `Any`, each directed edge is scanned twice, once read forward and once read backward, and
// every undirected edge is scanned as well. All of these scans are combined with `union_of`.
template <model::GraphAccess G, MatchHooks H>
IntermediateResult PathMatcher<G, H>::edge_scan(const syntax::Descriptor* desc, EdgeWay way) {
    switch (way) {
        case EdgeWay::Right: return directed_scan(desc, true);
        case EdgeWay::Left: return directed_scan(desc, false);
        case EdgeWay::Undirected: return undirected_scan(desc);
        case EdgeWay::Any:
            return union_of(union_of(directed_scan(desc, true), directed_scan(desc, false)), undirected_scan(desc));
    }
    support::internal_error("an edge scan reached with an unknown direction");
}

// Scans every candidate edge with no row limit, giving one three-element path per traversal.
template <model::GraphAccess G, MatchHooks H>
IntermediateResult PathMatcher<G, H>::run_edge_pattern(const syntax::PathPattern& pattern) {
    if (!pattern.is_edge())
        support::internal_error("run_edge_pattern reached with a pattern that is not an edge pattern");
    return edge_scan(desc_of(*pattern.element_desc()), edge_way(pattern));
}

// Checks the last node of each row against the node descriptor without lengthening the path.
// Collection stops once `limit` rows are gathered.
template <model::GraphAccess G, MatchHooks H>
IntermediateResult PathMatcher<G, H>::concat_with_node(const IntermediateResult& rows, const syntax::Descriptor* desc,
                                    std::size_t limit) {
    IntermediateResult out;
    step_node(rows, desc, collect_into(out, limit));
    return out;
}

// `forward` follows outgoing edges to their targets, and `false` follows incoming edges to their
// sources. Output stops at `limit`.
template <model::GraphAccess G, MatchHooks H>
IntermediateResult PathMatcher<G, H>::concat_with_directed_edge(const IntermediateResult& rows, const syntax::Descriptor* desc,
                                             bool forward, std::size_t limit) {
    IntermediateResult out;
    step_directed(rows, desc, forward, collect_into(out, limit));
    return out;
}

// Steps each row across its end node's undirected edges, stopping at `limit` rows.
template <model::GraphAccess G, MatchHooks H>
IntermediateResult PathMatcher<G, H>::concat_with_undirected_edge(const IntermediateResult& rows, const syntax::Descriptor* desc,
                                               std::size_t limit) {
    IntermediateResult out;
    step_undirected(rows, desc, collect_into(out, limit));
    return out;
}

// Declines a non-edge inner pattern, so the caller falls back to another route. The edge step runs
// with no limit, because the condition may drop rows. If `limit` were applied first, a limit of 5
// could keep 5 steps that all fail `cond` and return nothing, even though later steps pass.
template <model::GraphAccess G, MatchHooks H>
std::optional<IntermediateResult> PathMatcher<G, H>::try_concat_with_filtered_edge(const IntermediateResult& rows,
                                                                const syntax::PathPattern& inner,
                                                                const syntax::Expr& cond, std::size_t limit) {
    if (!inner.is_edge()) return std::nullopt;
    return apply_filter(step_edge(rows, desc_of(*inner.element_desc()), edge_way(inner), 0), cond, limit);
}

// Keeps, in their order, the rows whose condition evaluates to true, and moves them rather than
// copying. The interrupt is polled once per row, because `run_expr` can be costly.
template <model::GraphAccess G, MatchHooks H>
IntermediateResult PathMatcher<G, H>::apply_filter(IntermediateResult rows, const syntax::Expr& cond, std::size_t limit) {
    IntermediateResult out;
    for (ResultRow& row : rows) {
        support::poll_interrupt();
        if (!is_true(hooks_.run_expr(cond, row.assignment))) continue;
        out.push_back(std::move(row));
        if (reached(out, limit)) break;
    }
    return out;
}

// Builds the zero-iteration case of a repetition: one single-node path for each node in the store.
// Each free variable of the inner pattern is bound to an empty list, so later steps see those
// group variables as present but empty.
template <model::GraphAccess G, MatchHooks H>
IntermediateResult PathMatcher<G, H>::run_repetition_pattern(const syntax::PathPattern& inner) {
    Assignment empty_lists;
    empty_lists.fill_empty_list(sorted_ids(inner.freevars()));
    IntermediateResult out;
    for (const std::uint32_t n : store_.nodes()) out.emplace_back(one_node_path(n), empty_lists);
    return out;
}

// Only checks that the pattern is a Join, then compiles and runs it like any other pattern.
template <model::GraphAccess G, MatchHooks H>
IntermediateResult PathMatcher<G, H>::run_join(const syntax::PathPattern& pattern, std::size_t limit) {
    KELVRA_CHECK(pattern.kind() == P::Kind::Join, "run_join needs a binary pattern");
    return run_path_pattern(pattern, limit);
}

// Returns whatever the operator's own streaming reports about stopping.
template <model::GraphAccess G, MatchHooks H>
bool PathMatcher<G, H>::stream_op(const Op& op, std::size_t limit, RowEmit emit) {
    return op.stream(*this, limit, emit);
}

// Compiles a tree only for this stream; the tree lives until streaming finishes.
template <model::GraphAccess G, MatchHooks H>
bool PathMatcher<G, H>::stream_pattern(const syntax::PathPattern& pattern, std::size_t limit, RowEmit emit) {
    const OpPtr op = compile(pattern);
    return op->stream(*this, limit, emit);
}

// Returns true as soon as `emit` refuses a row, and false once every row has been handed over.
// This follows the stop convention of the step functions below.
template <model::GraphAccess G, MatchHooks H>
template <class Emit>
bool PathMatcher<G, H>::emit_all(IntermediateResult rows, Emit&& emit) {
    for (ResultRow& row : rows) {
        if (!emit(std::move(row))) return true;
    }
    return false;
}

// A limit of 0 means no cut. Otherwise rows past the first `limit` are erased. For example, 7 rows
// with a limit of 5 leave rows 0 to 4.
template <model::GraphAccess G, MatchHooks H>
void PathMatcher<G, H>::cut(IntermediateResult& rows, std::size_t limit) {
    if (limit != 0 && rows.size() > limit) rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(limit), rows.end());
}

// Builds a path holding a single node and no edge.
template <model::GraphAccess G, MatchHooks H>
model::Path PathMatcher<G, H>::one_node_path(std::uint32_t n) {
    model::Path path;
    path.elements.push_back(model::PathValue::node(n));
    return path;
}

// Builds the path node `a`, edge, node `b`. The caller decides which endpoint comes first.
template <model::GraphAccess G, MatchHooks H>
model::Path PathMatcher<G, H>::three_path(std::uint32_t a, model::PathValue edge, std::uint32_t b) {
    model::Path path;
    path.elements.reserve(3);
    path.elements.push_back(model::PathValue::node(a));
    path.elements.push_back(std::move(edge));
    path.elements.push_back(model::PathValue::node(b));
    return path;
}

// Reads the node that ends the row's last path. Gives nothing when the row has no paths, when the
// last path is empty, or when that path ends in a non-node. Callers skip such rows.
template <model::GraphAccess G, MatchHooks H>
std::optional<std::uint32_t> PathMatcher<G, H>::last_node(const ResultRow& row) {
    if (row.paths.empty()) return std::nullopt;
    const auto& elems = row.paths.back().elements;
    if (elems.empty() || !elems.back().is_node()) return std::nullopt;
    return elems.back().id();
}

// A descriptor with no variable, or a variable not yet bound, accepts any value. A bound variable
// accepts only an equal value. This is how a name used twice, as in `(a)-[]->(a)`, forces the
// second occurrence onto the same element.
template <model::GraphAccess G, MatchHooks H>
bool PathMatcher<G, H>::fits(const Assignment& a, std::optional<VarId> var, const model::PathValue& value) {
    if (!var) return true;
    const model::PathValue* bound = a.get(*var);
    return bound == nullptr || *bound == value;
}

// Works on a copy, so the input row's assignment stays unchanged for its other extensions.
template <model::GraphAccess G, MatchHooks H>
Assignment PathMatcher<G, H>::with_binding(const Assignment& a, std::optional<VarId> var, const model::PathValue& value) {
    Assignment out = a;
    if (var) out.extend(*var, value);
    return out;
}

// Gives nothing for a missing descriptor or one without a variable. Otherwise it interns the name,
// so equal names map to the same `VarId`.
template <model::GraphAccess G, MatchHooks H>
std::optional<VarId> PathMatcher<G, H>::var_of(const syntax::Descriptor* desc) {
    if (desc == nullptr || !desc->var) return std::nullopt;
    return vars_.intern(*desc->var);
}

// Interns each name and sorts the ids, so the order does not depend on how the name set iterates.
template <model::GraphAccess G, MatchHooks H>
std::vector<VarId> PathMatcher<G, H>::sorted_ids(const syntax::NameSet& names) {
    std::vector<VarId> ids;
    ids.reserve(names.size());
    for (const std::string& name : names) ids.push_back(vars_.intern(name));
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Candidates come from `get_candidate_nodes` and are then checked node by node against the
// descriptor in `node_rows`.
template <model::GraphAccess G, MatchHooks H>
IntermediateResult PathMatcher<G, H>::node_scan(const syntax::Descriptor* desc, std::size_t limit) {
    return node_rows(get_candidate_nodes(store_, desc), desc, limit);
}

// Each row is a one-node path whose assignment binds the descriptor's variable, if it has one, to
// that node. The limit is checked after each push, so no more than `limit` rows are built.
template <model::GraphAccess G, MatchHooks H>
IntermediateResult PathMatcher<G, H>::node_rows(const CandidateNodes& candidates, const syntax::Descriptor* desc, std::size_t limit) {
    IntermediateResult out;
    const std::optional<VarId> var = var_of(desc);
    for (const std::uint32_t n : candidates) {
        if (!filter_node(store_, n, desc)) continue;
        out.emplace_back(one_node_path(n), Assignment::from_optional(var, model::PathValue::node(n)));
        if (reached(out, limit)) break;
    }
    return out;
}

// Applies the descriptor test before the condition, so `run_expr` is called only for nodes that
// pass it. Each kept row copies the probe as it stands.
template <model::GraphAccess G, MatchHooks H>
IntermediateResult PathMatcher<G, H>::filtered_node_rows(const CandidateNodes& candidates,
                                                         const syntax::Descriptor* desc, const syntax::Expr& cond,
                                                         std::size_t limit) {
    IntermediateResult out;
    const std::optional<VarId> var = var_of(desc);
    // The condition sees only the row's bindings, which for a one-node row
    // are this one binding: rebinding it in place allocates nothing.
    Assignment probe;
    for (const std::uint32_t n : candidates) {
        support::poll_interrupt();
        if (!filter_node(store_, n, desc)) continue;
        // Without a variable, the probe stays empty and the condition is evaluated against no
        // bindings.
        if (var) probe.extend(*var, model::PathValue::node(n));
        if (!is_true(hooks_.run_expr(cond, probe))) continue;
        out.emplace_back(one_node_path(n), probe);
        if (reached(out, limit)) break;
    }
    return out;
}

// `right` gives the path source, edge, target. Otherwise it gives target, edge, source, reading
// the edge against its direction. There is no row limit, but an expired budget ends the scan and
// returns the rows found so far.
template <model::GraphAccess G, MatchHooks H>
IntermediateResult PathMatcher<G, H>::directed_scan(const syntax::Descriptor* desc, bool right) {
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

// Each undirected edge gives two rows, one for each reading. For example, an edge `e` between 3
// and 7 gives (3, e, 7) and (7, e, 3), while a loop on 4 gives only (4, e, 4). This scan does not
// check the budget.
template <model::GraphAccess G, MatchHooks H>
IntermediateResult PathMatcher<G, H>::undirected_scan(const syntax::Descriptor* desc) {
    IntermediateResult out;
    const std::optional<VarId> var = var_of(desc);
    for (const std::uint32_t e : get_candidate_undirected_edges(store_, desc)) {
        if (!filter_edge(store_, e, desc)) continue;
        const std::uint32_t s = store_.src(e);
        const std::uint32_t t = store_.tgt(e);
        const model::PathValue edge = model::PathValue::undirected_edge(e);
        out.emplace_back(three_path(s, edge, t), Assignment::from_optional(var, edge));
        // A self-loop read the other way round is the same traversal.
        if (s != t) out.emplace_back(three_path(t, edge, s), Assignment::from_optional(var, edge));
    }
    return out;
}

// The returned sink holds `out` by reference, so `out` must outlive every use of the sink. The
// sink answers false once the limit is reached, which tells the step loops to stop.
template <model::GraphAccess G, MatchHooks H>
auto PathMatcher<G, H>::collect_into(IntermediateResult& out, std::size_t limit) {
    return [&out, limit](ResultRow&& row) {
        out.push_back(std::move(row));
        return !reached(out, limit);
    };
}

// Keeps rows whose last node passes the descriptor and agrees with any earlier binding of the
// variable. The paths stay unchanged and only the assignment grows. Returns true if `emit` stopped
// the walk.
template <model::GraphAccess G, MatchHooks H>
template <class Emit>
bool PathMatcher<G, H>::step_node(const IntermediateResult& rows, const syntax::Descriptor* desc, Emit&& emit) {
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

// Rows with no end node are skipped. Each edge that passes the descriptor and the binding check
// yields one extended row ending at the edge's far endpoint.
template <model::GraphAccess G, MatchHooks H>
template <class Emit>
bool PathMatcher<G, H>::step_directed(const IntermediateResult& rows, const syntax::Descriptor* desc, bool forward, Emit&& emit) {
    const std::optional<VarId> var = var_of(desc);
    for (const ResultRow& row : rows) {
        const std::optional<std::uint32_t> n = last_node(row);
        if (!n) continue;
        // Chooses between outgoing and incoming edges, which decides whether the step follows or
        // opposes the edge's direction.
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

// Copies the node's undirected edge list, then extends each row by one step across each listed
// edge to the edge's other endpoint.
template <model::GraphAccess G, MatchHooks H>
template <class Emit>
bool PathMatcher<G, H>::step_undirected(const IntermediateResult& rows, const syntax::Descriptor* desc, Emit&& emit) {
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
            // For a loop, `s`, `t` and `*n` are equal, so the step returns to the same node.
            if (!emit(step_row(row, *n, edge, s == *n ? t : s, var))) return true;
        }
    }
    return false;
}

// Hands `extend_path` the segment `n`, edge, `m`, together with an assignment that binds the
// edge's variable, if any, to `edge`.
template <model::GraphAccess G, MatchHooks H>
ResultRow PathMatcher<G, H>::step_row(const ResultRow& row, std::uint32_t n, const model::PathValue& edge, std::uint32_t m,
                          std::optional<VarId> var) {
    const model::PathValue segment[3] = {model::PathValue::node(n), edge, model::PathValue::node(m)};
    return row.extend_path(std::span<const model::PathValue>(segment), with_binding(row.assignment, var, edge));
}

// `Any` tries forward, then backward, then undirected. Because `||` short-circuits, once `emit`
// stops in one direction the remaining directions are not walked.
template <model::GraphAccess G, MatchHooks H>
template <class Emit>
bool PathMatcher<G, H>::step_edge_into(const IntermediateResult& rows, const syntax::Descriptor* desc, EdgeWay way,
                                       Emit&& emit) {
    switch (way) {
        case EdgeWay::Right: return step_directed(rows, desc, true, emit);
        case EdgeWay::Left: return step_directed(rows, desc, false, emit);
        case EdgeWay::Undirected: return step_undirected(rows, desc, emit);
        case EdgeWay::Any:
            return step_directed(rows, desc, true, emit) || step_directed(rows, desc, false, emit) ||
                   step_undirected(rows, desc, emit);
    }
    support::internal_error("an edge step reached with an unknown direction");
}

// Collects the stepped rows of `step_edge_into`, stopping at `limit`; a limit of 0 means no limit.
template <model::GraphAccess G, MatchHooks H>
IntermediateResult PathMatcher<G, H>::step_edge(const IntermediateResult& rows, const syntax::Descriptor* desc,
                                                EdgeWay way, std::size_t limit) {
    IntermediateResult out;
    step_edge_into(rows, desc, way, collect_into(out, limit));
    return out;
}

// Applies every filter condition found in `pattern` to rows made without them, keeping only rows
// on which all conditions are true. With no conditions, only the limit is applied.
template <model::GraphAccess G, MatchHooks H>
IntermediateResult PathMatcher<G, H>::keep_filter_conditions(IntermediateResult rows, const syntax::PathPattern& pattern,
                                          std::size_t limit) {
    std::vector<const syntax::Expr*> conds;
    for_each_filter_condition(pattern, [&](const syntax::Expr& cond) { conds.push_back(&cond); });
    if (conds.empty()) {
        cut(rows, limit);
        return rows;
    }
    IntermediateResult out;
    for (ResultRow& row : rows) {
        // `all_of` stops at the first condition that is not true, so later conditions are not
        // evaluated for that row.
        const bool keep = std::all_of(conds.begin(), conds.end(), [&](const syntax::Expr* cond) {
            return is_true(hooks_.run_expr(*cond, row.assignment));
        });
        if (!keep) continue;
        out.push_back(std::move(row));
        if (reached(out, limit)) break;
    }
    return out;
}

// Runs the left side first. The right side runs only if the limit was not reached, and then only
// under the part of the limit left after the left side's rows. The result is cut once more after
// `union_of`.
template <model::GraphAccess G, MatchHooks H>
IntermediateResult PathMatcher<G, H>::run_union(const Op& left, const Op& right, const syntax::NameSet& vars,
                                                std::size_t limit) {
    IntermediateResult rows = run(left, limit);
    if (!reached(rows, limit)) rows = union_of(std::move(rows), run(right, remaining(limit, rows.size())));
    cut(rows, limit);
    const std::vector<VarId> ids = sorted_ids(vars);
    // Every union variable is filled in on each row, so a variable that only one side binds
    // appears with a none value on the other side's rows.
    for (ResultRow& row : rows) row.assignment.fill_nones(ids);
    return rows;
}

// The zero-step rows come first, one single-node path per node with an empty assignment, and the
// inner pattern's rows follow under what remains of the limit.
template <model::GraphAccess G, MatchHooks H>
IntermediateResult PathMatcher<G, H>::run_questioned(const Op& inner, std::size_t limit) {
    IntermediateResult rows;
    for (const std::uint32_t n : store_.nodes()) {
        if (reached(rows, limit)) break;
        rows.emplace_back(one_node_path(n), Assignment());
    }
    if (!reached(rows, limit)) rows = union_of(std::move(rows), run(inner, remaining(limit, rows.size())));
    cut(rows, limit);
    return rows;
}

// An unbounded repetition becomes finite only through the enclosing prefix. Under `Shortest`, the
// hook receives k and groups-or-paths (`flag` 1 meaning groups), with no source set and no upper
// bound. Under `Restricted`, `flag` is read as the `PathMode`. The hooks run the inner pattern
// through `rows`.
template <model::GraphAccess G, MatchHooks H>
IntermediateResult PathMatcher<G, H>::run_unbounded(const Op& inner_op, std::size_t lb, std::size_t limit) {
    const syntax::PathPattern& inner = inner_op.pattern();
    const OpRun rows(*this, &inner_op);
    switch (context_.kind) {
        case PathSearchContext::Kind::Shortest:
            return hooks_.run_repetition_shortest(inner, rows.handle(), lb, static_cast<std::size_t>(context_.count),
                                                  context_.flag == 1, limit, nullptr, std::nullopt);
        case PathSearchContext::Kind::Restricted:
            return hooks_.run_repetition_unbounded_mode(inner, rows.handle(), lb,
                                                        static_cast<syntax::PathMode>(context_.flag), limit);
        case PathSearchContext::Kind::Plain: break;
    }
    support::internal_error(
        "unbounded repetition reached the runtime without a finite-making prefix; this must be rejected by "
        "check_unbounded_repetition");
}

// Returns nothing when `ub < lb`. When `lb` is 0 it begins with the zero-iteration rows. After
// that it grows paths one iteration per level up to `ub`, emitting each level from `lb` onward.
template <model::GraphAccess G, MatchHooks H>
IntermediateResult PathMatcher<G, H>::run_bounded(const Op& inner_op, std::size_t lb, std::size_t ub, std::size_t limit) {
    if (ub < lb) return {};
    const syntax::PathPattern& inner = inner_op.pattern();
    IntermediateResult out;
    if (lb == 0) out = run_repetition_pattern(inner);
    if (ub == 0 || reached(out, limit)) {
        cut(out, limit);
        return out;
    }
    // One-iteration rows are made in full, with no limit, because every later level extends rows
    // with them.
    const IntermediateResult steps = to_group(run(inner_op, 0));
    if (steps.empty()) return out;
    // Indexes the steps by their first node, so extending a row only looks at steps that begin
    // where the row ends.
    support::HashMap<std::uint32_t, Positions> by_start;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& elems = steps[i].path().elements;
        if (!elems.empty() && elems.front().is_node())
            by_start[elems.front().id()].push_back(static_cast<std::uint32_t>(i));
    }
    // Single-iteration rows count only when `lb` is 0 or 1.
    if (lb <= 1)
        for (const ResultRow& row : steps) {
            out.push_back(row);
            if (reached(out, limit)) return out;
        }
    // `level_rows` starts at the one-step rows and then points at `previous`, which holds the rows
    // built at the level before.
    IntermediateResult previous;
    const IntermediateResult* level_rows = &steps;
    // For example, with `lb` 2 and `ub` 3, level-2 rows are both emitted and carried forward, and
    // level-3 rows are only emitted. Because `ub` bounds the levels, cycles in the graph cannot
    // make this loop run forever.
    for (std::size_t level = 2; level <= ub; ++level) {
        const bool last_level = level == ub;
        IntermediateResult next;
        bool stop = false;
        for (const ResultRow& row : *level_rows) {
            // An expired budget ends the search, keeping only the rows emitted so far.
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
                // Rows below `lb` are carried forward without being emitted. At the last level
                // nothing is carried forward, so the row is moved instead of copied.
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
        // If a level adds no rows, no longer path can be built, so the loop ends before reaching
        // `ub`.
        if (stop || next.empty()) break;
        previous = std::move(next);
        level_rows = &previous;
    }
    return out;
}

}  // namespace kelvra::runtime::engine
