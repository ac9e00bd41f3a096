// Repetition of a path pattern and breadth-first path search: the
// zero-iteration rows (`run_repetition_pattern`), the depth-first expansion of
// an unbounded repetition under a restrictive path mode
// (`run_repetition_unbounded_mode`), the edge repetition seeded from the rows
// already matched on its left (`try_concat_with_edge_repetition`), and the
// breadth-first search between two node endpoints (`BfsEndpoint`,
// `bfs_endpoint`, `bfs_from_source`, `reconstruct_bfs_paths`). The bounded
// level-by-level expansion and the dispatch of unbounded repetitions belong
// to the matcher (match_pattern.hpp), which calls these.
//
// Everything here runs over a host (`PathSearchHost`), which the runtime is:
// it owns the store, the query's variable names and the budget, and matches
// inner patterns. The bodies are in repetition.cpp, but for the adjacency
// walk (`for_each_adjacent`), which is folded into the searches' loops.
#pragma once

#include <algorithm>
#include <memory>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "model/path_value.hpp"
#include "runtime/assignment.hpp"
#include "runtime/engine/graph_view.hpp"
#include "runtime/engine/match_element.hpp"
#include "runtime/engine/match_utilities.hpp"
#include "runtime/engine/path_ends.hpp"
#include "runtime/engine/path_modes.hpp"
#include "runtime/engine/pattern_run.hpp"
#include "runtime/result_row.hpp"
#include "runtime/var_table.hpp"
#include "support/error.hpp"
#include "support/hash_map.hpp"
#include "support/interrupt.hpp"
#include "syntax/descriptor.hpp"
#include "syntax/path_pattern.hpp"

// The per-edge steps of a breadth-first search are folded into its loop.
#if defined(__GNUC__)
#define KELVRA_BFS_INLINE __attribute__((always_inline))
#else
#define KELVRA_BFS_INLINE
#endif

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

protected:
    PathSearchHost() = default;
    PathSearchHost(const PathSearchHost&) = default;
    PathSearchHost& operator=(const PathSearchHost&) = default;
    ~PathSearchHost() = default;
};

// The rows of `pattern` (0 = no limit): from its compiled operators when
// `run` holds them, else matched by the host.
inline IntermediateResult pattern_rows(PathSearchHost& host, const syntax::PathPattern& pattern, const PatternRun& run,
                                std::size_t limit) {
    return run.compiled() ? run(limit) : host.run_path_pattern(pattern, limit);
}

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
inline IntermediateResult cut_rows(IntermediateResult rows, std::size_t limit) {
    if (limit != 0 && rows.size() > limit) rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(limit), rows.end());
    return rows;
}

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

// The query's numbers of the variables the pattern binds.
std::vector<VarId> pattern_var_ids(PathSearchHost& host, const syntax::PathPattern& pattern);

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

// Extends every row whose path ends at a node by one edge of the pattern
// `kind` (an edge pattern), binding nothing: the rows of the directed step
// forward, then backward, then the undirected step for an any-direction edge.
// With `next_origins`, appends to it, for each row made, the entry of
// `origins` of the row it grew from.
IntermediateResult step_one_edge(PathSearchHost& host, const IntermediateResult& rows, syntax::PathPattern::Kind kind,
                                 const syntax::Descriptor* desc, const std::vector<std::uint32_t>* origins = nullptr,
                                 std::vector<std::uint32_t>* next_origins = nullptr);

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
// node with the same iteration count (counted up to lb). Such rows have the
// same continuations and bindings outside the repetition, and come level by
// level, so a row left out, and every row grown from it, comes after k rows
// of its pair of ends that are no longer: the selection never takes it. The
// rows kept are the unrestricted rows' in their order, and a level holds at
// most k rows (or the walks of one length) per left row and end node
// instead of every walk.
std::optional<IntermediateResult> concat_with_edge_repetition(PathSearchHost& host, const IntermediateResult& left,
                                                              const SeededRepeat& seeded, std::size_t limit,
                                                              const SeededSelection* shortest = nullptr);

// A set of node ids that remembers the order nodes were added in. A few
// nodes are looked up by scanning; more get a flat table indexed by node id,
// so that a lookup during a search is one load.
class NodeMarks {
public:
    // Adds `n` unless it is present; whether it was added.
    bool add(std::uint32_t n);
    // Adds each of `ids` in order, as `add` would one by one.
    void add_all(std::span<const std::uint32_t> ids);
    bool contains(std::uint32_t n) const { return position(n) != none; }
    // The position of `n` in insertion order, or `none`.
    std::uint32_t position(std::uint32_t n) const {
        if (slot_.empty()) {
            const auto it = std::find(nodes_.begin(), nodes_.end(), n);
            return it == nodes_.end() ? none : static_cast<std::uint32_t>(it - nodes_.begin());
        }
        return n < slot_.size() ? slot_[n] : none;
    }
    std::size_t size() const noexcept { return nodes_.size(); }
    const std::vector<std::uint32_t>& nodes() const noexcept { return nodes_; }

    static constexpr std::uint32_t none = UINT32_MAX;

private:
    static constexpr std::size_t scan_limit = 16;
    std::vector<std::uint32_t> nodes_;
    std::vector<std::uint32_t> slot_;  // node id -> position; empty while scanning
};

// One endpoint of a breadth-first search: any node (`is_any`, binding the
// node pattern's variable when it has one), or the nodes where the endpoint
// pattern's rows end, each with the first such row, in order of first
// appearance.
class BfsEndpoint {
public:
    static BfsEndpoint any(std::optional<VarId> var);
    static BfsEndpoint nodes(const IntermediateResult& rows);
    // The nodes `ids` (in that order, repeats dropped), each with the row that
    // binds `var` (when present) to it and nothing else.
    static BfsEndpoint nodes(const model::IdList& ids, std::optional<VarId> var);
    // This endpoint admitting only the nodes of `pins`: in this endpoint's
    // order with their rows, or in the order of `pins` for an endpoint that
    // admits every node.
    BfsEndpoint restricted(const NodeMarks& pins) const;

    bool is_any() const noexcept { return any_; }
    // Whether the endpoint admits node `n`.
    bool contains(std::uint32_t n) const { return any_ || marks_.contains(n); }
    // The endpoint's row for `n`: the recorded row, else a one-node row binding
    // the variable of an any endpoint, or nothing.
    ResultRow row_for(std::uint32_t n) const;
    // The assignment of `row_for(n)`, without building its path.
    Assignment assignment_for(std::uint32_t n) const;
    // The recorded nodes in order of first appearance (empty for any).
    const std::vector<std::uint32_t>& node_list() const noexcept { return marks_.nodes(); }
    const NodeMarks& node_set() const noexcept { return marks_; }

private:
    bool any_ = false;
    // Every row binds `var_` to its node and nothing else; no assignments kept.
    bool var_only_ = false;
    std::optional<VarId> var_;
    NodeMarks marks_;
    std::vector<Assignment> assignments_;  // by position in `marks_`
};

// A node pattern with no filter above it whose descriptor constrains nothing.
// A `Filter` is never looked through: its condition must still hold, so such
// an endpoint is matched as a pattern.
inline bool is_unconstrained_endpoint(const syntax::PathPattern& pattern) {
    return pattern.kind() == syntax::PathPattern::Kind::Node && is_unconstrained_node(pattern);
}

// The one label a node pattern without a filter requires, when that is all
// it asks of a node.
bool label_only_endpoint(const syntax::PathPattern& pattern, std::string_view& label);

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

BfsEndpointPlan bfs_endpoint_plan(const syntax::PathPattern& pattern);

// The endpoint of a node pattern (possibly under filters). A pattern that
// asks only for one label takes the label's carriers from the store (the
// nodes, in the order, that matching it would give) without matching it.
BfsEndpoint bfs_endpoint(PathSearchHost& host, const syntax::PathPattern& pattern);

// The same from its plan; the pattern's rows, when they are needed, come
// from `rows` when it holds the pattern's compiled operators.
BfsEndpoint bfs_endpoint(PathSearchHost& host, const BfsEndpointPlan& plan, const PatternRun& rows);

// The levels and parents of one breadth-first search. Parents of a node are
// (parent node, edge) pairs in discovery order; the parents of a node at
// depth d are at depth d - 1. A search may also record its returns to the
// source (the last steps of its shortest cycles), kept apart from the source's
// own depth 0. Per-node state lives in arrays indexed by node id that grow to
// the largest id seen; a reset clears only the nodes the last search touched,
// so repeated searches cost what they reach, not the size of the graph.
class BfsParents {
public:
    // Forgets the last search but keeps the storage.
    void reset(std::uint32_t source);

    bool seen(std::uint32_t n) const { return n < depth_.size() && ((seen_[n >> 6] >> (n & 63)) & 1) != 0; }
    // Depth of a seen node.
    std::uint32_t depth(std::uint32_t n) const;
    // Records a newly reached node with its first parent.
    void discover(std::uint32_t n, std::uint32_t depth, std::uint32_t parent, std::uint32_t edge) {
        if (n >= depth_.size()) grow(n);
        KELVRA_CHECK(depth_[n] == unseen, "a node discovered twice by one breadth-first search");
        // Listed before it is marked, so that a reset always clears the mark.
        touched_.push_back(n);
        const auto at = static_cast<std::uint32_t>(entries_.size());
        entries_.push_back(Entry{parent, edge, none});
        depth_[n] = depth;
        seen_[n >> 6] |= std::uint64_t{1} << (n & 63);
        ends_[n] = Ends{at, at};
    }
    // Records a newly reached node without a parent: for a search whose
    // paths are never built.
    KELVRA_BFS_INLINE void mark(std::uint32_t n, std::uint32_t depth) {
        if (n >= depth_.size()) grow(n);
        KELVRA_CHECK(depth_[n] == unseen, "a node discovered twice by one breadth-first search");
        touched_.push_back(n);
        depth_[n] = depth;
        seen_[n >> 6] |= std::uint64_t{1} << (n & 63);
    }
    // The depth of `n`, or `unreached`.
    std::uint32_t level_of(std::uint32_t n) const { return n < depth_.size() ? depth_[n] : unreached; }
    // How many nodes the search reached, the source included.
    std::size_t reached_count() const noexcept { return touched_.size(); }
    static constexpr std::uint32_t unreached = UINT32_MAX;
    // Appends another parent of a seen node.
    void add_parent(std::uint32_t n, std::uint32_t parent, std::uint32_t edge);
    // Every reached node but the source, ascending.
    std::vector<std::uint32_t> reached_sorted() const;
    // The same into `out` (cleared first).
    void reached_sorted_into(std::vector<std::uint32_t>& out) const;
    // The one path that follows the first parent of every node from the
    // source to a reached node, [source] for the source itself.
    model::Path first_path(std::uint32_t target, EdgeDir dir) const;

    // A step from `parent` over `edge` back to the source at `depth`: the
    // first one found, or another one at the depth of the first.
    void add_return(std::uint32_t depth, std::uint32_t parent, std::uint32_t edge);
    bool returned() const noexcept { return return_.first != none; }
    // Depth of the first return; only meaningful once `returned()`.
    std::uint32_t return_depth() const noexcept { return return_.depth; }

    std::uint32_t source() const noexcept { return source_; }

private:
    friend class BfsPathBuilder;
    static constexpr std::uint32_t none = UINT32_MAX;
    static constexpr std::uint32_t unseen = UINT32_MAX;
    struct Entry {
        std::uint32_t parent;
        std::uint32_t edge;
        std::uint32_t next;
    };
    struct Info {
        std::uint32_t depth = unseen;
        std::uint32_t first = none;
        std::uint32_t last = none;
    };
    // The first and last of a node's parent entries.
    struct Ends {
        std::uint32_t first = none;
        std::uint32_t last = none;
    };
    // Makes room for node `n`.
    void grow(std::uint32_t n);
    Info info(std::uint32_t n) const;
    static void append(std::vector<Entry>& entries, std::uint32_t& first, std::uint32_t& last, std::uint32_t parent,
                       std::uint32_t edge);

    std::uint32_t source_ = 0;
    // Per node id: whether it was reached (a bit, so that the test of a step
    // onto a node mostly hits the cache), its depth (unseen when not
    // reached) and its parent entries.
    std::vector<std::uint64_t> seen_;
    std::vector<std::uint32_t> depth_;
    std::vector<Ends> ends_;
    // The nodes whose slot the current search set, the source first.
    std::vector<std::uint32_t> touched_;
    std::vector<Entry> entries_;
    Info return_;
};

// The most shortest paths kept per node when all of them are wanted.
inline constexpr std::size_t max_shortest_paths = 100000;

// Paths from the search's source to a reached node, as element lists running
// from the source. The all-paths lists of every node on the way are built
// without recursion, from the source outwards, and kept for later targets of
// the same search; each holds at most `max_shortest_paths` paths: for every
// parent in order, the parent's paths followed by the edge and the node.
class BfsPathBuilder {
public:
    BfsPathBuilder(const BfsParents& parents, EdgeDir dir) : parents_(parents), dir_(dir) {}

    // [source] for the source itself; with `all` every shortest path (capped),
    // else the one path that follows the first parent of every node.
    std::vector<model::Path> paths_to(std::uint32_t target, bool all);
    // The shortest cycles back to the source, from its recorded returns: for
    // every return in order (only the first without `all`), each path to its
    // parent followed by the step back; at most `max_shortest_paths`.
    std::vector<model::Path> cycle_paths(bool all);

private:
    // One path of a node: its parent entry and the position of the parent's
    // path it extends.
    struct Link {
        std::uint32_t entry;
        std::uint32_t path;
    };
    void build_links(std::uint32_t target);
    model::Path materialize(std::uint32_t node, Link link) const;

    const BfsParents& parents_;
    EdgeDir dir_;
    support::HashMap<std::uint32_t, std::vector<Link>> links_;
};

// `BfsPathBuilder(parents, dir).paths_to(target, all)`.
std::vector<model::Path> reconstruct_bfs_paths(std::uint32_t target, const BfsParents& parents, EdgeDir dir, bool all);

// One breadth-first search and what to make of its paths.
struct BfsSearch {
    const syntax::Descriptor* edge_desc = nullptr;  // null: every edge
    EdgeDir dir = EdgeDir::Right;
    // Follow the edges against their direction (the search runs from the
    // target side).
    bool reverse = false;
    std::optional<std::size_t> ub;
    bool groups = false;
    // Nodes to reach; the search ends once every one is reached, and only
    // they are emitted. Null: none (every node the far endpoint admits is).
    const NodeMarks* targets = nullptr;
    // The source belongs to `source_end` (else to `target_end`, and paths are
    // reversed to run from the source endpoint to the target endpoint).
    bool forward = true;
    // Also find the shortest cycles back to the source; they are emitted
    // among the targets, at the source's place in id order, when the far
    // endpoint admits the source.
    bool cycles = false;
    const BfsEndpoint* source_end = nullptr;
    const BfsEndpoint* target_end = nullptr;
    // Whether the endpoint rows of a source and a target may fail to unify
    // (the two endpoint patterns bind a variable in common); when not, a
    // row that reads no bindings needs no assignments at all.
    bool ends_may_clash = true;
};

// Where a breadth-first search puts its rows, and what of them is read: with
// `Nothing` the rows come empty (only their number counts), with `Bindings`
// they carry their assignments but no path, with `Paths` both. With `Ends`
// no row is made at all: `take_ends` gets the node each path starts at, the
// node it ends at and its number of edges.
class BfsSink {
public:
    enum class Reads : std::uint8_t { Nothing, Bindings, Paths, Ends };

    explicit BfsSink(Reads reads) : reads_(reads) {}
    Reads reads() const noexcept { return reads_; }
    bool wants_paths() const noexcept { return reads_ == Reads::Paths; }
    // Whether the rows carry their assignments.
    bool wants_bindings() const noexcept { return reads_ == Reads::Bindings || reads_ == Reads::Paths; }
    // Takes one row (it may be moved from); whether the search goes on.
    virtual bool take(ResultRow& row) = 0;
    // Takes the ends and the edge count of one path; whether the search goes
    // on. Called instead of `take` when the sink reads `Ends`.
    virtual bool take_ends(std::uint32_t /*from*/, std::uint32_t /*to*/, std::uint32_t /*length*/) {
        KELVRA_CHECK(false, "a breadth-first sink handed ends it does not read");
        return false;
    }
    // Takes the ends and edge counts of several paths at once, in order, as
    // `take_ends` of each in turn would; whether the search goes on.
    virtual bool take_all_ends(std::span<const PathEnds> paths) {
        for (const PathEnds& p : paths)
            if (!take_ends(p.from, p.to, p.length)) return false;
        return true;
    }
    // Takes `n` rows at once that agree on what the sink reads (`row` holds
    // that); whether the search goes on. By default `take` of a copy n times.
    virtual bool take_count(ResultRow& row, std::uint64_t n) {
        for (std::uint64_t i = 0; i < n; ++i) {
            ResultRow copy = row;
            if (!take(copy)) return false;
        }
        return true;
    }
    // About `rows` more rows are coming.
    virtual void expect(std::size_t /*rows*/) {}
    // Sets `row` to what the sink reads of a row with `path` and `assignment`
    // and hands it over; whether the search goes on. A sink that reads ends
    // gets those of `path`, which must then be built.
    bool offer(ResultRow& row, model::Path&& path, Assignment&& assignment) {
        if (reads_ == Reads::Ends) {
            const auto& el = path.elements;
            KELVRA_CHECK(!el.empty() && el.front().is_node() && el.back().is_node(),
                         "a path without its end nodes handed to a breadth-first sink");
            return take_ends(el.front().id(), el.back().id(), static_cast<std::uint32_t>(el.size() / 2));
        }
        row.paths.clear();
        if (wants_paths()) row.paths.push_back(std::move(path));
        row.assignment = wants_bindings() ? std::move(assignment) : Assignment();
        return take(row);
    }

protected:
    ~BfsSink() = default;

private:
    Reads reads_;
};

// Collects every row, up to `limit` (0 = no limit).
class CollectBfsRows final : public BfsSink {
public:
    CollectBfsRows(IntermediateResult& out, std::size_t limit) : BfsSink(Reads::Paths), out_(out), limit_(limit) {}
    bool take(ResultRow& row) override {
        out_.push_back(std::move(row));
        return !full();
    }
    void expect(std::size_t rows) override {
        if (limit_ == 0) out_.reserve(out_.size() + rows);
    }
    bool full() const noexcept { return limit_ != 0 && out_.size() >= limit_; }

private:
    IntermediateResult& out_;
    std::size_t limit_;
};

// The edge descriptor a search filters with: none when it constrains nothing.
inline const syntax::Descriptor* bfs_edge_filter(const BfsSearch& search) {
    const syntax::Descriptor* desc = search.edge_desc;
    if (desc && label_expr_is_trivial(desc->dtype.label) && !descriptor_reads_props(*desc)) return nullptr;
    return desc;
}

// One level of a breadth-first search: every step from a node u of
// `frontier` over an edge e the search admits onto a node v, as fn(u, e, v);
// `against` walks the edges the other way.
template <class F>
void bfs_step(PathSearchHost& host, const BfsSearch& search, const syntax::Descriptor* desc, bool against,
              const std::vector<std::uint32_t>& frontier, AdjacencyScratch& scratch, F&& fn);

// The step from `u` over `e` onto `v` at `level` of the search from the
// source: a first visit records it (with its parent unless `marks_only`)
// and puts `v` on `next` (true); with `groups` a further equally short way
// into `v` is kept too.
KELVRA_BFS_INLINE inline bool bfs_visit(BfsParents& parents, bool groups, std::uint32_t level, std::uint32_t u, std::uint32_t e,
                      std::uint32_t v, std::vector<std::uint32_t>& next, bool marks_only = false) {
    if (!parents.seen(v)) {
        if (marks_only) {
            parents.mark(v, level);
        } else {
            parents.discover(v, level, u, e);
        }
        next.push_back(v);
        return true;
    }
    if (groups && parents.depth(v) == level) parents.add_parent(v, u, e);
    return false;
}

// The frontiers and scratch lists a search reuses from one source to the next.
struct BfsBuffers {
    std::vector<std::uint32_t> frontier;
    std::vector<std::uint32_t> next;
    std::vector<std::uint32_t> other;
    std::vector<std::uint32_t> reached;
    // The rows of a search whose sink reads ends, before they are handed over.
    std::vector<PathEnds> ends;
    AdjacencyScratch adjacency;
    model::IdList nodes;
    // One bit per node id, set for the nodes of a bottom-up level's frontier
    // (and cleared again after the level).
    std::vector<std::uint64_t> frontier_bits;
};

// One level of a search over every edge of one direction (dir Left or
// Right) through a store that `lists_far_ends`: fn(u, i, v) for the step
// from a node u of `frontier` onto the far end v of the i-th edge of u's
// list (outgoing_edges_view, or incoming_edges_view against the edges).
template <class F>
void bfs_step_far_ends(PathSearchHost& host, const BfsSearch& search, const std::vector<std::uint32_t>& frontier,
                       AdjacencyScratch& scratch, F&& fn);

// The i-th edge of u's list that `bfs_step_far_ends` walked.
std::uint32_t bfs_step_edge(PathSearchHost& host, const BfsSearch& search, std::uint32_t u, std::size_t i);

// A level is taken bottom-up when its frontier holds more than one node in
// this many of those not reached yet.
inline constexpr std::size_t bottom_up_ratio = 8;

// One level of a search that only marks the nodes it reaches, bottom-up:
// every node not reached yet, in `nodes` order, is reached at `level` when
// one of its edges the other way (unfiltered, directed) comes from a node of
// `frontier` (the nodes at level - 1); its scan stops at the first such
// edge. The nodes reached go to `next`; `nodes` keeps, in order, only those
// still unreached, so later levels pass over none twice. `bits` is all clear
// on entry and on return (the frontier's bits are set for the level).
void bfs_level_bottom_up(PathSearchHost& host, const BfsSearch& search, std::uint32_t level, model::IdList& nodes,
                         const std::vector<std::uint32_t>& frontier, std::vector<std::uint64_t>& bits,
                         BfsParents& parents, std::vector<std::uint32_t>& next, AdjacencyScratch& scratch);

// Hands the rows of the paths from the search's source to `t` (a reached
// node, or the source for its shortest cycles) to `sink` when the endpoint
// rows unify; paths are built only when the sink reads them (or, with
// groups, when it reads ends: one per path), bindings only when it reads
// those. Whether the sink stopped the search.
bool emit_bfs_rows(PathSearchHost&, std::uint32_t source, std::uint32_t t, const BfsSearch& search, const BfsParents& parents,
                   std::optional<BfsPathBuilder>& builder, BfsSink& sink, ResultRow& row);

// Searches breadth-first from `source`, level by level up to ub, keeping
// every equally short way into a node when `groups` is set and the first one
// otherwise; then, for every reached node that the far endpoint admits (and
// the targets hold, when given), in ascending id order, hands the sink a row
// per path whose endpoint rows unify. Whether the sink stopped the search.
bool bfs_from_source(PathSearchHost& host, std::uint32_t source, const BfsSearch& search, BfsParents& parents, BfsSink& sink,
                     BfsBuffers& buf);

void bfs_from_source(PathSearchHost& host, std::uint32_t source, const BfsSearch& search, BfsParents& parents,
                     IntermediateResult& out, std::size_t limit);

// The depths of a breadth-first search that only measures: per node, its
// distance from the search's start, in a table indexed by node id that a
// reset clears only where the last search wrote.
class BfsDepths {
public:
    static constexpr std::uint32_t unseen = UINT32_MAX;
    void reset(std::uint32_t start) {
        for (std::uint32_t n : touched_) depth_[n] = unseen;
        touched_.clear();
        set(start, 0);
    }
    std::uint32_t depth(std::uint32_t n) const { return n < depth_.size() ? depth_[n] : unseen; }
    bool seen(std::uint32_t n) const { return depth(n) != unseen; }
    void set(std::uint32_t n, std::uint32_t d) {
        if (n >= depth_.size()) depth_.resize(std::max(std::size_t{n} + 1, depth_.size() * 2), unseen);
        touched_.push_back(n);
        depth_[n] = d;
    }

private:
    std::vector<std::uint32_t> depth_;
    std::vector<std::uint32_t> touched_;
};

// The tables and lists of breadth-first searches, kept from one search to the
// next and, through `BfsStateLease`, from one statement to the next on a
// thread: a search then pays for the nodes it reaches, never for sizing or
// clearing tables over the whole graph.
struct BfsState {
    BfsParents parents;
    BfsDepths back;
    BfsBuffers buffers;
};

// A state of this thread's pool for the lease's lifetime; a search nested in
// another (a subquery's) gets its own.
class BfsStateLease {
public:
    BfsStateLease();
    ~BfsStateLease();
    BfsStateLease(const BfsStateLease&) = delete;
    BfsStateLease& operator=(const BfsStateLease&) = delete;
    BfsState& operator*() const noexcept { return *state_; }
    BfsState* operator->() const noexcept { return state_.get(); }

private:
    std::unique_ptr<BfsState> state_;
};

// The shortest paths from `source` to `target` (distinct nodes), searched
// from both ends: level by level, each time on the side with the smaller
// frontier, until the two searches meet, the shorter side runs dry, or ub
// rules out a meeting. `parents` then holds exactly the parent lists that
// the search from the source alone would have given every node on a
// shortest path, so the paths to the target (the first one, or all of them
// with `groups`) come out as that search gives them:
// - the source side's levels are complete up to the level kf it reached,
//   with their parents in discovery order;
// - every parent of a node on a shortest path is on a shortest path too, so
//   carrying on from the nodes of level kf that lie on one (depth to the
//   target D - kf) and stepping only onto nodes at the right depth to the
//   target rebuilds the source side's search on those nodes, order and all.
// Whether a path exists.
bool bfs_meet(PathSearchHost& host, std::uint32_t source, std::uint32_t target, const BfsSearch& search, BfsParents& parents,
              BfsDepths& back, BfsBuffers& buf);

}  // namespace kelvra::runtime::engine

