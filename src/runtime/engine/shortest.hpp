// Shortest-path search: the best-first expansion of an unbounded repetition
// under a SHORTEST selector (`run_repetition_shortest`, with its per-pair
// admission `ShortestAdmission`), and the breadth-first shortcut that answers
// SHORTEST 1 over a repeated single edge between two node patterns
// (`run_shortest_bfs`, `emit_undirected_self_cycles`): collected
// (`try_shortest_bfs`), streamed to a row consumer that reads only what it
// needs (`stream_shortest_bfs`), or pinned to the nodes that the rows it
// joins with bind (`try_pinned_shortest_bfs`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "runtime/engine/bfs_search_runs.hpp"
#include "runtime/engine/key_read.hpp"
#include "runtime/engine/path_ends.hpp"
#include "runtime/engine/repetition.hpp"
#include "runtime/engine/row_consumer.hpp"
#include "runtime/small_vector.hpp"

namespace kelvra::runtime::engine {

// How the endpoint of a node pattern (possibly under filters) is found,
// decided from the pattern once: any node, the carriers of one label, or
// the nodes where the pattern's rows end.
struct BfsEndpointPlan {
    enum class Kind : std::uint8_t { Any, Label, Pattern };
    Kind kind = Kind::Pattern;
    const syntax::PathPattern* pattern = nullptr;
    // Label: the label asked for.
    std::string_view label;
    // Any and Label: the node pattern's variable, when it has one.
    std::optional<std::string_view> var;
};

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

// A repetition under SHORTEST k PATHS or SHORTEST k GROUPS, expanded
// shortest first (ties in creation order): the zero-iteration rows (lb = 0,
// each pre-admitted for its node's own pair), then every admitted row with at
// least lb iterations in the order it leaves the queue. Admission is per pair
// of end nodes and per iteration class (the iteration count, counted up to
// lb): a row beyond the k-th shortest of its pair and class (or the k-th
// distinct length) is neither emitted nor extended. With `ub`, no row goes
// beyond ub iterations.
//
// Unbounded, lb is 0 or 1. Bounded, the caller guarantees that every
// iteration has the same edge count (`fixed_edge_count`); the rows kept are
// then, in the order of the level-by-level expansion, those of the expansion
// that a SHORTEST selection over any enclosing pattern can choose
// (`bounded_repeats_searchable`).
//
// Stops once the result holds `limit` rows (0 = no limit). With `sources`,
// only the rows that start at one of those nodes: the same rows, in the same
// order, as the unrestricted search gives for them, since pairs never share a
// start node. The iterations' rows come from `inner` when it holds the
// pattern's compiled operators.
IntermediateResult run_repetition_shortest(PathSearchHost& host, const syntax::PathPattern& pattern, std::size_t lb,
                                           std::size_t k, bool groups, std::size_t limit,
                                           const NodeSet* sources = nullptr, PatternRun inner = {},
                                           std::optional<std::size_t> ub = std::nullopt);

// The edge count that every match of `pattern` has, when it is one number:
// an element pattern alone, concatenations and unions of such patterns, fixed
// repetitions of them. Absent for anything else (a variable count, a comma
// join's several paths).
std::optional<std::size_t> fixed_edge_count(const syntax::PathPattern& pattern);

// Whether the bounded repetitions under a SHORTEST path search over `pattern`
// (the `Selected` pattern's inner pattern) may be searched shortest first
// instead of being expanded in full, with the same selected rows: true
// unless something outside a repetition looks into it: a condition that
// reads a variable bound under a repetition (other than one over a single
// iteration, reading its own variables) or a path variable, a condition
// holding a subquery, or a variable bound under a repetition and bound again
// anywhere else in the pattern.
bool bounded_repeats_searchable(const syntax::PathPattern& pattern);

// Whether KELVRA_DISABLE_SHORTEST_BFS is set (present with a valid UTF-8 value).
bool shortest_bfs_disabled();

// Whether KELVRA_DISABLE_SHORTEST_MEET is set: the breadth-first shortcut then
// searches from the source side only, also for a few targets.
bool shortest_meet_disabled();

// The parts of a pattern that the breadth-first shortcut answers: SHORTEST 1
// PATHS or SHORTEST 1 GROUPS in WALK mode over `A (E){lb,ub} B`, with A and
// B node patterns (possibly filtered), E a right, left or undirected edge
// without a variable and lb at most 1. The whole may sit under filters each
// of whose conjuncts reads the variables of one endpoint only, besides
// variables the pattern does not bind (those of an enclosing query) and
// without a subquery; `left` or `right` is then the endpoint's pattern under
// those conjuncts.
struct ShortestBfsShape {
    const syntax::PathPattern* left = nullptr;
    const syntax::PathPattern* right = nullptr;
    // An endpoint's pattern under the conditions taken from above the whole,
    // when there are any; `left` or `right` is then this pattern.
    std::shared_ptr<const syntax::PathPattern> left_owned;
    std::shared_ptr<const syntax::PathPattern> right_owned;
    const syntax::PathPattern::Repeat* repeat = nullptr;
    EdgeDir dir = EdgeDir::Right;
    const syntax::Descriptor* desc = nullptr;
    bool groups = false;
    // Whether A and B bind a variable in common.
    bool ends_share_vars = true;
    // How each endpoint's nodes are found.
    BfsEndpointPlan left_end;
    BfsEndpointPlan right_end;
    // The searches the shortcut ran over this shape, for the plan's print.
    mutable BfsSearchRuns runs;
};

// The most targets (nodes of the far end) for which the shortcut searches
// each (source, target) pair from both ends; with more, or any node, it
// searches from each source alone.
inline constexpr std::size_t max_met_targets = 16;

// The print of the shortcut's choice between the two searches (`meet`:
// KELVRA_DISABLE_SHORTEST_MEET absent), and of the searches a shape ran.
std::string shortcut_search_route(bool meet);
std::string shortcut_search_ran(const BfsSearchRuns& runs);

// The shape of `pattern` (a `Selected` pattern), absent when the shortcut
// does not answer it.
std::optional<ShortestBfsShape> shortest_bfs_shape(const syntax::PathPattern& pattern);

// The shortcut's rows for a `Selected` pattern, cut at `limit` (0 = no
// limit); absent when it declines the pattern or KELVRA_DISABLE_SHORTEST_BFS
// is set.
std::optional<IntermediateResult> try_shortest_bfs(PathSearchHost& host, const syntax::PathPattern& pattern, std::size_t limit);

// The same for a shape taken from its pattern before: absent only when both
// endpoints admit every node.
std::optional<IntermediateResult> shortest_bfs_rows(PathSearchHost& host, const ShortestBfsShape& shape, std::size_t limit,
                                                    EndpointRuns ends = {});

// The rows of a statement pattern that is a `Selected` pattern the shortcut
// answers, or one named by a path variable, handed one at a time to a row
// consumer (`accept(row)` answers whether to go on, `content()` says what it
// reads: Nothing, Bindings or Paths) in the order `run_path_pattern` gives
// them. Nothing is built that the consumer does not read: no paths for one
// that reads only bindings unless the path variable needs them, neither
// paths nor bindings for one that only counts. Whether the pattern was
// answered; when not, the consumer has seen nothing.
// `searches`, when given, receives the searches the run made.
bool stream_shortest_bfs(PathSearchHost& host, const syntax::PathPattern& pattern, RowConsumer& consumer,
                         BfsSearchRuns* searches = nullptr);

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
                                                               std::span<const KeyRead> reads);

// What takes the rows of `stream_shortest_ends`: the ends of each row's
// path and its edge count.
class ShortestEndsTaker {
public:
    // Takes one row; whether the search goes on.
    virtual bool take(std::uint32_t from, std::uint32_t to, std::uint32_t length) = 0;
    // Takes the rows of a search without groups all at once, in order, as
    // `take` of each in turn would (which it does by default); whether the
    // search goes on.
    virtual bool take_all(std::span<const PathEnds> paths);
    // About `rows` more rows are coming.
    virtual void expect(std::size_t /*rows*/) {}

protected:
    ~ShortestEndsTaker() = default;
};

// The rows of a statement pattern as `stream_shortest_bfs` gives them, for a
// consumer that reads only the ends of each row's path and its edge count:
// handed to `taker` in the same order until it answers false, each batch of
// rows announced first (`expect`). Neither paths nor assignments are made.
// Whether the pattern was answered; when not, `taker` has seen nothing.
bool stream_shortest_ends(PathSearchHost& host, const syntax::PathPattern& pattern, ShortestEndsTaker& taker,
                          BfsSearchRuns* searches = nullptr);

// The rows of a pattern that is then joined with `left` on the variables
// both bind (a later MATCH statement, or the right side of a comma), when
// it is a pattern the shortcut answers, possibly named, and the variable of
// an endpoint is bound to a node on every left row: the search then runs
// between those nodes only instead of between all pairs, which gives every
// row of the whole pattern that can join. Absent otherwise.
std::optional<IntermediateResult> try_pinned_shortest_bfs(PathSearchHost& host, const syntax::PathPattern& pattern,
                                                          const IntermediateResult& left);

// What `try_pinned_shortest_bfs` takes from its pattern, decided once: the
// shortcut's shape, the path variable of a named pattern, and the
// variables of the endpoints.
struct PinnedShortest {
    ShortestBfsShape shape;
    const std::string* path_var = nullptr;
    std::optional<std::string_view> left_var;
    std::optional<std::string_view> right_var;
    // Over the runs of the statement that holds it, for the print of the
    // plan: the rows before it the search answered, and those it declined
    // (some row binds no endpoint to a node, or the shortcut declined), which
    // the search of the whole pattern then answered. The searches themselves
    // are counted in `shape.runs`.
    mutable std::uint64_t answered = 0;
    mutable std::uint64_t declined = 0;
};

// The print of what a statement's pinned searches took ("pinned to the
// nodes before it x2 (met in the middle x2)"); empty when it never ran.
std::string pinned_search_ran(const PinnedShortest& plan);

// The plan of `pattern`; absent when the shortcut does not answer it or no
// endpoint has a variable to pin (whatever the environment says).
std::optional<PinnedShortest> pinned_shortest_plan(const syntax::PathPattern& pattern);

// `try_pinned_shortest_bfs` over a plan made before.
std::optional<IntermediateResult> pinned_shortest_bfs(PathSearchHost& host, const PinnedShortest& plan,
                                                      const IntermediateResult& left, EndpointRuns ends = {});

// `pinned_shortest_bfs` after a statement step that holds `plan` (null: the
// step is no pinned shortest search), for a runtime that searches paths and
// takes the shortcut; else absent.
template <class R>
std::optional<IntermediateResult> pinned_shortest_rows(R& rt, const PinnedShortest* plan,
                                                       const IntermediateResult& left) {
    if constexpr (std::is_base_of_v<PathSearchHost, R>) {
        if (plan == nullptr || rt.shortest_bfs_disabled()) return std::nullopt;
        return pinned_shortest_bfs(rt, *plan, left);
    } else {
        return std::nullopt;
    }
}

}  // namespace kelvra::runtime::engine
