// The runtime's own path pattern matcher: a pattern compiled once into an
// immutable tree of operators, run over a `GraphView` with `MatchHooks`.
#pragma once

#include "runtime/engine/graph_view.hpp"
#include "runtime/engine/joins.hpp"
#include "runtime/engine/match_utilities.hpp"
#include "runtime/engine/operator_tree.hpp"
#include "syntax/path_prefix.hpp"

namespace kelvra::runtime::engine {
// What the innermost enclosing path search prefix asks of an unbounded repetition below it.
struct PathSearchContext {
    enum class Kind : std::uint8_t {
        Plain = 0,       // WALK with ALL or ANY k, and outside every prefix
        Shortest = 1,    // WALK with SHORTEST k PATHS or SHORTEST k GROUPS
        Restricted = 2,  // TRAIL, SIMPLE or ACYCLIC, whatever the selector
    };
    Kind kind = Kind::Plain;
    std::uint8_t flag = 0;    // Shortest: 0 for PATHS, 1 for GROUPS; Restricted: the `PathMode`
    std::uint64_t count = 0;  // Shortest: k
    bool bounded = false;     // Shortest: bounded repetitions inside are searched shortest first too

    friend bool operator==(const PathSearchContext&, const PathSearchContext&) = default;
};

struct SeededRepeat;
struct SeededSelection;
struct ShortestBfsShape;

// The nodes of a whole node scan that pass its tests, read from property columns.
class ColumnNodes {
public:
    virtual ~ColumnNodes() = default;
    virtual std::optional<model::IdList> nodes() const = 0;
};
inline constexpr std::string_view column_nodes_route =
    "property columns for a whole scan, else node tests (under a cut, or the label's node list unread)";

// What the matcher asks of the runtime; absent or false declines, as the defaults do.
class MatchHooks {
public:
    virtual ExprResult run_expr(const syntax::Expr& cond, const Assignment& assignment) = 0;
    virtual bool budget_expired() = 0;
    // The join engine's rows of a Concat or Join offered whole, its Filter conditions not applied.
    virtual std::optional<IntermediateResult> try_join_engine(const syntax::PathPattern& pattern,
                                                              std::size_t limit) = 0;
    virtual std::optional<IntermediateResult> try_concat_with_edge_repetition(
        const IntermediateResult& left, const SeededRepeat& seeded, std::size_t limit,
        const SeededSelection* shortest) = 0;
    virtual IntermediateResult run_repetition_unbounded_mode(const syntax::PathPattern& inner, PatternRun rows,
                                                             std::size_t lb, syntax::PathMode mode,
                                                             std::size_t limit) = 0;
    virtual IntermediateResult run_repetition_shortest(const syntax::PathPattern& inner, PatternRun rows,
                                                       std::size_t lb, std::size_t k, bool groups, std::size_t limit,
                                                       const NodeSet* sources, std::optional<std::size_t> ub) = 0;
    virtual std::optional<IntermediateResult> try_shortest_bfs(const ShortestBfsShape& shape, EndpointRuns ends,
                                                               std::size_t limit) = 0;
    virtual IntermediateResult apply_path_prefix(IntermediateResult rows, const syntax::PathPrefix& prefix) = 0;
    virtual bool pins_shortest_bfs() const { return false; }
    virtual std::optional<IntermediateResult> try_pinned_shortest_bfs(const PinnedShortest& plan, EndpointRuns ends,
                                                                       const IntermediateResult& left);
    // Appends to `kept`, in order, those of `nodes` on which `cond` holds in a row binding only `var`.
    virtual bool filter_nodes(const syntax::Expr& cond, VarId var, std::span<const std::uint32_t> nodes,
                              std::vector<std::uint32_t>& kept);
    virtual bool offers_engine(const syntax::PathPattern& pattern);
    virtual std::unique_ptr<const ColumnNodes> column_nodes(const syntax::PathPattern& node);
    // Reads property `attr` of each of `nodes` into `out` (null where absent).
    virtual bool read_node_properties(std::string_view attr, std::span<const std::uint32_t> nodes,
                                      std::span<model::Value> out);
protected:
    MatchHooks() = default;
    MatchHooks(const MatchHooks&) = default;
    MatchHooks& operator=(const MatchHooks&) = default;
    ~MatchHooks() = default;
};

// Switches read once per statement by the matcher's owner.
struct MatchSettings {
    bool shortest_bfs_disabled = false;   // KELVRA_DISABLE_SHORTEST_BFS
    bool shortest_meet_disabled = false;  // KELVRA_DISABLE_SHORTEST_MEET
    bool seeded_repeat_disabled = false;  // KELVRA_DISABLE_SEEDED_REPEAT
    bool pair_join_disabled = false;      // KELVRA_DISABLE_PAIR_JOIN
};

// Limits (0: none) stop a match early.
class PathMatcher {
public:
    using P = syntax::PathPattern;

    // The store, the variable table and the hooks must outlive the matcher.
    PathMatcher(const GraphView& store, VarTable& vars, MatchHooks& hooks, MatchSettings settings = {});
    ~PathMatcher();
    PathMatcher(const PathMatcher&) = delete;
    PathMatcher& operator=(const PathMatcher&) = delete;

    PathSearchContext path_search_context() const noexcept;
    void set_path_search_context(PathSearchContext context) noexcept;
    // An operator of a compiled pattern, which must outlive it; it holds no state of a run.
    class Op;
    using OpPtr = std::unique_ptr<const Op>;
    OpPtr compile(const syntax::PathPattern& pattern);
    std::uint64_t compiled_ops() const noexcept;  // operators built so far
    IntermediateResult run(const Op& op, std::size_t limit);
    IntermediateResult run_path_pattern(const syntax::PathPattern& pattern, std::size_t limit);
    IntermediateResult run_edge_pattern(const syntax::PathPattern& pattern);
    // The rows `run` gives, handed to `emit` until it answers false; whether it or `limit` stopped.
    bool stream_path_pattern(const syntax::PathPattern& pattern, std::size_t limit, RowSink emit);
    bool stream_compiled(const Op& op, std::size_t limit, RowSink emit);
    // The row count of an operator that counts without making rows; absent otherwise, nothing run.
    std::optional<std::uint64_t> count_compiled(const Op& op);
    class Impl;
private:
    std::unique_ptr<Impl> impl_;
};

// What callers see of an operator of a compiled pattern.
class PathMatcher::Op {
public:
    virtual ~Op() = default;
    Op(const Op&) = delete;
    Op& operator=(const Op&) = delete;
    const syntax::PathPattern& pattern() const noexcept { return *pattern_; }
    virtual Operator describe() const = 0;  // for the print of the plan
protected:
    explicit Op(const syntax::PathPattern& pattern) noexcept : pattern_(&pattern) {}
private:
    const syntax::PathPattern* pattern_;
};
}  // namespace kelvra::runtime::engine
