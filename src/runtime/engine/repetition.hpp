// Repetition of a path pattern over a `PathSearchHost`: zero iterations, a
// restrictive path mode, the seeded edge repetition, and the adjacency walk.
#pragma once

#include <algorithm>
#include <optional>

#include "model/path_value.hpp"
#include "runtime/engine/graph_view.hpp"
#include "runtime/engine/match_element.hpp"
#include "runtime/engine/match_utilities.hpp"
#include "runtime/result_row.hpp"
#include "support/hash_map.hpp"

namespace kelvra::runtime::engine {
// What repetition and path search need of the runtime, which implements it.
class PathSearchHost {
public:
    virtual const GraphView& graph() const = 0;
    virtual IntermediateResult run_path_pattern(const syntax::PathPattern& pattern, std::size_t limit) = 0;
    virtual bool budget_expired() = 0;
    virtual VarTable& vars() = 0;
    virtual bool shortest_bfs_disabled() const;  // as the host read them; by default now
    virtual bool shortest_meet_disabled() const;
    // The nodes `desc` accepts, ascending, read from property columns (absent by default).
    virtual std::optional<std::vector<std::uint32_t>> label_nodes_passing(const syntax::Descriptor& desc);
protected:
    PathSearchHost() = default;
    PathSearchHost(const PathSearchHost&) = default;
    PathSearchHost& operator=(const PathSearchHost&) = default;
    ~PathSearchHost() = default;
};

// Shared by repetition and shortest-path search.
IntermediateResult pattern_rows(PathSearchHost& host, const syntax::PathPattern& pattern, const PatternRun& run,
                                std::size_t limit);
inline model::PathValue edge_step_value(EdgeDir dir, std::uint32_t edge) {
    return dir == EdgeDir::Undirected ? model::PathValue::undirected_edge(edge)
                                      : model::PathValue::directed_edge(edge);
}
IntermediateResult iteration_rows(IntermediateResult inner);
// Node id -> ascending positions of the iteration rows whose path starts there.
using StepIndex = support::HashMap<std::uint32_t, std::vector<std::uint32_t>>;
void index_steps(StepIndex& index, const IntermediateResult& rows, std::size_t count);
std::optional<std::uint32_t> path_end_node(const ResultRow& row);
IntermediateResult cut_rows(IntermediateResult rows, std::size_t limit);
bool seeded_repeat_disabled();

// Calls `fn(edge, far end)` for the edges of `node` in `dir` (reversed with
// `reverse`) that match `desc` (null: any), in adjacency order.
template <class F>
void for_each_adjacent(PathSearchHost& host, std::uint32_t node, EdgeDir dir, bool reverse, const syntax::Descriptor* desc,
                       AdjacencyScratch& scratch, F&& fn) {
    const GraphView& g = host.graph();
    if (dir == EdgeDir::Undirected) {
        // The adjacency lists a self-loop twice, together or apart; it is
        // taken at its first listing, its far end the node itself.
        std::uint32_t loops_seen = 0;
        const EdgesWithEnds list = g.edges_with_ends(node, Incidence::Undirected, scratch);
        for (std::size_t i = 0; i < list.edges.size(); ++i) {
            const std::uint32_t e = list.edges[i];
            const std::uint32_t m = list.ends[i];
            if (m == node) {
                ++loops_seen;
                const auto seen = list.edges.begin() + static_cast<std::ptrdiff_t>(i);
                if (loops_seen > 1 && std::find(list.edges.begin(), seen, e) != seen) continue;
            }
            if (!filter_edge(g, e, desc)) continue;
            fn(e, m);
        }
        return;
    }
    const bool outgoing = (dir == EdgeDir::Right) != reverse;
    const EdgesWithEnds list = g.edges_with_ends(node, outgoing ? Incidence::Outgoing : Incidence::Incoming, scratch);
    if (!desc) {
        for (std::size_t i = 0; i < list.edges.size(); ++i) fn(list.edges[i], list.ends[i]);
        return;
    }
    for (std::size_t i = 0; i < list.edges.size(); ++i) {
        if (!filter_edge(g, list.edges[i], desc)) continue;
        fn(list.edges[i], list.ends[i]);
    }
}

// One row per live node, in store order, its variables bound to empty lists.
IntermediateResult run_repetition_pattern(PathSearchHost& host, const syntax::PathPattern& pattern);
// Under TRAIL, SIMPLE or ACYCLIC, depth first; budget expiry keeps the rows so far.
IntermediateResult run_repetition_unbounded_mode(PathSearchHost& host, const syntax::PathPattern& pattern, std::size_t lb,
                                                 syntax::PathMode mode, std::size_t limit, PatternRun inner = {});
// `left` concatenated with a repeated single edge, stepped out from its end nodes.
std::optional<IntermediateResult> try_concat_with_edge_repetition(PathSearchHost& host, const IntermediateResult& left,
                                                                  const syntax::PathPattern& pattern, std::size_t lb,
                                                                  std::optional<std::size_t> ub, std::size_t limit);

// A bounded repetition of one edge pattern, taken apart once for the seeded step.
struct SeededRepeat {
    syntax::PathPattern::Kind kind = syntax::PathPattern::Kind::EdgeRight;
    std::optional<syntax::Descriptor> desc;  // without its variable
    std::optional<std::string> var;
    syntax::NameSet vars;
    std::size_t lb = 0;
    std::size_t ub = 0;
};
struct SeededSelection {
    std::size_t k = 0;
    bool groups = false;
};
// Absent when ub is absent or the pattern is not one edge (whatever the environment says).
std::optional<SeededRepeat> seeded_repeat(const syntax::PathPattern& pattern, std::size_t lb,
                                          std::optional<std::size_t> ub);
// Absent only when the edge's variable is bound on the left; with `shortest`, only the rows it can take.
std::optional<IntermediateResult> concat_with_edge_repetition(PathSearchHost& host, const IntermediateResult& left,
                                                              const SeededRepeat& seeded, std::size_t limit,
                                                              const SeededSelection* shortest = nullptr);
}  // namespace kelvra::runtime::engine
