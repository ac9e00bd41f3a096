// Repetition of a path pattern: the zero-iteration rows
// (`run_repetition_pattern`), the depth-first expansion of an unbounded
// repetition under a restrictive path mode (`run_repetition_unbounded_mode`)
// and the edge repetition seeded from the rows already matched on its left
// (`try_concat_with_edge_repetition`), all over a host (`PathSearchHost`)
// that owns the store, the query's variable names and the budget, and
// matches inner patterns. The adjacency walk (`for_each_adjacent`) is shared
// with path search and walk counts, which fold it into their loops.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "model/path_value.hpp"
#include "runtime/engine/graph_view.hpp"
#include "runtime/engine/match_element.hpp"
#include "runtime/engine/match_utilities.hpp"
#include "runtime/engine/pattern_run.hpp"
#include "runtime/result_row.hpp"
#include "runtime/var_table.hpp"
#include "support/hash_map.hpp"
#include "syntax/descriptor.hpp"
#include "syntax/path_pattern.hpp"

namespace kelvra::runtime::engine {

// What repetition and path search need of the runtime, which implements it.
class PathSearchHost {
public:
    // The graph.
    virtual const GraphView& graph() const = 0;
    // The matcher's rows of a pattern (0 = no limit), under the runtime's
    // current path search context.
    virtual IntermediateResult run_path_pattern(const syntax::PathPattern& pattern, std::size_t limit) = 0;
    // One poll of the query budget: whether it expired.
    virtual bool budget_expired() = 0;
    // The query's numbers of variable names.
    virtual VarTable& vars() = 0;
    // KELVRA_DISABLE_SHORTEST_BFS and KELVRA_DISABLE_SHORTEST_MEET as the
    // host read them with its settings; by default read from the
    // environment now (shortest.hpp).
    virtual bool shortest_bfs_disabled() const;
    virtual bool shortest_meet_disabled() const;
    // The nodes that `desc` (one label and comparisons of its properties with
    // constants) accepts, ascending, read from the label's property columns;
    // absent when it tests anything else or the host reads no columns (by
    // default absent).
    virtual std::optional<std::vector<std::uint32_t>> label_nodes_passing(const syntax::Descriptor& desc);

protected:
    PathSearchHost() = default;
    PathSearchHost(const PathSearchHost&) = default;
    PathSearchHost& operator=(const PathSearchHost&) = default;
    ~PathSearchHost() = default;
};

// The rows of `pattern` (0 = no limit): from its compiled operators when
// `run` holds them, else matched by the host.
IntermediateResult pattern_rows(PathSearchHost& host, const syntax::PathPattern& pattern, const PatternRun& run,
                                std::size_t limit);

// The binding of an edge followed in that direction.
inline model::PathValue edge_step_value(EdgeDir dir, std::uint32_t edge) {
    return dir == EdgeDir::Undirected ? model::PathValue::undirected_edge(edge)
                                      : model::PathValue::directed_edge(edge);
}

// The rows of one iteration of a repeated pattern: every binding turned into
// a one-element group list.
IntermediateResult iteration_rows(IntermediateResult inner);

// Node id -> ascending positions of the iteration rows whose path starts there.
using StepIndex = support::HashMap<std::uint32_t, std::vector<std::uint32_t>>;

// Indexes rows [0, count) of `rows`.
void index_steps(StepIndex& index, const IntermediateResult& rows, std::size_t count);

// The last element of the row's path when it is a node.
std::optional<std::uint32_t> path_end_node(const ResultRow& row);

// Whether KELVRA_DISABLE_SEEDED_REPEAT is set (present with a valid UTF-8 value).
bool seeded_repeat_disabled();

// Keeps the first `limit` rows (0 = all).
IntermediateResult cut_rows(IntermediateResult rows, std::size_t limit);

// Calls `fn(edge, far end)` for the edges of `node` that match the edge
// descriptor (`filter_edge`; null accepts every edge), in the store's
// adjacency order:
//   Right: outgoing edges to their targets (with `reverse`: incoming edges to
//   their sources); Left: the other way round; Undirected: incident undirected
//   edges to their other end. An undirected self-loop is taken once, however
//   often the adjacency lists it.
template <class F>
void for_each_adjacent(PathSearchHost& host, std::uint32_t node, EdgeDir dir, bool reverse, const syntax::Descriptor* desc,
                       AdjacencyScratch& scratch, F&& fn) {
    const GraphView& g = host.graph();
    if (dir == EdgeDir::Undirected) {
        // The stored adjacency lists a self-loop twice, one after the other
        // or apart; it is taken at its first listing. The far end of a
        // self-loop is the node itself.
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

template <class F>
void for_each_adjacent(PathSearchHost& host, std::uint32_t node, EdgeDir dir, bool reverse, const syntax::Descriptor* desc,
                       F&& fn) {
    AdjacencyScratch scratch;
    for_each_adjacent(host, node, dir, reverse, desc, scratch, std::forward<F>(fn));
}

// The zero-iteration rows: one row per live node, in store order, with a
// one-node path and every variable of the pattern bound to an empty list.
IntermediateResult run_repetition_pattern(PathSearchHost& host, const syntax::PathPattern& pattern);

// An unbounded repetition under TRAIL, SIMPLE or ACYCLIC, expanded depth
// first: the zero-iteration rows (lb = 0), the first-iteration rows that keep
// to the mode, then every extension that keeps to it in discovery order, the
// most recently found expanded first. The mode keeps the search finite, as
// every iteration adds an edge. Budget expiry ends the search with the rows
// found so far. The iterations' rows come from `inner` when it holds the
// pattern's compiled operators.
IntermediateResult run_repetition_unbounded_mode(PathSearchHost& host, const syntax::PathPattern& pattern, std::size_t lb,
                                                 syntax::PathMode mode, std::size_t limit, PatternRun inner = {});

// The concatenation of `left` with a repeated single edge pattern, stepping
// out from the left rows' end nodes level by level. Absent (declined) when
// KELVRA_DISABLE_SEEDED_REPEAT is set, when ub is absent, when the pattern is
// not one edge, or when the edge's variable is already bound on the left.
// Rows come level by level, the left rows with the variable bound to an
// empty list first when lb = 0; the variable is bound to the list of the
// edges taken.
std::optional<IntermediateResult> try_concat_with_edge_repetition(PathSearchHost& host, const IntermediateResult& left,
                                                                  const syntax::PathPattern& pattern, std::size_t lb,
                                                                  std::optional<std::size_t> ub, std::size_t limit);

// What the seeded step over a bounded repetition of one edge pattern needs,
// taken from the pattern once: the edge's kind, its descriptor without its
// variable, that variable, and the names the pattern binds.
struct SeededRepeat {
    syntax::PathPattern::Kind kind = syntax::PathPattern::Kind::EdgeRight;
    std::optional<syntax::Descriptor> desc;
    std::optional<std::string> var;
    syntax::NameSet vars;
    std::size_t lb = 0;
    std::size_t ub = 0;
};

// The selection of a SHORTEST path search around a seeded repetition: k
// and PATHS or GROUPS.
struct SeededSelection {
    std::size_t k = 0;
    bool groups = false;
};

// The seeded step of `pattern` repeated lb to ub times; absent when ub is
// absent or the pattern is not one edge (whatever the environment says).
std::optional<SeededRepeat> seeded_repeat(const syntax::PathPattern& pattern, std::size_t lb,
                                          std::optional<std::size_t> ub);

// `try_concat_with_edge_repetition` with its pattern taken apart before:
// absent only when the edge's variable is already bound on the left.
//
// With `shortest`, the repetition sits under that SHORTEST selection and
// nothing outside it reads its variables (`bounded_repeats_searchable`): a
// row is then kept only while it is among the first k (or of the first k
// distinct lengths) of the rows that extend the same left row to the same
// node with the same iteration count (counted up to lb). The rows kept are
// the unrestricted rows' that the selection can take, in their order.
std::optional<IntermediateResult> concat_with_edge_repetition(PathSearchHost& host, const IntermediateResult& left,
                                                              const SeededRepeat& seeded, std::size_t limit,
                                                              const SeededSelection* shortest = nullptr);

}  // namespace kelvra::runtime::engine

