// Shortest-path search: the best-first expansion of an unbounded repetition
// under a SHORTEST selector (`run_repetition_shortest`, with its per-pair
// admission `ShortestAdmission`), and the breadth-first shortcut that answers
// SHORTEST 1 over a repeated single edge between two node patterns
// (`try_shortest_bfs`, `emit_undirected_self_cycles`).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "runtime/engine/repetition.hpp"
#include "runtime/small_vector.hpp"
#include "support/interrupt.hpp"

namespace kelvra::runtime::engine {

// Which rows of a best-first search are admitted, per pair of (start, end)
// nodes: with paths, the first k rows of the pair; with groups, every row
// whose length is among the first k distinct lengths admitted for the pair.
// Rows are offered in non-decreasing length, so these are the shortest ones.
class ShortestAdmission {
public:
    ShortestAdmission(bool groups, std::size_t k) : groups_(groups), k_(k) {}

    // Whether a row of the pair with that length is admitted; records it.
    bool admit(std::uint32_t start, std::uint32_t end, std::size_t len);
    // Whether `admit` rejects such a row now and at every later call with a
    // length not below `len` (the pair is full).
    bool closed(std::uint32_t start, std::uint32_t end, std::size_t len) const;

private:
    bool groups_;
    std::size_t k_;
    support::HashMap<std::uint64_t, std::size_t> paths_;
    support::HashMap<std::uint64_t, SmallVector<std::size_t, 2>> lengths_;
};

// One candidate of the best-first search: one more iteration (`step`, a
// position among the iteration rows) after an admitted row (`parent`, a
// position among the admitted rows; none for a first iteration). The row
// itself is built only when the candidate is admitted, so the queue holds
// small records, not rows. `len` is the edge count of the candidate's path,
// `seq` the creation order, `depth` the number of iterations; `start` and
// `end` are the path's first and last nodes.
struct ShortestEntry {
    static constexpr std::uint32_t none = UINT32_MAX;

    std::uint64_t len = 0;
    std::uint64_t seq = 0;
    std::size_t depth = 0;
    std::uint32_t parent = none;
    std::uint32_t step = 0;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};

// An unbounded repetition under SHORTEST k PATHS or SHORTEST k GROUPS (lb is
// 0 or 1), expanded shortest first (ties in creation order): the
// zero-iteration rows (lb = 0, each pre-admitted for its node's own pair),
// then every admitted row in the order it leaves the queue. A rejected row is
// neither emitted nor extended, which keeps the search finite; a candidate
// whose pair can admit nothing more is not even queued. Stops once the
// result holds `limit` rows (0 = no limit). With `sources`, only the rows
// that start at one of those nodes: the same rows, in the same order, as the
// unrestricted search gives for them, since pairs never share a start node.
template <PathSearchHost H>
IntermediateResult run_repetition_shortest(H& host, const syntax::PathPattern& pattern, std::size_t lb,
                                           std::size_t k, bool groups, std::size_t limit,
                                           const NodeSet* sources = nullptr) {
    IntermediateResult result;
    if (lb == 0) result = run_repetition_pattern(host, pattern);
    if (sources) std::erase_if(result, [&](const ResultRow& row) { return !sources->contains(row.path().elements.front().id()); });
    if (limit != 0 && result.size() >= limit) return cut_rows(std::move(result), limit);
    const IntermediateResult steps = iteration_rows(host.run_path_pattern(pattern, 0));
    if (steps.empty()) return cut_rows(std::move(result), limit);
    StepIndex index;
    index_steps(index, steps, steps.size());

    ShortestAdmission admission(groups, k);
    for (const ResultRow& row : result) {
        const auto& el = row.path().elements;
        if (!el.empty() && el.front().is_node()) admission.admit(el.front().id(), el.front().id(), 0);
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
        StepInfo i{path_edge_len(row.path()), std::nullopt, std::nullopt};
        if (!el.empty() && el.front().is_node()) i.start = el.front().id();
        if (!el.empty() && el.back().is_node()) i.end = el.back().id();
        info.push_back(i);
    }

    // A binary heap whose top is the least (len, seq).
    auto later = [](const ShortestEntry& a, const ShortestEntry& b) {
        return a.len != b.len ? a.len > b.len : a.seq > b.seq;
    };
    std::vector<ShortestEntry> queue;
    std::uint64_t seq = 0;
    auto push = [&](std::uint32_t parent, std::uint32_t start, std::uint64_t base_len, std::uint32_t step,
                    std::size_t depth) {
        const StepInfo& s = info[step];
        const std::uint64_t len = base_len + s.len;
        const std::uint64_t at = seq++;
        if (!s.end || admission.closed(start, *s.end, len)) return;
        queue.push_back(ShortestEntry{len, at, depth, parent, step, start, *s.end});
        std::push_heap(queue.begin(), queue.end(), later);
    };
    for (std::uint32_t pos = 0; pos < steps.size(); ++pos) {
        if (info[pos].start && (!sources || sources->contains(*info[pos].start))) {
            push(ShortestEntry::none, *info[pos].start, 0, pos, 1);
        } else {
            ++seq;  // a path not starting at a node is never admitted
        }
    }

    // The admitted rows in admission order, each with its depth and length.
    IntermediateResult admitted;
    std::vector<std::pair<std::size_t, std::uint64_t>> depth_len;
    std::size_t emitted = result.size();
    while (!queue.empty()) {
        support::poll_interrupt();
        if (limit != 0 && emitted >= limit) break;
        std::pop_heap(queue.begin(), queue.end(), later);
        const ShortestEntry entry = queue.back();
        queue.pop_back();
        if (!admission.admit(entry.start, entry.end, entry.len)) continue;
        admitted.push_back(entry.parent == ShortestEntry::none ? steps[entry.step]
                                                               : admitted[entry.parent].concat_group(steps[entry.step]));
        depth_len.emplace_back(entry.depth, entry.len);
        if (entry.depth >= lb) ++emitted;
        const auto self = static_cast<std::uint32_t>(admitted.size() - 1);
        if (const auto it = index.find(entry.end); it != index.end()) {
            for (std::uint32_t pos : it->second) push(self, entry.start, entry.len, pos, entry.depth + 1);
        }
    }
    for (std::size_t i = 0; i < admitted.size(); ++i)
        if (depth_len[i].first >= lb) result.push_back(std::move(admitted[i]));
    return cut_rows(std::move(result), limit);
}

// Whether KELVRA_DISABLE_SHORTEST_BFS is set (present with a valid UTF-8 value).
bool shortest_bfs_disabled();

// Whether KELVRA_DISABLE_SHORTEST_MEET is set: the breadth-first shortcut then
// searches from the source side only, also for a few targets.
bool shortest_meet_disabled();

// The most targets for which the shortcut searches each (source, target)
// pair from both ends rather than once from each source.
inline constexpr std::size_t max_met_targets = 16;

// The shortest cycles from `v` back to `v` over the undirected edges that the
// descriptor accepts, appended to `out` when the endpoint rows of `v` unify:
// a self-loop when there is one (with `groups` every self-loop, each once),
// else, when ub allows two edges, a step to a neighbour and back (with
// `groups` every such walk, over the same edge or a parallel one; without,
// the first neighbour over the same edge).
template <PathSearchHost H>
void emit_undirected_self_cycles(H& host, std::uint32_t v, const syntax::Descriptor* desc,
                                 std::optional<std::size_t> ub, bool groups, const BfsEndpoint& a,
                                 const BfsEndpoint& b, IntermediateResult& out) {
    const Assignment aa = a.assignment_for(v);
    const Assignment ab = b.assignment_for(v);
    if (!Assignment::can_unify(aa, ab)) return;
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
    if (!loops.empty() && !(ub && *ub == 0)) {
        for (std::uint32_t e : loops) {
            out.emplace_back(model::Path{{PathValue::node(v), PathValue::undirected_edge(e), PathValue::node(v)}},
                             assignment);
            if (!groups) break;
        }
        return;
    }
    if (pairs.empty() || (ub && *ub < 2)) return;
    for (const auto& [there, u] : pairs) {
        for (const auto& [back, u2] : pairs) {
            if (u2 != u || (!groups && back != there)) continue;
            out.emplace_back(model::Path{{PathValue::node(v), PathValue::undirected_edge(there), PathValue::node(u),
                                          PathValue::undirected_edge(back), PathValue::node(v)}},
                             assignment);
            if (!groups) return;
        }
    }
}

// SHORTEST 1 PATHS or SHORTEST 1 GROUPS in WALK mode over
// `A (E){lb,ub} B`, with A and B node patterns (possibly filtered), E a
// right, left or undirected edge without a variable and lb at most 1,
// answered by breadth-first search from the smaller endpoint set. Absent
// (declined) for every other shape, when both endpoints admit every node,
// and when KELVRA_DISABLE_SHORTEST_BFS is set. With a directed E and lb = 1,
// a node that both endpoints admit gets its shortest cycle. The answer holds the same
// rows as the general search and selection would, cut at `limit`; the order
// of its rows across source nodes follows the endpoint's first appearances.
template <PathSearchHost H>
std::optional<IntermediateResult> try_shortest_bfs(H& host, const syntax::PathPattern& pattern, std::size_t limit) {
    using syntax::PathPattern;
    const auto* selected = pattern.get_if<PathPattern::Selected>();
    if (!selected) return std::nullopt;
    const auto& search = selected->prefix.search;
    if (selected->prefix.mode != syntax::PathMode::Walk) return std::nullopt;
    if (search.kind != syntax::PathSearch::Kind::ShortestPaths &&
        search.kind != syntax::PathSearch::Kind::ShortestGroups)
        return std::nullopt;
    if (search.count != 1) return std::nullopt;
    const auto* outer = selected->pattern->get_if<PathPattern::Concat>();
    if (!outer) return std::nullopt;
    const auto* inner = outer->left->get_if<PathPattern::Concat>();
    if (!inner) return std::nullopt;
    const auto* repeat = inner->right->get_if<PathPattern::Repeat>();
    if (!repeat || repeat->lb > 1) return std::nullopt;
    const std::optional<SingleEdge> edge = single_edge_dir(*repeat->pattern);
    if (!edge || (edge->desc && edge->desc->var)) return std::nullopt;
    if (!node_endpoint(*inner->left) || !node_endpoint(*outer->right)) return std::nullopt;
    if (shortest_bfs_disabled()) return std::nullopt;
    const EdgeDir dir = edge->dir;
    const syntax::Descriptor* desc = edge->desc;

    const BfsEndpoint a = bfs_endpoint(host, *inner->left);
    const BfsEndpoint b = bfs_endpoint(host, *outer->right);
    if (a.is_any() && b.is_any()) return std::nullopt;
    const BfsEndpoint& finite = a.is_any() ? b : a;
    const BfsEndpoint& other = a.is_any() ? a : b;
    std::vector<std::uint32_t> common;
    for (std::uint32_t n : finite.node_list()) {
        if (other.contains(n)) common.push_back(n);
    }

    const bool groups = search.kind == syntax::PathSearch::Kind::ShortestGroups;
    IntermediateResult out;
    if (repeat->lb == 0) {
        for (std::uint32_t w : common) {
            const Assignment aa = a.assignment_for(w);
            const Assignment ab = b.assignment_for(w);
            if (!Assignment::can_unify(aa, ab)) continue;
            out.emplace_back(model::Path{{model::PathValue::node(w)}}, Assignment::unify(aa, ab));
        }
    } else if (dir == EdgeDir::Undirected) {
        for (std::uint32_t w : common) emit_undirected_self_cycles(host, w, desc, repeat->ub, groups, a, b, out);
    }

    const bool a_drives = !a.is_any() && (b.is_any() || a.node_list().size() <= b.node_list().size());
    const BfsEndpoint& driving = a_drives ? a : b;
    const BfsEndpoint& driven = a_drives ? b : a;
    BfsSearch bfs;
    bfs.edge_desc = desc;
    bfs.dir = dir;
    bfs.reverse = !a_drives;
    bfs.ub = repeat->ub;
    bfs.groups = groups;
    bfs.targets = driven.is_any() ? nullptr : &driven.node_set();
    bfs.forward = a_drives;
    // With lb = 1 a directed walk from a common node back to itself is its
    // shortest cycle, which the search from that node finds as a return to
    // its source (every common node is a source of the driving side).
    bfs.cycles = repeat->lb == 1 && dir != EdgeDir::Undirected;
    bfs.source_end = &a;
    bfs.target_end = &b;
    BfsParents parents;
    BfsBuffers buffers;
    if (driven.is_any() || driven.node_list().size() > max_met_targets || shortest_meet_disabled()) {
        for (std::uint32_t source : driving.node_list()) {
            if (limit != 0 && out.size() >= limit) break;
            bfs_from_source(host, source, bfs, parents, out, limit, buffers);
        }
        return cut_rows(std::move(out), limit);
    }
    // Few targets: every (source, target) pair is searched from both ends,
    // targets in ascending id order per source, as the search from the
    // source would emit them.
    std::vector<std::uint32_t> targets = driven.node_list();
    std::sort(targets.begin(), targets.end());
    BfsDepths back;
    std::optional<BfsPathBuilder> builder;
    for (std::uint32_t source : driving.node_list()) {
        if (limit != 0 && out.size() >= limit) break;
        const Assignment own = driving.assignment_for(source);
        for (std::uint32_t t : targets) {
            if (limit != 0 && out.size() >= limit) break;
            if (!Assignment::can_unify(own, driven.assignment_for(t))) continue;
            if (t == source) {
                // Only its shortest cycle, found by the search from the source.
                if (!bfs.cycles) continue;
                NodeMarks only;
                only.add(t);
                BfsSearch single = bfs;
                single.targets = &only;
                bfs_from_source(host, source, single, parents, out, limit, buffers);
                continue;
            }
            if (!bfs_meet(host, source, t, bfs, parents, back, buffers)) continue;
            builder.reset();
            if (emit_bfs_rows(host, source, t, bfs, parents, builder, out, limit)) break;
        }
    }
    return cut_rows(std::move(out), limit);
}

}  // namespace kelvra::runtime::engine
