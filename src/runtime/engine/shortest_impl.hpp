// The bodies of shortest-path search (shortest.hpp). Included only by the
// sources that instantiate them for a `PathSearchHost`:
// driver/paths_instances.cpp for the runtime, and the tests for their fake
// host.
#pragma once

#include "runtime/engine/repetition_impl.hpp"
#include "runtime/engine/shortest.hpp"

namespace kelvra::runtime::engine {

// Best-first search over one-iteration steps. With lb 0 the zero-iteration rows come first,
// filtered to `sources`. Each step row then becomes a candidate of depth 1. A candidate's length
// is its parent's length plus the step's edge count. The heap pops the least (len, seq); a popped
// row that its admission accepts is grown by every step the index lists under its end node. Only
// rows of depth at least lb are returned, in admission order after the zero-iteration rows.
template <PathSearchHost H>
IntermediateResult run_repetition_shortest(H& host, const syntax::PathPattern& pattern, std::size_t lb,
                                           std::size_t k, bool groups, std::size_t limit,
                                           const NodeSet* sources, PatternRun inner,
                                           std::optional<std::size_t> ub) {
    IntermediateResult result;
    // No iteration count can satisfy an upper bound below the lower bound, so there are no rows.
    if (ub && *ub < lb) return result;
    if (lb == 0) result = run_repetition_pattern(host, pattern);
    if (sources) std::erase_if(result, [&](const ResultRow& row) { return !sources->contains(row.path().elements.front().id()); });
    // Stops early when the zero-iteration rows already reach the limit, or when ub 0 allows
    // nothing longer.
    if ((limit != 0 && result.size() >= limit) || (ub && *ub == 0)) return cut_rows(std::move(result), limit);
    const IntermediateResult steps = iteration_rows(pattern_rows(host, pattern, inner, 0));
    if (steps.empty()) return cut_rows(std::move(result), limit);
    StepIndex index;
    index_steps(index, steps, steps.size());

    // One admission per iteration class: the iteration count while it is
    // below lb, lb from there on (a single class when lb is 0 or 1).
    std::vector<ShortestAdmission> admissions;
    auto admission = [&](std::size_t depth) -> ShortestAdmission& {
        // Depths below lb map to their own class and deeper ones share the last. For lb 3, depths
        // 1, 2 and 3 map to 0, 1 and 2, and depth 5 also maps to 2. For lb 0 every depth maps to
        // 0. Depth 0 only occurs here with lb 0, because `result` is filled only in that case.
        const std::size_t cls = std::min(depth, lb) - std::min(lb, std::size_t{1});
        while (admissions.size() <= cls) admissions.emplace_back(groups, k);
        return admissions[cls];
    };
    for (const ResultRow& row : result) {
        const auto& el = row.path().elements;
        // Each zero-iteration row is recorded as an admitted (v, v, 0) path, so it counts toward k
        // for that node pair.
        if (!el.empty() && el.front().is_node()) admission(0).admit(el.front().id(), el.front().id(), 0);
    }

    // Per step: its edge count and end node, or no end when its path does not
    // run between two nodes (such a step ends every candidate it makes).
    struct StepInfo {
        std::uint64_t len;
        std::optional<std::uint32_t> start;
        std::optional<std::uint32_t> end;
    };
    std::vector<StepInfo> info;
    info.reserve(steps.size());
    for (const ResultRow& row : steps) {
        const auto& el = row.path().elements;
        // A step without a start node is never pushed, and one without an end node is rejected in
        // `push`.
        StepInfo i{path_edge_len(row.path()), std::nullopt, std::nullopt};
        if (!el.empty() && el.front().is_node()) i.start = el.front().id();
        if (!el.empty() && el.back().is_node()) i.end = el.back().id();
        info.push_back(i);
    }

    // A binary heap whose top is the least (len, seq).
    auto later = [](const ShortestEntry& a, const ShortestEntry& b) {
        // Ties in length pop in push order, which keeps the output order fixed for equal lengths.
        return a.len != b.len ? a.len > b.len : a.seq > b.seq;
    };
    std::vector<ShortestEntry> queue;
    std::uint64_t seq = 0;
    auto push = [&](std::uint32_t parent, std::uint32_t start, std::uint64_t base_len, std::uint32_t step,
                    std::size_t depth) {
        const StepInfo& s = info[step];
        const std::uint64_t len = base_len + s.len;
        const std::uint64_t at = seq++;
        // Pruning happens before queuing: the step has no end node, the depth exceeds ub, or the
        // admission is already closed for this pair and length.
        if (!s.end || (ub && depth > *ub) || admission(depth).closed(start, *s.end, len)) return;
        queue.push_back(ShortestEntry{len, at, depth, parent, step, start, *s.end});
        std::push_heap(queue.begin(), queue.end(), later);
    };
    for (std::uint32_t pos = 0; pos < steps.size(); ++pos) {
        if (info[pos].start && (!sources || sources->contains(*info[pos].start))) {
            // Seeds have no parent, base length 0 and depth 1, and only steps starting at a source
            // node are seeded.
            push(ShortestEntry::none, *info[pos].start, 0, pos, 1);
        } else {
            // Keeps `seq` advancing once per step position, as a pushed seed would.
            ++seq;  // a path not starting at a node is never admitted
        }
    }

    // The admitted rows in admission order, each with its depth and length.
    IntermediateResult admitted;
    std::vector<std::pair<std::size_t, std::uint64_t>> depth_len;
    std::size_t emitted = result.size();
    while (!queue.empty()) {
        // Polls for an interrupt once per popped candidate.
        support::poll_interrupt();
        // `emitted` counts only rows that will be returned, those at depth lb or more. Shallower
        // rows are still admitted so they can be extended.
        if (limit != 0 && emitted >= limit) break;
        std::pop_heap(queue.begin(), queue.end(), later);
        const ShortestEntry entry = queue.back();
        queue.pop_back();
        // Admission is decided at pop time, and pops come in nondecreasing length. So the first
        // rows admitted for a pair are its shortest.
        if (!admission(entry.depth).admit(entry.start, entry.end, entry.len)) continue;
        // Rows are built by extending the parent's admitted row. Parents are referenced by index
        // into `admitted`, which therefore only ever grows.
        admitted.push_back(entry.parent == ShortestEntry::none ? steps[entry.step]
                                                               : admitted[entry.parent].concat_group(steps[entry.step]));
        depth_len.emplace_back(entry.depth, entry.len);
        if (entry.depth >= lb) ++emitted;
        const auto self = static_cast<std::uint32_t>(admitted.size() - 1);
        if (const auto it = index.find(entry.end); it != index.end()) {
            // The extension keeps the path's original start, so the admission still keys on
            // (start, new end).
            for (std::uint32_t pos : it->second) push(self, entry.start, entry.len, pos, entry.depth + 1);
        }
    }
    // Rows below lb served only as prefixes, and they are dropped here.
    for (std::size_t i = 0; i < admitted.size(); ++i)
        if (depth_len[i].first >= lb) result.push_back(std::move(admitted[i]));
    return cut_rows(std::move(result), limit);
}

// Emits the shortest undirected closed walks at `v`. A self-loop gives length 1. Otherwise a walk
// out to a neighbour and back gives length 2. Under groups every loop, or every ordered edge pair
// to the same neighbour, is emitted; otherwise only the first. Returns true only when the sink
// refuses a row, and emits nothing when the endpoints' bindings for `v` cannot unify.
template <PathSearchHost H>
bool emit_undirected_self_cycles(H& host, std::uint32_t v, const syntax::Descriptor* desc,
                                 std::optional<std::size_t> ub, bool groups, const BfsEndpoint& a,
                                 const BfsEndpoint& b, BfsSink& sink) {
    const Assignment aa = a.assignment_for(v);
    const Assignment ab = b.assignment_for(v);
    if (!Assignment::can_unify(aa, ab)) return false;
    const Assignment assignment = Assignment::unify(aa, ab);
    std::vector<std::uint32_t> loops;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;  // (edge, other end)
    for_each_adjacent(host, v, EdgeDir::Undirected, false, desc, [&](std::uint32_t e, std::uint32_t m) {
        if (m == v) {
            loops.push_back(e);
        } else {
            pairs.emplace_back(e, m);
        }
    });
    using model::PathValue;
    ResultRow row;
    auto give = [&](std::initializer_list<PathValue> elements) {
        // True means the sink declined further rows.
        return !sink.offer(row, model::Path{elements}, Assignment(assignment));
    };
    // A self-loop is strictly shorter than any two-edge walk, so two-edge walks are never tried
    // once a loop exists.
    if (!loops.empty() && !(ub && *ub == 0)) {
        for (std::uint32_t e : loops) {
            if (give({PathValue::node(v), PathValue::undirected_edge(e), PathValue::node(v)})) return true;
            if (!groups) break;
        }
        return false;
    }
    // A two-edge walk needs ub of at least 2.
    if (pairs.empty() || (ub && *ub < 2)) return false;
    for (const auto& [there, u] : pairs) {
        for (const auto& [back, u2] : pairs) {
            // Without groups only the same edge taken there and back is kept. With groups, two
            // distinct edges to the same neighbour also form a walk.
            if (u2 != u || (!groups && back != there)) continue;
            if (give({PathValue::node(v), PathValue::undirected_edge(there), PathValue::node(u),
                      PathValue::undirected_edge(back), PathValue::node(v)}))
                return true;
            if (!groups) return false;
        }
    }
    return false;
}

// Runs the shortcut for a shape, optionally restricting either endpoint to pinned nodes. Returns
// false only to decline, when both endpoints admit every node. Otherwise it returns true, whether
// the sink stopped or the search finished.
template <PathSearchHost H>
bool run_shortest_bfs(H& host, const ShortestBfsShape& shape, BfsSink& sink, const NodeMarks* left_pins,
                      const NodeMarks* right_pins, EndpointRuns ends) {
    BfsEndpoint a = bfs_endpoint(host, shape.left_end, ends.left);
    BfsEndpoint b = bfs_endpoint(host, shape.right_end, ends.right);
    if (left_pins) a = a.restricted(*left_pins);
    if (right_pins) b = b.restricted(*right_pins);
    if (a.is_any() && b.is_any()) return false;
    const EdgeDir dir = shape.dir;
    const syntax::Descriptor* desc = shape.desc;
    const auto& repeat = *shape.repeat;
    const bool groups = shape.groups;
    // `finite` is a side with a node list; the common-node loop below walks it and checks
    // membership in the other.
    const BfsEndpoint& finite = a.is_any() ? b : a;
    const BfsEndpoint& other = a.is_any() ? a : b;

    // Nodes common to both ends get their shortest closed rows here. With lb 0 that is the
    // single-node path. For undirected edges with lb of at least 1 it is a self cycle, because
    // `bfs.cycles` stays off for undirected search.
    if (repeat.lb == 0 || dir == EdgeDir::Undirected) {
        ResultRow row;
        for (std::uint32_t w : finite.node_list()) {
            if (!other.contains(w)) continue;
            if (repeat.lb != 0) {
                if (emit_undirected_self_cycles(host, w, desc, repeat.ub, groups, a, b, sink)) return true;
                continue;
            }
            const Assignment aa = a.assignment_for(w);
            const Assignment ab = b.assignment_for(w);
            if (!Assignment::can_unify(aa, ab)) continue;
            if (!sink.offer(row, model::Path{{model::PathValue::node(w)}}, Assignment::unify(aa, ab))) return true;
        }
    }

    // The side with fewer nodes drives. For example, a with 3 nodes and b with 10 gives a forward
    // search from a. When a admits every node, b drives and the search runs reversed.
    const bool a_drives = !a.is_any() && (b.is_any() || a.node_list().size() <= b.node_list().size());
    const BfsEndpoint& driving = a_drives ? a : b;
    const BfsEndpoint& driven = a_drives ? b : a;
    BfsSearch bfs;
    bfs.edge_desc = desc;
    bfs.dir = dir;
    bfs.reverse = !a_drives;
    bfs.ub = repeat.ub;
    bfs.groups = groups;
    // A null target set means any reached node is an end.
    bfs.targets = driven.is_any() ? nullptr : &driven.node_set();
    bfs.forward = a_drives;
    // With lb = 1 a directed walk from a common node back to itself is its
    // shortest cycle, which the search from that node finds as a return to
    // its source (every common node is a source of the driving side).
    bfs.cycles = repeat.lb == 1 && dir != EdgeDir::Undirected;
    bfs.source_end = &a;
    bfs.target_end = &b;
    bfs.ends_may_clash = shape.ends_share_vars;
    const BfsStateLease state;
    BfsParents& parents = state->parents;
    BfsBuffers& buffers = state->buffers;
    // Falls back to one search per driving node when there are no explicit targets, too many of
    // them, or the meet search is switched off.
    if (driven.is_any() || driven.node_list().size() > max_met_targets || shortest_meet_disabled(host)) {
        for (std::uint32_t source : driving.node_list()) {
            if (bfs_from_source(host, source, bfs, parents, sink, buffers)) return true;
        }
        return true;
    }
    // Few targets: every (source, target) pair is searched from both ends,
    // targets in ascending id order per source, as the search from the
    // source would emit them.
    std::vector<std::uint32_t> targets = driven.node_list();
    std::sort(targets.begin(), targets.end());
    std::optional<BfsPathBuilder> builder;
    ResultRow row;
    for (std::uint32_t source : driving.node_list()) {
        const Assignment own = driving.assignment_for(source);
        for (std::uint32_t t : targets) {
            // Pairs whose endpoint bindings conflict can have no row.
            if (!Assignment::can_unify(own, driven.assignment_for(t))) continue;
            if (t == source) {
                // Only its shortest cycle, found by the search from the source.
                if (!bfs.cycles) continue;
                NodeMarks only;
                only.add(t);
                // The copy narrows the targets to the source itself, so only the return to it is
                // emitted.
                BfsSearch single = bfs;
                single.targets = &only;
                if (bfs_from_source(host, source, single, parents, sink, buffers)) return true;
                continue;
            }
            // `bfs_meet` searching from both ends returns false when the pair is not connected
            // within the bounds.
            if (!bfs_meet(host, source, t, bfs, parents, state->back, buffers)) continue;
            // Path building state is reset for each pair.
            builder.reset();
            if (emit_bfs_rows(host, source, t, bfs, parents, builder, sink, row)) return true;
        }
    }
    return true;
}

template <PathSearchHost H>
std::optional<IntermediateResult> try_shortest_bfs(H& host, const syntax::PathPattern& pattern, std::size_t limit) {
    const std::optional<ShortestBfsShape> shape = shortest_bfs_shape(pattern);
    // Declines when the pattern does not fit the shortcut or the host has switched it off.
    if (!shape || shortest_bfs_disabled(host)) return std::nullopt;
    return shortest_bfs_rows(host, *shape, limit);
}

template <PathSearchHost H>
std::optional<IntermediateResult> shortest_bfs_rows(H& host, const ShortestBfsShape& shape, std::size_t limit,
                                                    EndpointRuns ends) {
    IntermediateResult out;
    CollectBfsRows sink(out, limit);
    // Declining propagates as absent.
    if (!run_shortest_bfs(host, shape, sink, nullptr, nullptr, ends)) return std::nullopt;
    return out;
}

template <PathSearchHost H>
std::optional<IntermediateResult> try_pinned_shortest_bfs(H& host, const syntax::PathPattern& pattern,
                                                          const IntermediateResult& left) {
    // Absent when the host has the shortcut switched off or the pattern has no pinned plan.
    if (shortest_bfs_disabled(host)) return std::nullopt;
    const std::optional<PinnedShortest> plan = pinned_shortest_plan(pattern);
    if (!plan) return std::nullopt;
    return pinned_shortest_bfs(host, *plan, left);
}

template <PathSearchHost H>
std::optional<IntermediateResult> pinned_shortest_bfs(H& host, const PinnedShortest& plan,
                                                      const IntermediateResult& left, EndpointRuns ends) {
    // The nodes the left rows bind an endpoint's variable to; absent when
    // some row binds it to no node.
    auto pins_of = [&](const std::optional<std::string_view>& name) -> std::optional<NodeMarks> {
        // An endpoint without a variable cannot be pinned.
        if (!name) return std::nullopt;
        const VarId var = host.vars().intern(*name);
        NodeMarks pins;
        for (const ResultRow& row : left) {
            const model::PathValue* v = row.assignment.get(var);
            // One left row that does not bind the variable to a node leaves that side unpinned.
            if (!v || !v->is_node()) return std::nullopt;
            pins.add(v->id());
        }
        return pins;
    };
    const std::optional<NodeMarks> left_pins = pins_of(plan.left_var);
    const std::optional<NodeMarks> right_pins = pins_of(plan.right_var);
    // With neither side pinned the search would be unrestricted, so it declines.
    if (!left_pins && !right_pins) return std::nullopt;
    IntermediateResult rows;
    CollectBfsRows sink(rows, 0);
    if (!run_shortest_bfs(host, plan.shape, sink, left_pins ? &*left_pins : nullptr,
                          right_pins ? &*right_pins : nullptr, ends))
        return std::nullopt;
    // The path variable is bound to each row's full element list.
    if (plan.path_var) {
        const VarId var = host.vars().intern(*plan.path_var);
        for (ResultRow& row : rows)
            row.assignment.extend(var, model::PathValue::path(model::PathValue::to_vec(row.path().elements)));
    }
    return rows;
}

}  // namespace kelvra::runtime::engine
