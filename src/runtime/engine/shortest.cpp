// Per-pair admission of the best-first shortest-path search, the
// breadth-first search itself (endpoints, parent bookkeeping, the level
// loops, the search from both ends and the reconstruction of shortest
// paths), and the store-independent checks of the breadth-first shortcut.
//
// The best-first expansion (`run_repetition_shortest`, admission per pair by
// `ShortestAdmission`) serves any repetition under a SHORTEST selector. The
// breadth-first shortcut (`run_shortest_bfs`, `emit_undirected_self_cycles`)
// answers SHORTEST 1 over a repeated single edge between two node patterns:
// collected (`try_shortest_bfs`), streamed to a row consumer that reads only
// what it needs (`stream_shortest_bfs`, `stream_shortest_ends`), or pinned to
// the nodes that the rows it joins with bind (`pinned_shortest_bfs`).
//
// The shapes the shortcut answers (`ShortestBfsShape`): SHORTEST 1 PATHS or
// SHORTEST 1 GROUPS in WALK mode over `A (E){lb,ub} B`, with A and B node
// patterns (possibly filtered), E a right, left or undirected edge without a
// variable and lb at most 1. The whole may sit under filters each of whose
// conjuncts reads the variables of one endpoint only, besides variables the
// pattern does not bind (those of an enclosing query) and without a
// subquery; `left` or `right` is then the endpoint's pattern under those
// conjuncts, owned by the shape. Each endpoint's nodes are found by its
// `BfsEndpointPlan`: any node, the carriers of one label, or the nodes where
// the endpoint pattern's rows end. `ends_share_vars`: A and B bind a variable
// in common. The shortcut's print says how it chooses between the two
// searches (`meet`: KELVRA_DISABLE_SHORTEST_MEET absent) and which searches
// a shape ran.
//
// A read of a shortcut row that the ends of its path and its edge count
// answer (`ShortestEndRead`): an end node (Node, as its variable's binding
// reads), a property of an end node (Property), or the path's edge count
// (Length); `right` picks the right endpoint's node, else the left's.
#include "runtime/engine/shortest.hpp"

#include <bit>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "optimizer/pushdown.hpp"
#include "runtime/engine/match_utilities.hpp"
#include "support/env.hpp"
#include "support/error.hpp"
#include "support/format.hpp"
#include "support/interrupt.hpp"

// The per-edge steps of a breadth-first search are folded into its loop.
#if defined(__GNUC__)
#define KELVRA_BFS_INLINE __attribute__((always_inline))
#else
#define KELVRA_BFS_INLINE
#endif

namespace kelvra::runtime::engine {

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
    virtual bool take_ends(std::uint32_t from, std::uint32_t to, std::uint32_t length);
    // Takes the ends and edge counts of several paths at once, in order, as
    // `take_ends` of each in turn would; whether the search goes on.
    virtual bool take_all_ends(std::span<const PathEnds> paths);
    // Takes `n` rows at once that agree on what the sink reads (`row` holds
    // that); whether the search goes on. By default `take` of a copy n times.
    virtual bool take_count(ResultRow& row, std::uint64_t n);
    // About `rows` more rows are coming.
    virtual void expect(std::size_t /*rows*/) {}
    // Sets `row` to what the sink reads of a row with `path` and `assignment`
    // and hands it over; whether the search goes on. A sink that reads ends
    // gets those of `path`, which must then be built.
    bool offer(ResultRow& row, model::Path&& path, Assignment&& assignment);

protected:
    ~BfsSink() = default;

private:
    Reads reads_;
};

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
//
// An endpoint matched as a pattern takes its rows from `ends` when that
// holds its compiled operators.
bool run_shortest_bfs(PathSearchHost& host, const ShortestBfsShape& shape, BfsSink& sink, const NodeMarks* left_pins = nullptr,
                      const NodeMarks* right_pins = nullptr, EndpointRuns ends = {});

bool ShortestEndsTaker::take_all(std::span<const PathEnds> paths) {
    for (const PathEnds& p : paths) {
        if (!take(p.from, p.to, p.length)) return false;
    }
    return true;
}

// The rows come in the order `stream_shortest_bfs` gives them, each batch
// announced first (`expect`); neither paths nor assignments are made. The
// taker's `take_all` takes the rows of a search without groups at once.
// Without groups the search keeps no parents.
bool stream_shortest_ends(PathSearchHost& host, const syntax::PathPattern& pattern, ShortestEndsTaker& taker,
                          BfsSearchRuns* searches) {
    const auto* named = pattern.get_if<syntax::PathPattern::Named>();
    const std::optional<ShortestBfsShape> shape = shortest_bfs_shape(named ? *named->pattern : pattern);
    if (!shape || host.shortest_bfs_disabled()) return false;
    struct Ends final : BfsSink {
        ShortestEndsTaker& to;
        explicit Ends(ShortestEndsTaker& t) : BfsSink(Reads::Ends), to(t) {}
        bool take(ResultRow&) override {
            KELVRA_CHECK(false, "a row handed to a breadth-first sink that reads ends");
            return false;
        }
        bool take_ends(std::uint32_t from, std::uint32_t to_node, std::uint32_t length) override {
            return to.take(from, to_node, length);
        }
        bool take_all_ends(std::span<const PathEnds> paths) override { return to.take_all(paths); }
        void expect(std::size_t rows) override { to.expect(rows); }
    } sink(taker);
    const bool answered = run_shortest_bfs(host, *shape, sink);
    if (searches != nullptr) searches->add(shape->runs);
    return answered;
}


bool BfsSink::take_ends(std::uint32_t, std::uint32_t, std::uint32_t) {
    KELVRA_CHECK(false, "a breadth-first sink handed ends it does not read");
    return false;
}

bool BfsSink::take_all_ends(std::span<const PathEnds> paths) {
    for (const PathEnds& p : paths)
        if (!take_ends(p.from, p.to, p.length)) return false;
    return true;
}

bool BfsSink::take_count(ResultRow& row, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) {
        ResultRow copy = row;
        if (!take(copy)) return false;
    }
    return true;
}

bool BfsSink::offer(ResultRow& row, model::Path&& path, Assignment&& assignment) {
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

namespace {

using model::Path;
using model::PathValue;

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
    // The assignment of the endpoint's row for `n`: the recorded row's, else
    // the binding of the variable of an any endpoint to `n`, or nothing.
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


BfsEndpointPlan bfs_endpoint_plan(const syntax::PathPattern& pattern);

// The endpoint of a node pattern (possibly under filters), from its plan. A
// pattern that asks only for one label takes the label's carriers from the
// store (the nodes, in the order, that matching it would give) without
// matching it. The pattern's rows, when they are needed, come from `rows`
// when it holds the pattern's compiled operators.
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
    // Every reached node but the source, ascending, into `out` (cleared
    // first).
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

BfsEndpoint BfsEndpoint::any(std::optional<VarId> var) {
    BfsEndpoint e;
    e.any_ = true;
    e.var_ = var;
    return e;
}

BfsEndpoint BfsEndpoint::nodes(const IntermediateResult& rows) {
    BfsEndpoint e;
    for (const ResultRow& row : rows) {
        const std::optional<std::uint32_t> n = path_end_node(row);
        if (!n || !e.marks_.add(*n)) continue;
        e.assignments_.push_back(row.assignment);
    }
    return e;
}

BfsEndpoint BfsEndpoint::nodes(const model::IdList& ids, std::optional<VarId> var) {
    BfsEndpoint e;
    e.var_only_ = true;
    e.var_ = var;
    e.marks_.add_all(ids);
    return e;
}

BfsEndpoint BfsEndpoint::restricted(const NodeMarks& pins) const {
    BfsEndpoint e;
    e.var_ = var_;
    e.var_only_ = any_ || var_only_;
    const std::vector<std::uint32_t>& order = any_ ? pins.nodes() : marks_.nodes();
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::uint32_t n = order[i];
        if (!any_ && !pins.contains(n)) continue;
        e.marks_.add(n);
        if (!e.var_only_) e.assignments_.push_back(assignments_[i]);
    }
    return e;
}

bool label_only_endpoint(const syntax::PathPattern& pattern, std::string_view& label) {
    if (pattern.kind() != syntax::PathPattern::Kind::Node) return false;
    const auto& desc = *pattern.element_desc();
    if (!desc) return false;
    const syntax::Descriptor& d = *desc;
    if (!d.dtype.label.is(types::LabelType::Kind::Label)) return false;
    if (!d.dtype.props.is(types::PropertyType::Kind::Open) || !d.dtype.props.entries().empty()) return false;
    if (!d.value_preds.empty() || !d.value_filters.empty()) return false;
    label = d.dtype.label.name();
    return true;
}

BfsEndpointPlan bfs_endpoint_plan(const syntax::PathPattern& pattern) {
    BfsEndpointPlan plan;
    plan.pattern = &pattern;
    const bool any = is_unconstrained_endpoint(pattern);
    if (any || label_only_endpoint(pattern, plan.label)) {
        plan.kind = any ? BfsEndpointPlan::Kind::Any : BfsEndpointPlan::Kind::Label;
        const auto& desc = *pattern.element_desc();
        if (desc && desc->var) plan.var = std::string_view(*desc->var);
    }
    return plan;
}

Assignment BfsEndpoint::assignment_for(std::uint32_t n) const {
    if (any_) return Assignment::from_optional(var_, PathValue::node(n));
    const std::uint32_t pos = marks_.position(n);
    if (pos == NodeMarks::none) return Assignment();
    return var_only_ ? Assignment::from_optional(var_, PathValue::node(n)) : assignments_[pos];
}

void BfsParents::grow(std::uint32_t n) {
    const std::size_t size = std::max(std::size_t{n} + 1, depth_.size() * 2);
    // `depth_` last: its size bounds every access to the others.
    seen_.resize((size + 63) / 64, 0);
    ends_.resize(size);
    depth_.resize(size, unseen);
}

BfsParents::Info BfsParents::info(std::uint32_t n) const {
    KELVRA_CHECK(seen(n), "a node the breadth-first search has not reached");
    return Info{depth_[n], ends_[n].first, ends_[n].last};
}

void BfsParents::append(std::vector<Entry>& entries, std::uint32_t& first, std::uint32_t& last, std::uint32_t parent,
                        std::uint32_t edge) {
    const auto at = static_cast<std::uint32_t>(entries.size());
    entries.push_back({parent, edge, none});
    if (last == none) {
        first = at;
    } else {
        entries[last].next = at;
    }
    last = at;
}

void BfsParents::reset(std::uint32_t source) {
    // Every parent a node gets is an entry: a search that kept no entries
    // (one that only marked nodes) left the nodes' parent ends clear.
    const bool parents_kept = !entries_.empty();
    if (touched_.size() * 8 > depth_.size()) {
        // A search that reached much of the graph: clearing the tables whole
        // runs through memory in order instead of all over it.
        std::fill(depth_.begin(), depth_.end(), unseen);
        if (parents_kept) std::fill(ends_.begin(), ends_.end(), Ends{});
        std::fill(seen_.begin(), seen_.end(), 0);
    } else {
        for (std::uint32_t n : touched_) {
            depth_[n] = unseen;
            if (parents_kept) ends_[n] = Ends{};
            seen_[n >> 6] = 0;
        }
    }
    touched_.clear();
    entries_.clear();
    return_ = Info{};
    source_ = source;
    if (source >= depth_.size()) grow(source);
    touched_.push_back(source);
    depth_[source] = 0;
    seen_[source >> 6] |= std::uint64_t{1} << (source & 63);
}

std::uint32_t BfsParents::depth(std::uint32_t n) const { return info(n).depth; }

void BfsParents::add_parent(std::uint32_t n, std::uint32_t parent, std::uint32_t edge) {
    KELVRA_CHECK(seen(n), "a parent added to a node the search has not reached");
    append(entries_, ends_[n].first, ends_[n].last, parent, edge);
}

void BfsParents::add_return(std::uint32_t depth, std::uint32_t parent, std::uint32_t edge) {
    if (return_.first == none) return_.depth = depth;
    append(entries_, return_.first, return_.last, parent, edge);
}

void BfsParents::reached_sorted_into(std::vector<std::uint32_t>& out) const {
    out.clear();
    const std::size_t count = touched_.size() - 1;
    if (count * 8 >= depth_.size()) {
        // Most of the table was reached: a pass over it is cheaper than a sort.
        // The marks are read a word at a time, skipping the unreached nodes.
        out.resize(count + 1);
        std::size_t at = 0;
        for (std::size_t w = 0; w < seen_.size(); ++w) {
            for (std::uint64_t bits = seen_[w]; bits != 0; bits &= bits - 1) {
                KELVRA_CHECK(at < out.size(), "more marked nodes than a breadth-first search reached");
                out[at++] = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
            }
        }
        KELVRA_CHECK(at == out.size(), "fewer marked nodes than a breadth-first search reached");
        const auto src = std::lower_bound(out.begin(), out.end(), source_);
        KELVRA_CHECK(src != out.end() && *src == source_, "a breadth-first search without its source marked");
        out.erase(src);
        return;
    }
    out.assign(touched_.begin() + 1, touched_.end());
    std::sort(out.begin(), out.end());
}

Path BfsParents::first_path(std::uint32_t target, EdgeDir dir) const {
    Path path;
    const std::uint32_t d = info(target).depth;
    path.elements.resize(std::size_t{d} * 2 + 1);
    std::size_t at = path.elements.size() - 1;
    path.elements[at] = PathValue::node(target);
    for (std::uint32_t n = target; n != source_;) {
        const std::uint32_t first = info(n).first;
        if (first == none || at < 2) return Path{};
        const Entry& entry = entries_[first];
        path.elements[--at] = edge_step_value(dir, entry.edge);
        path.elements[--at] = PathValue::node(entry.parent);
        n = entry.parent;
    }
    if (at != 0) return Path{};
    return path;
}

void BfsPathBuilder::build_links(std::uint32_t target) {
    constexpr std::uint32_t none = BfsParents::none;
    if (links_.empty()) links_.emplace(parents_.source_, std::vector<Link>{Link{none, 0}});
    if (links_.contains(target)) return;
    // Every node on a shortest way from the source to the target whose list
    // is not built yet; parents sit one level above their children, so
    // building by ascending depth finds every parent's list ready.
    std::vector<std::uint32_t> needed;
    support::HashSet<std::uint32_t> queued;
    std::vector<std::uint32_t> stack{target};
    queued.insert(target);
    while (!stack.empty()) {
        const std::uint32_t n = stack.back();
        stack.pop_back();
        needed.push_back(n);
        for (std::uint32_t at = parents_.info(n).first; at != none; at = parents_.entries_[at].next) {
            const std::uint32_t p = parents_.entries_[at].parent;
            if (!links_.contains(p) && queued.insert(p).second) stack.push_back(p);
        }
    }
    std::sort(needed.begin(), needed.end(), [this](std::uint32_t a, std::uint32_t b) {
        return parents_.info(a).depth < parents_.info(b).depth;
    });
    for (std::uint32_t n : needed) {
        std::vector<Link> list;
        for (std::uint32_t at = parents_.info(n).first; at != none && list.size() < max_shortest_paths;
             at = parents_.entries_[at].next) {
            const std::size_t count = links_.at(parents_.entries_[at].parent).size();
            for (std::size_t j = 0; j < count && list.size() < max_shortest_paths; ++j)
                list.push_back(Link{at, static_cast<std::uint32_t>(j)});
        }
        links_.emplace(n, std::move(list));
    }
}

Path BfsPathBuilder::materialize(std::uint32_t node, Link link) const {
    Path path;
    path.elements.push_back(PathValue::node(node));
    while (link.entry != BfsParents::none) {
        const BfsParents::Entry& entry = parents_.entries_[link.entry];
        path.elements.push_back(edge_step_value(dir_, entry.edge));
        path.elements.push_back(PathValue::node(entry.parent));
        link = links_.at(entry.parent)[link.path];
    }
    std::reverse(path.elements.begin(), path.elements.end());
    return path;
}

std::vector<Path> BfsPathBuilder::paths_to(std::uint32_t target, bool all) {
    std::vector<Path> out;
    if (target == parents_.source_) {
        out.push_back(Path{{PathValue::node(target)}});
        return out;
    }
    if (all) {
        build_links(target);
        const std::vector<Link>& list = links_.at(target);
        out.reserve(list.size());
        for (Link link : list) out.push_back(materialize(target, link));
        return out;
    }
    // The first way into every node, back to the source.
    Path path = parents_.first_path(target, dir_);
    if (!path.elements.empty()) out.push_back(std::move(path));
    return out;
}

std::vector<Path> BfsPathBuilder::cycle_paths(bool all) {
    std::vector<Path> out;
    for (std::uint32_t at = parents_.return_.first; at != BfsParents::none && out.size() < max_shortest_paths;
         at = parents_.entries_[at].next) {
        const BfsParents::Entry& entry = parents_.entries_[at];
        for (Path& path : paths_to(entry.parent, all)) {
            path.elements.push_back(edge_step_value(dir_, entry.edge));
            path.elements.push_back(PathValue::node(parents_.source_));
            out.push_back(std::move(path));
            if (out.size() >= max_shortest_paths) break;
        }
        if (!all) break;
    }
    return out;
}

// The states no lease holds, a few per thread.
constexpr std::size_t kept_bfs_states = 4;
thread_local std::vector<std::unique_ptr<BfsState>> idle_bfs_states;

BfsStateLease::BfsStateLease() {
    // Room for the return, so that the destructor cannot fail.
    idle_bfs_states.reserve(kept_bfs_states);
    if (idle_bfs_states.empty()) {
        state_ = std::make_unique<BfsState>();
    } else {
        state_ = std::move(idle_bfs_states.back());
        idle_bfs_states.pop_back();
    }
}

BfsStateLease::~BfsStateLease() {
    if (idle_bfs_states.size() < kept_bfs_states) idle_bfs_states.push_back(std::move(state_));
}

BfsEndpoint bfs_endpoint(PathSearchHost& host, const BfsEndpointPlan& plan, const PatternRun& rows) {
    using Kind = BfsEndpointPlan::Kind;
    const auto var_of = [&]() -> std::optional<VarId> {
        if (plan.var) return host.vars().intern(*plan.var);
        return std::nullopt;
    };
    if (plan.kind == Kind::Any) return BfsEndpoint::any(var_of());
    if (plan.kind == Kind::Label) {
        if (std::optional<model::IdList> ids = host.graph().nodes_with_label(plan.label))
            return BfsEndpoint::nodes(*ids, var_of());
    }
    return BfsEndpoint::nodes(pattern_rows(host, *plan.pattern, rows, 0));
}

template <class F>
void bfs_step(PathSearchHost& host, const BfsSearch& search, const syntax::Descriptor* desc, bool against,
              const std::vector<std::uint32_t>& frontier, AdjacencyScratch& scratch, F&& fn) {
    for (const std::uint32_t u : frontier) {
        support::poll_interrupt();
        for_each_adjacent(host, u, search.dir, search.reverse != against, desc, scratch,
                          [&](std::uint32_t e, std::uint32_t v) KELVRA_BFS_INLINE { fn(u, e, v); });
    }
}

std::uint32_t bfs_step_edge(PathSearchHost& host, const BfsSearch& search, std::uint32_t u, std::size_t i) {
    const GraphView& g = host.graph();
    const bool outgoing = (search.dir == EdgeDir::Right) != search.reverse;
    model::IdList scratch;
    const std::span<const std::uint32_t> list =
        outgoing ? g.outgoing_edges_view(u, scratch) : g.incoming_edges_view(u, scratch);
    KELVRA_CHECK(i < list.size(), "a far end past the edges it was listed beside");
    return list[i];
}

template <class F>
void bfs_step_far_ends(PathSearchHost& host, const BfsSearch& search, const std::vector<std::uint32_t>& frontier,
                       AdjacencyScratch& scratch, F&& fn) {
    const GraphView& g = host.graph();
    const bool outgoing = (search.dir == EdgeDir::Right) != search.reverse;
    for (const std::uint32_t u : frontier) {
        support::poll_interrupt();
        const std::span<const std::uint32_t> to =
            outgoing ? g.outgoing_targets_view(u, scratch.edges) : g.incoming_sources_view(u, scratch.edges);
        for (std::size_t i = 0; i < to.size(); ++i) fn(u, i, to[i]);
    }
}

void bfs_level_bottom_up(PathSearchHost& host, const BfsSearch& search, std::uint32_t level, model::IdList& nodes,
                         const std::vector<std::uint32_t>& frontier, std::vector<std::uint64_t>& bits,
                         BfsParents& parents, std::vector<std::uint32_t>& next, AdjacencyScratch& scratch) {
    const GraphView& g = host.graph();
    // A step u -> v follows an outgoing edge of u; v finds it among its incoming edges.
    const bool outgoing = (search.dir == EdgeDir::Right) != search.reverse;
    // A store that lists the far ends beside its edges spares a look-up of
    // each edge's end.
    const bool far_ends = g.lists_far_ends();
    // The frontier as a bitmap: a few kilobytes that stay in the cache,
    // where the depths of the nodes' neighbours would be read all over.
    std::uint32_t top = 0;
    for (const std::uint32_t u : frontier) top = std::max(top, u);
    const std::size_t words = std::size_t{top} / 64 + 1;
    if (bits.size() < words) bits.resize(words, 0);
    for (const std::uint32_t u : frontier) bits[u >> 6] |= std::uint64_t{1} << (u & 63);
    const std::uint64_t* const in_frontier = bits.data();
    const std::size_t limit = words * 64;
    const auto member = [&](std::uint32_t u) KELVRA_BFS_INLINE {
        return u < limit && ((in_frontier[u >> 6] >> (u & 63)) & 1) != 0;
    };
    std::size_t kept = 0;
    for (const std::uint32_t v : nodes) {
        if (parents.seen(v)) continue;
        support::poll_interrupt();
        bool found = false;
        const std::span<const std::uint32_t> from =
            far_ends ? (outgoing ? g.incoming_sources_view(v, scratch.edges) : g.outgoing_targets_view(v, scratch.edges))
                     : g.edges_with_ends(v, outgoing ? Incidence::Incoming : Incidence::Outgoing, scratch).ends;
        for (const std::uint32_t u : from) {
            if (!member(u)) continue;
            found = true;
            break;
        }
        if (found) {
            parents.mark(v, level);
            next.push_back(v);
        } else {
            nodes[kept++] = v;
        }
    }
    nodes.resize(kept);
    for (const std::uint32_t u : frontier) bits[u >> 6] = 0;
}

bool emit_bfs_rows(PathSearchHost&, std::uint32_t source, std::uint32_t t, const BfsSearch& search, const BfsParents& parents,
                   std::optional<BfsPathBuilder>& builder, BfsSink& sink, ResultRow& row) {
    // Without groups one row per target, its first path or its first cycle.
    const bool ends_only = !search.groups && sink.reads() == BfsSink::Reads::Ends;
    const auto take_ends = [&] {
        const std::uint32_t length = t == source ? parents.return_depth() : parents.level_of(t);
        return !(search.forward ? sink.take_ends(source, t, length) : sink.take_ends(t, source, length));
    };
    // Ends that share no variable always unify: no assignment is made.
    if (ends_only && !search.ends_may_clash) return take_ends();
    const bool bindings = sink.wants_bindings();
    Assignment unified;
    if (bindings || search.ends_may_clash) {
        const Assignment a = search.source_end->assignment_for(search.forward ? source : t);
        const Assignment b = search.target_end->assignment_for(search.forward ? t : source);
        if (!Assignment::can_unify(a, b)) return false;
        if (bindings) unified = Assignment::unify(a, b);
    }
    // Whether the sink stopped; `last` gives the assignment away.
    auto give = [&](model::Path&& path, bool last) {
        if (!search.forward) std::reverse(path.elements.begin(), path.elements.end());
        return !sink.offer(row, std::move(path), last ? std::move(unified) : Assignment(unified));
    };
    if (ends_only) return take_ends();
    if (!search.groups && !sink.wants_paths()) return give(model::Path{}, true);
    if (!search.groups && t != source) {
        model::Path path = parents.first_path(t, search.dir);
        if (path.elements.empty()) return false;
        return give(std::move(path), true);
    }
    if (!builder) builder.emplace(parents, search.dir);
    std::vector<model::Path> paths = t == source ? builder->cycle_paths(search.groups)
                                                 : builder->paths_to(t, search.groups);
    for (model::Path& path : paths) {
        if (give(std::move(path), false)) return true;
    }
    return false;
}

bool bfs_from_source(PathSearchHost& host, std::uint32_t source, const BfsSearch& search, BfsParents& parents, BfsSink& sink,
                     BfsBuffers& buf) {
    parents.reset(source);
    const BfsEndpoint& far = search.forward ? *search.target_end : *search.source_end;
    const bool want_return = search.cycles && far.contains(source) &&
                             (!search.targets || search.targets->contains(source));
    std::size_t remaining = 0;
    if (search.targets) {
        remaining = search.targets->size();
        if (search.targets->contains(source) && !want_return) --remaining;
    }
    const syntax::Descriptor* desc = bfs_edge_filter(search);
    // Without groups and without paths every target makes one row: the search
    // needs no parents.
    const bool marks_only = !search.groups && !sink.wants_paths();
    // Then only the set of reached nodes and their depths count: a level
    // that most of the graph is still ahead of may be taken bottom-up.
    const bool bottom_up = marks_only && !desc && search.dir != EdgeDir::Undirected;
    if (bottom_up) buf.nodes = host.graph().nodes();
    // The bottom-up levels drop the nodes they reach from `buf.nodes`.
    const std::size_t node_count = bottom_up ? buf.nodes.size() : 0;
    // Once a level went bottom-up, the returns to the source are found
    // after the search (a later level would find only deeper ones).
    bool went_bottom_up = false;
    std::vector<std::uint32_t>& frontier = buf.frontier;
    std::vector<std::uint32_t>& next = buf.next;
    frontier.assign(1, source);
    if (!(search.ub && *search.ub == 0) && !(search.targets && remaining == 0)) {
        for (std::uint32_t level = 1;; ++level) {
            next.clear();
            const std::size_t ahead = node_count - std::min(node_count, parents.reached_count());
            if (bottom_up && frontier.size() * bottom_up_ratio > ahead) {
                went_bottom_up = true;
                bfs_level_bottom_up(host, search, level, buf.nodes, frontier, buf.frontier_bits, parents, next,
                                    buf.adjacency);
                if (search.targets) {
                    for (const std::uint32_t v : next)
                        if (search.targets->contains(v)) --remaining;
                    if (remaining == 0) break;
                }
                if (next.empty()) break;
                if (search.ub && level >= *search.ub) break;
                frontier.swap(next);
                continue;
            }
            // A step onto the source (seen at depth 0) is a return.
            const auto visit = [&](std::uint32_t u, std::uint32_t e, std::uint32_t v) KELVRA_BFS_INLINE {
                if (bfs_visit(parents, search.groups, level, u, e, v, next, marks_only)) {
                    if (search.targets && search.targets->contains(v)) --remaining;
                } else if (v == source && search.cycles && !went_bottom_up) {
                    if (!parents.returned()) {
                        parents.add_return(level, u, e);
                        if (want_return && search.targets) --remaining;
                    } else if (search.groups && parents.return_depth() == level) {
                        parents.add_return(level, u, e);
                    }
                }
            };
            bool stepped = false;
            if (host.graph().lists_far_ends()) {
                if (bottom_up) {
                    // Only marks, over every edge of one direction: the far
                    // ends listed beside the edges spare a look-up of each
                    // edge's end; the edge itself is looked up for a return.
                    bfs_step_far_ends(host, search, frontier, buf.adjacency,
                                      [&](std::uint32_t u, std::size_t i, std::uint32_t v) KELVRA_BFS_INLINE {
                        if (!parents.seen(v)) {
                            parents.mark(v, level);
                            next.push_back(v);
                            if (search.targets && search.targets->contains(v)) --remaining;
                        } else if (v == source && search.cycles && !went_bottom_up && !parents.returned()) {
                            // Without groups only the first return counts.
                            parents.add_return(level, u, bfs_step_edge(host, search, u, i));
                            if (want_return && search.targets) --remaining;
                        }
                    });
                    stepped = true;
                }
            }
            if (!stepped) bfs_step(host, search, desc, false, frontier, buf.adjacency, visit);
            if (search.targets && remaining == 0) break;
            if (next.empty()) break;
            if (search.ub && level >= *search.ub) break;
            frontier.swap(next);
        }
    }

    // Bottom-up levels do not look at the steps back onto the source: the
    // shortest return comes from the closest reached predecessor (the first
    // of them), when it is close enough.
    if (went_bottom_up && search.cycles && !parents.returned()) {
        const bool outgoing = (search.dir == EdgeDir::Right) != search.reverse;
        const EdgesWithEnds into =
            host.graph().edges_with_ends(source, outgoing ? Incidence::Incoming : Incidence::Outgoing, buf.adjacency);
        std::uint32_t best = BfsParents::unreached;
        std::uint32_t best_u = 0;
        std::uint32_t best_e = 0;
        for (std::size_t i = 0; i < into.edges.size(); ++i) {
            const std::uint32_t e = into.edges[i];
            const std::uint32_t u = into.ends[i];
            const std::uint32_t d = parents.level_of(u);
            if (d >= best || (search.ub && std::size_t{d} + 1 > *search.ub)) continue;
            best = d;
            best_u = u;
            best_e = e;
        }
        if (best != BfsParents::unreached) parents.add_return(best + 1, best_u, best_e);
    }

    std::vector<std::uint32_t>& reached = buf.reached;
    parents.reached_sorted_into(reached);
    if (want_return && parents.returned())
        reached.insert(std::lower_bound(reached.begin(), reached.end(), source), source);
    if (!search.groups) sink.expect(reached.size());
    std::optional<BfsPathBuilder> builder;
    ResultRow row;
    // The targets are most often the far endpoint's own nodes: then one
    // test of a reached node does for both.
    const NodeMarks* targets = search.targets == &far.node_set() ? nullptr : search.targets;
    if (sink.reads() == BfsSink::Reads::Nothing && !search.groups && !search.ends_may_clash) {
        // One empty row per target: only their number counts.
        std::uint64_t rows = 0;
        for (std::uint32_t t : reached)
            if (far.contains(t) && (!targets || targets->contains(t))) ++rows;
        return rows != 0 && !sink.take_count(row, rows);
    }
    if (sink.reads() == BfsSink::Reads::Ends && !search.groups && !search.ends_may_clash) {
        // One row per target, made of its ends and depth alone: the rows
        // are handed over at once.
        std::vector<PathEnds>& ends = buf.ends;
        ends.clear();
        for (const std::uint32_t t : reached) {
            if (!far.contains(t)) continue;
            if (targets && !targets->contains(t)) continue;
            const std::uint32_t length = t == source ? parents.return_depth() : parents.level_of(t);
            ends.push_back(search.forward ? PathEnds{source, t, length} : PathEnds{t, source, length});
        }
        return !ends.empty() && !sink.take_all_ends(ends);
    }
    for (std::uint32_t t : reached) {
        if (!far.contains(t)) continue;
        if (targets && !targets->contains(t)) continue;
        if (emit_bfs_rows(host, source, t, search, parents, builder, sink, row)) return true;
    }
    return false;
}

bool bfs_meet(PathSearchHost& host, std::uint32_t source, std::uint32_t target, const BfsSearch& search, BfsParents& parents,
              BfsDepths& back, BfsBuffers& buf) {
    parents.reset(source);
    back.reset(target);
    if (search.ub && *search.ub == 0) return false;
    const syntax::Descriptor* desc = bfs_edge_filter(search);
    std::vector<std::uint32_t>& fwd = buf.frontier;
    std::vector<std::uint32_t>& bwd = buf.other;
    std::vector<std::uint32_t>& next = buf.next;
    fwd.assign(1, source);
    bwd.assign(1, target);
    std::uint32_t kf = 0;
    std::uint32_t kb = 0;
    bool met = false;
    while (!met) {
        if (fwd.empty() || bwd.empty()) return false;
        if (search.ub && std::size_t{kf} + kb >= *search.ub) return false;
        next.clear();
        if (fwd.size() <= bwd.size()) {
            ++kf;
            bfs_step(host, search, desc, false, fwd, buf.adjacency,
                     [&](std::uint32_t u, std::uint32_t e, std::uint32_t v) KELVRA_BFS_INLINE {
                if (bfs_visit(parents, search.groups, kf, u, e, v, next) && back.seen(v)) met = true;
            });
            fwd.swap(next);
        } else {
            ++kb;
            bfs_step(host, search, desc, true, bwd, buf.adjacency, [&](std::uint32_t, std::uint32_t, std::uint32_t v) KELVRA_BFS_INLINE {
                if (back.seen(v)) return;
                back.set(v, kb);
                next.push_back(v);
                if (parents.seen(v)) met = true;
            });
            bwd.swap(next);
        }
    }
    // Until the meeting no node was within kf of the source and within kb of
    // the target at once, so the distance is kf + kb.
    const std::uint32_t total = kf + kb;
    next.clear();
    for (std::uint32_t v : fwd)
        if (back.depth(v) == kb) next.push_back(v);
    fwd.swap(next);
    for (std::uint32_t level = kf + 1; level <= total; ++level) {
        const std::uint32_t want = total - level;
        next.clear();
        bfs_step(host, search, desc, false, fwd, buf.adjacency, [&](std::uint32_t u, std::uint32_t e, std::uint32_t v) KELVRA_BFS_INLINE {
            if (back.depth(v) == want) bfs_visit(parents, search.groups, level, u, e, v, next);
        });
        fwd.swap(next);
    }
    return parents.seen(target);
}


std::uint64_t pair_key(std::uint32_t start, std::uint32_t end) {
    return (std::uint64_t{start} << 32) | end;
}

// Moves the conjuncts of each of `conds` (filters over `body`, outermost
// first) onto the endpoint whose variables they read, as one filter over
// that endpoint's pattern: a row passes the filters over the whole exactly
// when every conjunct holds for it. A conjunct reading variables of both
// endpoints (or of an endpoint and anything else `body` binds) cannot move,
// nor one holding a subquery, whose body would then run outside the search:
// false.
bool place_endpoint_conditions(ShortestBfsShape& shape, const syntax::PathPattern& body,
                               const std::vector<const syntax::Expr*>& conds) {
    const syntax::NameSet bound = body.freevars();
    const syntax::NameSet ends[2] = {shape.left->freevars(), shape.right->freevars()};
    std::vector<syntax::Expr> placed[2];
    for (auto it = conds.rbegin(); it != conds.rend(); ++it) {
        for (syntax::Expr& conjunct : optimizer::pushdown::flatten_and(**it)) {
            if (conjunct.contains_subquery()) return false;
            std::set<std::string> reads;
            conjunct.referenced_vars(reads);
            bool fits[2] = {true, true};
            for (const std::string& name : reads) {
                if (!bound.contains(name)) continue;  // read from an enclosing query
                for (int side = 0; side < 2; ++side) fits[side] = fits[side] && ends[side].contains(name);
            }
            if (!fits[0] && !fits[1]) return false;
            placed[fits[0] ? 0 : 1].push_back(std::move(conjunct));
        }
    }
    using Owned = std::shared_ptr<const syntax::PathPattern>;
    const auto wrap = [&](int side, const syntax::PathPattern*& end, Owned& owned) {
        if (placed[side].empty()) return;
        owned = std::make_shared<const syntax::PathPattern>(
            syntax::PathPattern::filter(end->clone(), optimizer::pushdown::rebuild_and(std::move(placed[side]))));
        end = owned.get();
    };
    wrap(0, shape.left, shape.left_owned);
    wrap(1, shape.right, shape.right_owned);
    return true;
}

// The walk of `bounded_repeats_searchable`: counts every element variable's
// bindings and checks each condition against the variables bound under a
// repetition (`grouped`); `depth` is the number of repetitions around
// `pattern`.
bool conditions_stay_outside(const syntax::PathPattern& pattern, const syntax::NameSet& grouped, std::size_t depth,
                             support::HashMap<std::string, std::size_t>& bindings) {
    using syntax::PathPattern;
    using K = PathPattern::Kind;
    if (pattern.is_element()) {
        const auto& desc = *pattern.element_desc();
        if (desc && desc->var) ++bindings[*desc->var];
        return true;
    }
    switch (pattern.kind()) {
        case K::Concat: {
            const auto& c = pattern.as<PathPattern::Concat>();
            return conditions_stay_outside(*c.left, grouped, depth, bindings) &&
                   conditions_stay_outside(*c.right, grouped, depth, bindings);
        }
        case K::Union: {
            const auto& u = pattern.as<PathPattern::Union>();
            return conditions_stay_outside(*u.left, grouped, depth, bindings) &&
                   conditions_stay_outside(*u.right, grouped, depth, bindings);
        }
        case K::Join: {
            const auto& j = pattern.as<PathPattern::Join>();
            return conditions_stay_outside(*j.left, grouped, depth, bindings) &&
                   conditions_stay_outside(*j.right, grouped, depth, bindings);
        }
        case K::Filter: {
            const auto& f = pattern.as<PathPattern::Filter>();
            if (f.cond.contains_subquery()) return false;
            std::set<std::string> reads;
            f.cond.referenced_vars(reads);
            // Inside a repetition a condition may read what its own pattern
            // binds in the same iteration.
            syntax::NameSet own;
            if (depth > 0) {
                own = f.pattern->freevars();
                for (const std::string& name : f.pattern->group_vars()) own.erase(name);
            }
            for (const std::string& name : reads)
                if (grouped.contains(name) && !own.contains(name)) return false;
            return conditions_stay_outside(*f.pattern, grouped, depth, bindings);
        }
        case K::Repeat:
            return conditions_stay_outside(*pattern.as<PathPattern::Repeat>().pattern, grouped, depth + 1, bindings);
        case K::Questioned:
            return conditions_stay_outside(*pattern.as<PathPattern::Questioned>().pattern, grouped, depth, bindings);
        case K::Selected:
            return conditions_stay_outside(*pattern.as<PathPattern::Selected>().pattern, grouped, depth, bindings);
        case K::Named:
            return conditions_stay_outside(*pattern.as<PathPattern::Named>().pattern, grouped, depth, bindings);
        default: return true;
    }
}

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

// The most targets (nodes of the far end) for which the shortcut searches
// each (source, target) pair from both ends; with more, or any node, it
// searches from each source alone.
inline constexpr std::size_t max_met_targets = 16;

}  // namespace

// The edge count that every match of `pattern` has: one number for an
// element pattern alone, concatenations and unions of such
// patterns, fixed repetitions of them; absent for anything else (a variable
// count, a comma join's several paths).
std::optional<std::size_t> fixed_edge_count(const syntax::PathPattern& pattern) {
    using syntax::PathPattern;
    using K = PathPattern::Kind;
    if (pattern.is_element()) return pattern.is_edge() ? 1 : 0;
    switch (pattern.kind()) {
        case K::Concat: {
            const auto& c = pattern.as<PathPattern::Concat>();
            const std::optional<std::size_t> l = fixed_edge_count(*c.left);
            const std::optional<std::size_t> r = fixed_edge_count(*c.right);
            if (!l || !r || *l > SIZE_MAX - *r) return std::nullopt;
            return *l + *r;
        }
        case K::Union: {
            const auto& u = pattern.as<PathPattern::Union>();
            const std::optional<std::size_t> l = fixed_edge_count(*u.left);
            if (!l || fixed_edge_count(*u.right) != l) return std::nullopt;
            return l;
        }
        case K::Filter: return fixed_edge_count(*pattern.as<PathPattern::Filter>().pattern);
        case K::Named: return fixed_edge_count(*pattern.as<PathPattern::Named>().pattern);
        case K::Selected: return fixed_edge_count(*pattern.as<PathPattern::Selected>().pattern);
        case K::Questioned: {
            const std::optional<std::size_t> n = fixed_edge_count(*pattern.as<PathPattern::Questioned>().pattern);
            if (n != std::size_t{0}) return std::nullopt;
            return n;
        }
        case K::Repeat: {
            const auto& r = pattern.as<PathPattern::Repeat>();
            const std::optional<std::size_t> n = fixed_edge_count(*r.pattern);
            if (!n) return std::nullopt;
            if (*n == 0) return n;
            if (!r.ub || *r.ub != r.lb || r.lb > SIZE_MAX / *n) return std::nullopt;
            return r.lb * *n;
        }
        default: return std::nullopt;  // a comma join: several paths
    }
}

// `pattern` is the `Selected` pattern's inner pattern. True unless something
// outside a repetition looks into it: a condition that reads a variable bound
// under a repetition (other than one over a single iteration, reading its own
// variables) or a path variable, a condition holding a subquery, or a
// variable bound under a repetition and bound again anywhere else.
// A row the shortest-first search leaves out is never chosen by the
// selection, because the row of its pair and iteration class that the search
// kept instead makes an enclosing match of no greater length, earlier, with
// the same bindings outside the repetition; that fails only where something
// outside a repetition looks into it.
bool bounded_repeats_searchable(const syntax::PathPattern& pattern) {
    syntax::NameSet grouped = pattern.group_vars();
    pattern.add_path_vars(grouped);
    support::HashMap<std::string, std::size_t> bindings;
    if (!conditions_stay_outside(pattern, grouped, 0, bindings)) return false;
    for (const auto& [name, count] : bindings)
        if (count > 1 && grouped.contains(name)) return false;
    return true;
}

// With groups, every row whose length is among the first k distinct lengths
// admitted for the pair. Rows are offered in non-decreasing length, so the
// admitted rows are the shortest ones.
bool ShortestAdmission::admit(std::uint32_t start, std::uint32_t end, std::size_t len) {
    const std::uint64_t key = pair_key(start, end);
    if (!groups_) {
        std::size_t& count = paths_[key];
        if (count >= k_) return false;
        ++count;
        return true;
    }
    SmallVector<std::size_t, 2>& lens = lengths_[key];
    if (std::find(lens.begin(), lens.end(), len) != lens.end()) return true;
    if (lens.size() >= k_) return false;
    lens.push_back(len);
    return true;
}

// Whether `admit` rejects such a row now and at every later call with a
// length not below `len` (the pair is full).
bool ShortestAdmission::closed(std::uint32_t start, std::uint32_t end, std::size_t len) const {
    const std::uint64_t key = pair_key(start, end);
    if (!groups_) {
        const auto it = paths_.find(key);
        return k_ == 0 || (it != paths_.end() && it->second >= k_);
    }
    const auto it = lengths_.find(key);
    if (it == lengths_.end()) return k_ == 0;
    const auto& lens = it->second;
    return lens.size() >= k_ && std::find(lens.begin(), lens.end(), len) == lens.end();
}

// A conjunct above the whole that reads the variables of one endpoint only
// keeps or drops whole pairs of ends, so it is a further condition of that
// endpoint. The shape's search counts are its compiled operator's own.
std::optional<ShortestBfsShape> shortest_bfs_shape(const syntax::PathPattern& pattern) {
    using syntax::PathPattern;
    const auto* selected = pattern.get_if<PathPattern::Selected>();
    if (!selected) return std::nullopt;
    const auto& search = selected->prefix.search;
    if (selected->prefix.mode != syntax::PathMode::Walk) return std::nullopt;
    if (search.kind != syntax::PathSearch::Kind::ShortestPaths &&
        search.kind != syntax::PathSearch::Kind::ShortestGroups)
        return std::nullopt;
    if (search.count != 1) return std::nullopt;
    // Filters over the whole pattern, outermost first.
    const PathPattern* body = selected->pattern.get();
    std::vector<const syntax::Expr*> conds;
    while (const auto* filter = body->get_if<PathPattern::Filter>()) {
        conds.push_back(&filter->cond);
        body = filter->pattern.get();
    }
    const auto* outer = body->get_if<PathPattern::Concat>();
    if (!outer) return std::nullopt;
    const auto* inner = outer->left->get_if<PathPattern::Concat>();
    if (!inner) return std::nullopt;
    const auto* repeat = inner->right->get_if<PathPattern::Repeat>();
    if (!repeat || repeat->lb > 1) return std::nullopt;
    const std::optional<SingleEdge> edge = single_edge_dir(*repeat->pattern);
    if (!edge || (edge->desc && edge->desc->var)) return std::nullopt;
    if (!node_endpoint(*inner->left) || !node_endpoint(*outer->right)) return std::nullopt;
    ShortestBfsShape shape;
    shape.left = inner->left.get();
    shape.right = outer->right.get();
    if (!conds.empty() && !place_endpoint_conditions(shape, *body, conds)) return std::nullopt;
    shape.repeat = repeat;
    shape.dir = edge->dir;
    shape.desc = edge->desc;
    shape.groups = search.kind == syntax::PathSearch::Kind::ShortestGroups;
    const syntax::NameSet left_vars = shape.left->freevars();
    const syntax::NameSet right_vars = shape.right->freevars();
    shape.ends_share_vars = std::any_of(left_vars.begin(), left_vars.end(),
                                        [&](const std::string& name) { return right_vars.contains(name); });
    shape.left_end = bfs_endpoint_plan(*shape.left);
    shape.right_end = bfs_endpoint_plan(*shape.right);
    return shape;
}

// The plan holds the shortcut's shape, the path variable of a named pattern,
// and the variables of the endpoints; whether there is one does not depend
// on the environment.
std::optional<PinnedShortest> pinned_shortest_plan(const syntax::PathPattern& pattern) {
    const auto* named = pattern.get_if<syntax::PathPattern::Named>();
    std::optional<ShortestBfsShape> shape = shortest_bfs_shape(named ? *named->pattern : pattern);
    if (!shape) return std::nullopt;
    PinnedShortest plan;
    plan.left_var = endpoint_var(*shape->left);
    plan.right_var = endpoint_var(*shape->right);
    if (!plan.left_var && !plan.right_var) return std::nullopt;
    plan.shape = std::move(*shape);
    if (named) plan.path_var = &named->var;
    return plan;
}

// A read is an end node (as its variable's binding reads), a property of an
// end node, or the path's edge count; absent when some read needs the
// general evaluator, the path itself, or a variable that is not an
// endpoint's (nor, for an edge count, the path's).
std::optional<std::vector<ShortestEndRead>> shortest_end_reads(const syntax::PathPattern& pattern,
                                                               std::span<const KeyRead> reads) {
    const auto* named = pattern.get_if<syntax::PathPattern::Named>();
    const std::optional<ShortestBfsShape> shape = shortest_bfs_shape(named ? *named->pattern : pattern);
    if (!shape) return std::nullopt;
    const std::optional<std::string_view> left = endpoint_var(*shape->left);
    const std::optional<std::string_view> right = endpoint_var(*shape->right);
    using Kind = KeyRead::Kind;
    std::vector<ShortestEndRead> out;
    out.reserve(reads.size());
    for (const KeyRead& read : reads) {
        ShortestEndRead r;
        r.attr = read.attr;
        switch (read.kind) {
            case Kind::General: return std::nullopt;
            case Kind::PathLength:
                if (!named || read.var != named->var) return std::nullopt;
                r.kind = ShortestEndRead::Kind::Length;
                break;
            case Kind::Var:
            case Kind::Property:
                r.kind = read.kind == Kind::Var ? ShortestEndRead::Kind::Node : ShortestEndRead::Kind::Property;
                if (left && read.var == *left) {
                    r.right = false;
                } else if (right && read.var == *right) {
                    r.right = true;
                } else {
                    return std::nullopt;
                }
                break;
        }
        out.push_back(r);
    }
    return out;
}

// A switch is set when present with a valid UTF-8 value. Without meeting
// (KELVRA_DISABLE_SHORTEST_MEET) the shortcut searches from the source side
// only, also for a few targets.
bool shortest_bfs_disabled() { return support::env_switch_set("KELVRA_DISABLE_SHORTEST_BFS"); }

bool shortest_meet_disabled() { return support::env_switch_set("KELVRA_DISABLE_SHORTEST_MEET"); }

// The zero-iteration rows (lb = 0, each pre-admitted for its node's own
// pair) come first, then every admitted row with at least lb iterations in
// the order it leaves the queue. Admission is per pair of end nodes and per
// iteration class (the iteration count, counted up to lb): a row beyond the
// k-th shortest of its pair and class (or the k-th distinct length) is
// neither emitted nor extended. Unbounded, lb is 0 or 1. Bounded, the caller
// guarantees that every iteration has the same edge count; the rows kept are
// then, in the order of the level-by-level expansion, those of the expansion
// that a SHORTEST selection over any enclosing pattern can choose
// (`bounded_repeats_searchable`). With `sources`, only the rows that start at
// one of those nodes: the same rows, in the same order, as the unrestricted
// search gives for them, since pairs never share a start node. The
// iterations' rows come from `inner` when it holds the pattern's compiled
// operators.
// Rows of one pair and iteration class have the same continuations, so
// dropping a row beyond the k-th of its pair and class (and never queueing a
// candidate whose pair can admit nothing more) loses no admitted row and
// keeps the search finite. Unbounded, the iteration class is one per pair;
// bounded, with a fixed edge count per iteration, rows leave the queue level
// by level in the order the level-by-level expansion makes them.
IntermediateResult run_repetition_shortest(PathSearchHost& host, const syntax::PathPattern& pattern, std::size_t lb,
                                           std::size_t k, bool groups, std::size_t limit,
                                           const NodeSet* sources, PatternRun inner,
                                           std::optional<std::size_t> ub) {
    IntermediateResult result;
    if (ub && *ub < lb) return result;
    if (lb == 0) result = run_repetition_pattern(host, pattern);
    if (sources) std::erase_if(result, [&](const ResultRow& row) { return !sources->contains(row.path().elements.front().id()); });
    if ((limit != 0 && result.size() >= limit) || (ub && *ub == 0)) return cut_rows(std::move(result), limit);
    const IntermediateResult steps = iteration_rows(pattern_rows(host, pattern, inner, 0));
    if (steps.empty()) return cut_rows(std::move(result), limit);
    StepIndex index;
    index_steps(index, steps, steps.size());

    // One admission per iteration class: the iteration count while it is
    // below lb, lb from there on (a single class when lb is 0 or 1).
    std::vector<ShortestAdmission> admissions;
    auto admission = [&](std::size_t depth) -> ShortestAdmission& {
        const std::size_t cls = std::min(depth, lb) - std::min(lb, std::size_t{1});
        while (admissions.size() <= cls) admissions.emplace_back(groups, k);
        return admissions[cls];
    };
    for (const ResultRow& row : result) {
        const auto& el = row.path().elements;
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
        if (!s.end || (ub && depth > *ub) || admission(depth).closed(start, *s.end, len)) return;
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
        if (!admission(entry.depth).admit(entry.start, entry.end, entry.len)) continue;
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

namespace {

// `for_each_adjacent` with a scratch of its own.
template <class F>
void for_each_adjacent(PathSearchHost& host, std::uint32_t node, EdgeDir dir, bool reverse, const syntax::Descriptor* desc,
                       F&& fn) {
    AdjacencyScratch scratch;
    for_each_adjacent(host, node, dir, reverse, desc, scratch, std::forward<F>(fn));
}

// The shortest cycles from `v` back to `v` over the undirected edges that the
// descriptor accepts, handed to `sink` when the endpoint rows of `v` unify:
// a self-loop when there is one (with `groups` every self-loop, each once),
// else, when ub allows two edges, a step to a neighbour and back (with
// `groups` every such walk, over the same edge or a parallel one; without,
// the first neighbour over the same edge). Whether the sink stopped.
bool emit_undirected_self_cycles(PathSearchHost& host, std::uint32_t v, const syntax::Descriptor* desc,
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

}  // namespace

bool run_shortest_bfs(PathSearchHost& host, const ShortestBfsShape& shape, BfsSink& sink, const NodeMarks* left_pins,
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
    if (driven.is_any() || driven.node_list().size() > max_met_targets || host.shortest_meet_disabled()) {
        ++shape.runs.one_sided;
        for (std::uint32_t source : driving.node_list()) {
            if (bfs_from_source(host, source, bfs, parents, sink, buffers)) return true;
        }
        return true;
    }
    // Few targets: every (source, target) pair is searched from both ends,
    // targets in ascending id order per source, as the search from the
    // source would emit them.
    ++shape.runs.met;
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

std::string shortcut_search_route(bool meet) {
    if (!meet) return "the shortcut searches from each source alone (meeting switched off)";
    return support::format(
        "the shortcut meets in the middle when the far end holds at most {} nodes, else searches from each source "
        "alone",
        max_met_targets);
}

std::string shortcut_search_ran(const BfsSearchRuns& runs) {
    std::string out;
    if (runs.met != 0) out = support::format("met in the middle x{}", runs.met);
    if (runs.one_sided != 0) {
        if (!out.empty()) out += ", ";
        out += support::format("from each source x{}", runs.one_sided);
    }
    return out;
}

// The print of what a statement's pinned searches took, for example "pinned
// to the nodes before it x2 (met in the middle x2)"; empty when it never ran.
std::string pinned_search_ran(const PinnedShortest& plan) {
    std::string out;
    if (plan.answered != 0) {
        out = support::format("breadth-first shortcut pinned to the nodes before it x{}", plan.answered);
        if (const std::string searches = shortcut_search_ran(plan.shape.runs); !searches.empty()) {
            out += " (" + searches + ")";
        }
    }
    if (plan.declined != 0) {
        if (!out.empty()) out += ", ";
        out += support::format("the search below x{} (the pinned shortcut declined)", plan.declined);
    }
    return out;
}

// The pattern is a `Selected` pattern the shortcut answers, or one named by a
// path variable. The consumer's `accept(row)` answers whether to go on,
// `content()` says what it reads (Nothing, Bindings or Paths): no paths are
// built for one that reads only bindings unless the path variable needs
// them, neither paths nor bindings for one that only counts. `searches`,
// when given, receives the searches the run made. Answers whether the
// pattern was answered; when not, the consumer has seen nothing.
bool stream_shortest_bfs(PathSearchHost& host, const syntax::PathPattern& pattern, RowConsumer& consumer,
                         BfsSearchRuns* searches) {
    using Content = RowConsumer::Content;
    using Reads = BfsSink::Reads;
    const auto* named = pattern.get_if<syntax::PathPattern::Named>();
    const std::optional<ShortestBfsShape> shape = shortest_bfs_shape(named ? *named->pattern : pattern);
    if (!shape || host.shortest_bfs_disabled()) return false;
    const Content content = consumer.content();
    const bool paths = content == Content::Paths;
    const Reads reads = content == Content::Nothing ? Reads::Nothing : paths ? Reads::Paths : Reads::Bindings;

    struct Handoff final : BfsSink {
        RowConsumer& consumer;
        std::optional<VarId> path_var;  // bound to the row's path
        bool keep_path;
        Handoff(Reads r, RowConsumer& c, std::optional<VarId> v, bool keep)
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
        bool take_count(ResultRow& row, std::uint64_t n) override { return consumer.accept_count(row, n); }
    };
    // A path variable read through the bindings needs the path.
    const std::optional<VarId> path_var =
        named && reads != Reads::Nothing ? std::optional<VarId>(host.vars().intern(named->var)) : std::nullopt;
    Handoff sink(path_var ? Reads::Paths : reads, consumer, path_var, paths);
    const bool answered = run_shortest_bfs(host, *shape, sink);
    if (searches != nullptr) searches->add(shape->runs);
    return answered;
}

std::optional<IntermediateResult> try_shortest_bfs(PathSearchHost& host, const syntax::PathPattern& pattern, std::size_t limit) {
    const std::optional<ShortestBfsShape> shape = shortest_bfs_shape(pattern);
    if (!shape || host.shortest_bfs_disabled()) return std::nullopt;
    return shortest_bfs_rows(host, *shape, limit);
}

std::optional<IntermediateResult> shortest_bfs_rows(PathSearchHost& host, const ShortestBfsShape& shape, std::size_t limit,
                                                    EndpointRuns ends) {
    IntermediateResult out;
    CollectBfsRows sink(out, limit);
    if (!run_shortest_bfs(host, shape, sink, nullptr, nullptr, ends)) return std::nullopt;
    return out;
}

// The pattern is joined with `left` on the variables both bind (a later MATCH
// statement, or the right side of a comma); when the variable of an endpoint
// is bound to a node on every left row the search runs between those nodes
// only instead of between all pairs, which gives every row of the whole
// pattern that can join. Over the runs of the statement that holds it the
// plan counts the rows before it the search answered, and those it declined
// (some row binds no endpoint to a node, or the shortcut declined), which the
// search of the whole pattern then answered; the searches themselves are
// counted in `shape.runs`.
std::optional<IntermediateResult> pinned_shortest_rows(PathSearchHost& host, const PinnedShortest* plan,
                                                       const IntermediateResult& left) {
    if (plan == nullptr || host.shortest_bfs_disabled()) return std::nullopt;
    return pinned_shortest_bfs(host, *plan, left);
}

std::optional<IntermediateResult> pinned_shortest_bfs(PathSearchHost& host, const PinnedShortest& plan,
                                                      const IntermediateResult& left, EndpointRuns ends) {
    // The nodes the left rows bind an endpoint's variable to; absent when
    // some row binds it to no node.
    auto pins_of = [&](const std::optional<std::string_view>& name) -> std::optional<NodeMarks> {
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
    const std::optional<NodeMarks> left_pins = pins_of(plan.left_var);
    const std::optional<NodeMarks> right_pins = pins_of(plan.right_var);
    if (!left_pins && !right_pins) {
        ++plan.declined;
        return std::nullopt;
    }
    IntermediateResult rows;
    CollectBfsRows sink(rows, 0);
    if (!run_shortest_bfs(host, plan.shape, sink, left_pins ? &*left_pins : nullptr,
                          right_pins ? &*right_pins : nullptr, ends)) {
        ++plan.declined;
        return std::nullopt;
    }
    ++plan.answered;
    if (plan.path_var) {
        const VarId var = host.vars().intern(*plan.path_var);
        for (ResultRow& row : rows)
            row.assignment.extend(var, model::PathValue::path(model::PathValue::to_vec(row.path().elements)));
    }
    return rows;
}

}  // namespace kelvra::runtime::engine
