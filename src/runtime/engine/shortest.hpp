// Shortest-path search: the best-first expansion of an unbounded repetition
// under a SHORTEST selector (`run_repetition_shortest`, with its per-pair
// admission `ShortestAdmission`), and the breadth-first shortcut that answers
// SHORTEST 1 over a repeated single edge between two node patterns
// (`run_shortest_bfs`, `emit_undirected_self_cycles`): collected
// (`try_shortest_bfs`), streamed to a row consumer that reads only what it
// needs (`stream_shortest_bfs`), or pinned to the nodes that the rows it
// joins with bind (`try_pinned_shortest_bfs`).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/engine/repetition.hpp"
#include "runtime/plan/query_plan.hpp"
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

// The same switch as the host read it with its settings, when it keeps them;
// else read from the environment now.
template <class H>
bool shortest_bfs_disabled(const H& host) {
    if constexpr (requires { { host.shortest_bfs_disabled() } -> std::same_as<bool>; }) {
        return host.shortest_bfs_disabled();
    } else {
        return shortest_bfs_disabled();
    }
}

// Whether KELVRA_DISABLE_SHORTEST_MEET is set: the breadth-first shortcut then
// searches from the source side only, also for a few targets.
bool shortest_meet_disabled();

// The most targets for which the shortcut searches each (source, target)
// pair from both ends rather than once from each source.
inline constexpr std::size_t max_met_targets = 16;

// The shortest cycles from `v` back to `v` over the undirected edges that the
// descriptor accepts, handed to `sink` when the endpoint rows of `v` unify:
// a self-loop when there is one (with `groups` every self-loop, each once),
// else, when ub allows two edges, a step to a neighbour and back (with
// `groups` every such walk, over the same edge or a parallel one; without,
// the first neighbour over the same edge). Whether the sink stopped.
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
        return !sink.offer(row, model::Path{elements}, Assignment(assignment));
    };
    if (!loops.empty() && !(ub && *ub == 0)) {
        for (std::uint32_t e : loops) {
            if (give({PathValue::node(v), PathValue::undirected_edge(e), PathValue::node(v)})) return true;
            if (!groups) break;
        }
        return false;
    }
    if (pairs.empty() || (ub && *ub < 2)) return false;
    for (const auto& [there, u] : pairs) {
        for (const auto& [back, u2] : pairs) {
            if (u2 != u || (!groups && back != there)) continue;
            if (give({PathValue::node(v), PathValue::undirected_edge(there), PathValue::node(u),
                      PathValue::undirected_edge(back), PathValue::node(v)}))
                return true;
            if (!groups) return false;
        }
    }
    return false;
}

// The parts of a pattern that the breadth-first shortcut answers: SHORTEST 1
// PATHS or SHORTEST 1 GROUPS in WALK mode over `A (E){lb,ub} B`, with A and
// B node patterns (possibly filtered), E a right, left or undirected edge
// without a variable and lb at most 1.
struct ShortestBfsShape {
    const syntax::PathPattern* left = nullptr;
    const syntax::PathPattern* right = nullptr;
    const syntax::PathPattern::Repeat* repeat = nullptr;
    EdgeDir dir = EdgeDir::Right;
    const syntax::Descriptor* desc = nullptr;
    bool groups = false;
    // Whether A and B bind a variable in common.
    bool ends_share_vars = true;
};

// The shape of `pattern` (a `Selected` pattern), absent when the shortcut
// does not answer it.
std::optional<ShortestBfsShape> shortest_bfs_shape(const syntax::PathPattern& pattern);

// The rows of the shortcut over `shape`, handed to `sink` in order until it
// stops: absent (declined, nothing handed over) when both endpoints admit
// every node. A node that both endpoints admit gets its one-node path with
// lb = 0, its shortest cycle with lb = 1. The rows are those the general
// search and selection give; across source nodes they follow the driving
// endpoint's order.
//
// With pins, the endpoints admit only the pinned nodes (A those of
// `left_pins`, B those of `right_pins`): the rows are then those of the
// unpinned search whose ends are pinned nodes.
template <PathSearchHost H>
bool run_shortest_bfs(H& host, const ShortestBfsShape& shape, BfsSink& sink, const NodeMarks* left_pins = nullptr,
                      const NodeMarks* right_pins = nullptr) {
    BfsEndpoint a = bfs_endpoint(host, *shape.left);
    BfsEndpoint b = bfs_endpoint(host, *shape.right);
    if (left_pins) a = a.restricted(*left_pins);
    if (right_pins) b = b.restricted(*right_pins);
    if (a.is_any() && b.is_any()) return false;
    const EdgeDir dir = shape.dir;
    const syntax::Descriptor* desc = shape.desc;
    const auto& repeat = *shape.repeat;
    const bool groups = shape.groups;
    const BfsEndpoint& finite = a.is_any() ? b : a;
    const BfsEndpoint& other = a.is_any() ? a : b;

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

    const bool a_drives = !a.is_any() && (b.is_any() || a.node_list().size() <= b.node_list().size());
    const BfsEndpoint& driving = a_drives ? a : b;
    const BfsEndpoint& driven = a_drives ? b : a;
    BfsSearch bfs;
    bfs.edge_desc = desc;
    bfs.dir = dir;
    bfs.reverse = !a_drives;
    bfs.ub = repeat.ub;
    bfs.groups = groups;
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
    if (driven.is_any() || driven.node_list().size() > max_met_targets || shortest_meet_disabled()) {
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
            if (!Assignment::can_unify(own, driven.assignment_for(t))) continue;
            if (t == source) {
                // Only its shortest cycle, found by the search from the source.
                if (!bfs.cycles) continue;
                NodeMarks only;
                only.add(t);
                BfsSearch single = bfs;
                single.targets = &only;
                if (bfs_from_source(host, source, single, parents, sink, buffers)) return true;
                continue;
            }
            if (!bfs_meet(host, source, t, bfs, parents, state->back, buffers)) continue;
            builder.reset();
            if (emit_bfs_rows(host, source, t, bfs, parents, builder, sink, row)) return true;
        }
    }
    return true;
}

// The shortcut's rows for a `Selected` pattern, cut at `limit` (0 = no
// limit); absent when it declines the pattern or KELVRA_DISABLE_SHORTEST_BFS
// is set.
template <PathSearchHost H>
std::optional<IntermediateResult> try_shortest_bfs(H& host, const syntax::PathPattern& pattern, std::size_t limit) {
    const std::optional<ShortestBfsShape> shape = shortest_bfs_shape(pattern);
    if (!shape || shortest_bfs_disabled(host)) return std::nullopt;
    IntermediateResult out;
    CollectBfsRows sink(out, limit);
    if (!run_shortest_bfs(host, *shape, sink)) return std::nullopt;
    return out;
}

// The rows of a statement pattern that is a `Selected` pattern the shortcut
// answers, or one named by a path variable, handed one at a time to a row
// consumer (`accept(row)` answers whether to go on, `content()` says what it
// reads: Nothing, Bindings or Paths) in the order `run_path_pattern` gives
// them. Nothing is built that the consumer does not read: no paths for one
// that reads only bindings unless the path variable needs them, neither
// paths nor bindings for one that only counts. Whether the pattern was
// answered; when not, the consumer has seen nothing.
template <PathSearchHost H, class Consumer>
bool stream_shortest_bfs(H& host, const syntax::PathPattern& pattern, Consumer& consumer) {
    using Content = typename Consumer::Content;
    using Reads = BfsSink::Reads;
    const auto* named = pattern.get_if<syntax::PathPattern::Named>();
    const std::optional<ShortestBfsShape> shape = shortest_bfs_shape(named ? *named->pattern : pattern);
    if (!shape || shortest_bfs_disabled(host)) return false;
    const Content content = consumer.content();
    const bool paths = content == Content::Paths;
    const Reads reads = content == Content::Nothing ? Reads::Nothing : paths ? Reads::Paths : Reads::Bindings;

    struct Handoff final : BfsSink {
        Consumer& consumer;
        std::optional<VarId> path_var;  // bound to the row's path
        bool keep_path;
        Handoff(Reads r, Consumer& c, std::optional<VarId> v, bool keep)
            : BfsSink(r), consumer(c), path_var(v), keep_path(keep) {}
        bool take(ResultRow& row) override {
            if (path_var) {
                std::vector<model::PathValue> elements =
                    keep_path ? row.path().elements : std::move(row.paths.back().elements);
                if (!keep_path) row.paths.clear();
                row.assignment.extend(*path_var, model::PathValue::path(std::move(elements)));
            }
            return consumer.accept(row);
        }
        bool take_count(ResultRow& row, std::uint64_t n) override {
            if constexpr (requires { consumer.accept_count(row, n); }) {
                return consumer.accept_count(row, n);
            } else {
                return BfsSink::take_count(row, n);
            }
        }
    };
    // A path variable read through the bindings needs the path.
    const std::optional<VarId> path_var =
        named && reads != Reads::Nothing ? std::optional<VarId>(host.vars().intern(named->var)) : std::nullopt;
    Handoff sink(path_var ? Reads::Paths : reads, consumer, path_var, paths);
    return run_shortest_bfs(host, *shape, sink);
}

// One thing read of a row of the shortcut that the ends of its path and
// its edge count answer: an end node (as its variable's binding reads), a
// property of an end node, or the path's edge count.
struct ShortestEndRead {
    enum class Kind : std::uint8_t { Node, Property, Length };
    Kind kind = Kind::Length;
    // Node and Property: the right endpoint's node, else the left's.
    bool right = false;
    std::string_view attr;
};

// How each of `reads` is answered from the ends and the edge count of a row
// of a statement pattern that `stream_shortest_ends` answers; absent when it
// answers no such pattern (whatever the environment says) or some read
// needs more: the general evaluator, the path itself, or a variable that
// is not an endpoint's (nor, for an edge count, the path's).
std::optional<std::vector<ShortestEndRead>> shortest_end_reads(const syntax::PathPattern& pattern,
                                                               std::span<const plan::KeyRead> reads);

// The rows of a statement pattern as `stream_shortest_bfs` gives them, for a
// consumer that reads only the ends of each row's path and its edge count:
// `take(from, to, length)` per row, in the same order, until it answers
// false; before a batch of rows, `expect(rows)` with about how many come.
// Neither paths nor assignments are made, and without groups the search
// keeps no parents. Whether the pattern was answered; when not, `take` has
// seen nothing.
template <PathSearchHost H, class Take, class Expect>
bool stream_shortest_ends(H& host, const syntax::PathPattern& pattern, Take&& take, Expect&& expect) {
    const auto* named = pattern.get_if<syntax::PathPattern::Named>();
    const std::optional<ShortestBfsShape> shape = shortest_bfs_shape(named ? *named->pattern : pattern);
    if (!shape || shortest_bfs_disabled(host)) return false;
    struct Ends final : BfsSink {
        Take& fn;
        Expect& announce;
        Ends(Take& f, Expect& e) : BfsSink(Reads::Ends), fn(f), announce(e) {}
        bool take(ResultRow&) override {
            KELVRA_CHECK(false, "a row handed to a breadth-first sink that reads ends");
            return false;
        }
        bool take_ends(std::uint32_t from, std::uint32_t to, std::uint32_t length) override {
            return fn(from, to, length);
        }
        void expect(std::size_t rows) override { announce(rows); }
    } sink(take, expect);
    return run_shortest_bfs(host, *shape, sink);
}

template <PathSearchHost H, class Take>
bool stream_shortest_ends(H& host, const syntax::PathPattern& pattern, Take&& take) {
    return stream_shortest_ends(host, pattern, take, [](std::size_t) {});
}

// The rows of a pattern that is then joined with `left` on the variables
// both bind (a later MATCH statement, or the right side of a comma), when
// it is a pattern the shortcut answers, possibly named, and the variable of
// an endpoint is bound to a node on every left row: the search then runs
// between those nodes only instead of between all pairs, which gives every
// row of the whole pattern that can join. Absent otherwise.
template <PathSearchHost H>
std::optional<IntermediateResult> try_pinned_shortest_bfs(H& host, const syntax::PathPattern& pattern,
                                                          const IntermediateResult& left) {
    const auto* named = pattern.get_if<syntax::PathPattern::Named>();
    const std::optional<ShortestBfsShape> shape = shortest_bfs_shape(named ? *named->pattern : pattern);
    if (!shape || shortest_bfs_disabled(host)) return std::nullopt;
    // The nodes the left rows bind an endpoint's variable to; absent when
    // some row binds it to no node.
    auto pins_of = [&](const syntax::PathPattern& end) -> std::optional<NodeMarks> {
        const std::optional<std::string_view> name = endpoint_var(end);
        if (!name) return std::nullopt;
        const VarId var = host.vars().intern(*name);
        NodeMarks pins;
        for (const ResultRow& row : left) {
            const model::PathValue* v = row.assignment.get(var);
            if (!v || !v->is_node()) return std::nullopt;
            pins.add(v->id());
        }
        return pins;
    };
    const std::optional<NodeMarks> left_pins = pins_of(*shape->left);
    const std::optional<NodeMarks> right_pins = pins_of(*shape->right);
    if (!left_pins && !right_pins) return std::nullopt;
    IntermediateResult rows;
    CollectBfsRows sink(rows, 0);
    if (!run_shortest_bfs(host, *shape, sink, left_pins ? &*left_pins : nullptr, right_pins ? &*right_pins : nullptr))
        return std::nullopt;
    if (named) {
        const VarId var = host.vars().intern(named->var);
        for (ResultRow& row : rows)
            row.assignment.extend(var, model::PathValue::path(model::PathValue::to_vec(row.path().elements)));
    }
    return rows;
}

// `try_pinned_shortest_bfs` for a runtime that searches paths, else absent.
template <class R>
std::optional<IntermediateResult> pinned_shortest_rows(R& rt, const syntax::PathPattern& pattern,
                                                       const IntermediateResult& left) {
    if constexpr (PathSearchHost<R>) {
        return try_pinned_shortest_bfs(rt, pattern, left);
    } else {
        return std::nullopt;
    }
}

}  // namespace kelvra::runtime::engine
