// The runtime's own path pattern matcher (`PathMatcher`): turns one path
// pattern into the rows that match it in a store. A pattern is compiled once
// (`PathMatcher::compile`) into an immutable tree of operators, which is then
// run as often as wanted. The matcher reads the store through a `GraphView`
// and reaches the parts of the runtime it dispatches to through `MatchHooks`.
//
// Row order is part of the behaviour; limits (0 = none) are pushed into the
// scans, steps, unions and repetition levels, so that a limited match stops
// early. A compiled tree holds no state of a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "runtime/assignment.hpp"
#include "runtime/engine/expr_result.hpp"
#include "runtime/engine/graph_view.hpp"
#include "runtime/engine/joins.hpp"
#include "runtime/engine/match_context.hpp"
#include "runtime/engine/match_utilities.hpp"
#include "runtime/engine/operator_tree.hpp"
#include "runtime/engine/pattern_run.hpp"
#include "runtime/result_row.hpp"
#include "runtime/var_table.hpp"
#include "syntax/expr.hpp"
#include "syntax/path_pattern.hpp"
#include "syntax/path_prefix.hpp"

namespace kelvra::runtime::engine {

// What path search takes from a pattern when it is compiled (repetition.hpp,
// shortest.hpp).
struct SeededRepeat;
struct SeededSelection;
struct ShortestBfsShape;
struct PinnedShortest;
class CandidateNodes;

// The nodes of a whole scan of one node pattern that pass its tests, read
// from its label's property columns: the route a compiled node scan holds
// when the plan settled it (`MatchHooks::column_nodes`), its column program
// compiled once.
class ColumnNodes {
public:
    virtual ~ColumnNodes() = default;
    // The nodes kept, in the scan's order; absent when this run cannot read
    // the label's node list, the scan then testing each node.
    virtual std::optional<model::IdList> nodes() const = 0;
};

// The print of a node scan's route over property columns.
inline constexpr std::string_view column_nodes_route =
    "property columns for a whole scan, else node tests (under a cut, or the label's node list unread)";

class MatchHooks {
public:
    // Expression evaluation.
    virtual ExprResult run_expr(const syntax::Expr& cond, const Assignment& assignment) = 0;
    // The query budget poll.
    virtual bool budget_expired() = 0;
    // The rows of a Concat or Join offered whole (the hook picks the plain
    // or the any-direction entry); absent when declined. The matcher keeps
    // only the answered rows for which every Filter condition of the offered
    // pattern is true.
    virtual std::optional<IntermediateResult> try_join_engine(const syntax::PathPattern& pattern,
                                                              std::size_t limit) = 0;
    // The seeded edge repetition after the `left` rows (`SeededRepeat`,
    // taken from the pattern when it is compiled), kept to what the SHORTEST
    // selection `shortest` can choose when given; absent when declined.
    virtual std::optional<IntermediateResult> try_concat_with_edge_repetition(const IntermediateResult& left,
                                                                              const SeededRepeat& seeded,
                                                                              std::size_t limit,
                                                                              const SeededSelection* shortest) = 0;
    // The unbounded repetitions under a restrictive mode and under a
    // SHORTEST selector, and the bounded ones under a SHORTEST selector that
    // may be searched (`ub` present); the latter only from the `sources`
    // nodes when they are given (the end nodes of the rows it is
    // concatenated to). `rows` runs the inner pattern's compiled operators.
    virtual IntermediateResult run_repetition_unbounded_mode(const syntax::PathPattern& inner, PatternRun rows,
                                                             std::size_t lb, syntax::PathMode mode,
                                                             std::size_t limit) = 0;
    virtual IntermediateResult run_repetition_shortest(const syntax::PathPattern& inner, PatternRun rows,
                                                       std::size_t lb, std::size_t k, bool groups, std::size_t limit,
                                                       const NodeSet* sources, std::optional<std::size_t> ub) = 0;
    // The breadth-first shortcut for a SHORTEST 1 pattern whose shape it
    // answers (decided when the pattern is compiled); `ends` runs the
    // compiled endpoint patterns. Absent when declined.
    virtual std::optional<IntermediateResult> try_shortest_bfs(const ShortestBfsShape& shape, EndpointRuns ends,
                                                               std::size_t limit) = 0;
    // The rows with the mode and the selector applied.
    virtual IntermediateResult apply_path_prefix(IntermediateResult rows, const syntax::PathPrefix& prefix) = 0;

    // Whether the hooks answer `try_pinned_shortest_bfs`; asked when a join
    // is compiled. Without it the join never plans the pinned search.
    virtual bool pins_shortest_bfs() const { return false; }
    // The right side of a join that is a shortest search the shortcut
    // answers, between the nodes the left rows bind only; absent when
    // declined.
    virtual std::optional<IntermediateResult> try_pinned_shortest_bfs(const PinnedShortest& plan, EndpointRuns ends,
                                                                       const IntermediateResult& left);
    // Appends to `kept`, in order, those of `nodes` on which `cond` holds for
    // a row binding `var` to the node and nothing else; false, as by
    // default, when the hooks leave the condition to each row. Asked with
    // each batch of a filtered node scan without a cut.
    virtual bool filter_nodes(const syntax::Expr& cond, VarId var, std::span<const std::uint32_t> nodes,
                              std::vector<std::uint32_t>& kept);
    // Whether `try_join_engine` can answer for a concatenation or join at
    // all, asked once when it is compiled; by default every one is offered.
    virtual bool offers_engine(const syntax::PathPattern& pattern);
    // The route of a whole scan of the node pattern `node` (one label, with
    // comparisons) over the label's property columns, as the statement's
    // plan settled it from the pattern and the switches; asked once when the
    // pattern is compiled. Null, as by default, when the plan leaves the
    // scan to test each node.
    virtual std::unique_ptr<const ColumnNodes> column_nodes(const syntax::PathPattern& node);
    // Reads the property `attr` of each of `nodes` into `out` (null where
    // absent), as a node's property reads it, for all of them at once;
    // false, as by default, when the hooks leave each read to the evaluator.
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
    // KELVRA_DISABLE_SHORTEST_BFS: never offer a Selected pattern to the
    // breadth-first shortcut.
    bool shortest_bfs_disabled = false;
    // KELVRA_DISABLE_SHORTEST_MEET: the shortcut searches from the source
    // side only, also for a few targets.
    bool shortest_meet_disabled = false;
    // KELVRA_DISABLE_SEEDED_REPEAT: a bounded repetition of one edge after
    // a pattern is never stepped out from the left rows' end nodes.
    bool seeded_repeat_disabled = false;
    // KELVRA_DISABLE_PAIR_JOIN: a comma join under a condition over both
    // sides builds every pair before the condition is tested.
    bool pair_join_disabled = false;
};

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

    // One operator of a compiled pattern (`compile`). It refers to the
    // pattern it was compiled from, which must outlive it, and holds the
    // decisions taken when it was built; a run (`execute`, `stream`) keeps
    // its state in the matcher it is given and in the run itself.
    class Op;
    using OpPtr = std::unique_ptr<const Op>;

    // `pattern` compiled into its tree of operators.
    OpPtr compile(const syntax::PathPattern& pattern);

    // How many operators this matcher has built so far: a compiled pattern
    // that runs again builds none.
    std::uint64_t compiled_ops() const noexcept;

    // The rows of a compiled pattern, at most `limit` of them (0: no limit).
    IntermediateResult run(const Op& op, std::size_t limit);

    // The rows matching `pattern`, at most `limit` of them (0: no limit):
    // the pattern compiled and run once.
    IntermediateResult run_path_pattern(const syntax::PathPattern& pattern, std::size_t limit);

    // The rows of one edge pattern scanned alone (no limit). A directed scan
    // polls the budget before each candidate and returns what it has once it
    // expires. An undirected edge gives two rows, one per orientation; a
    // self-loop gives one, as a step from its node does and as the join
    // engine's index holds it. (A directed self-loop under an any-direction
    // pattern gives two rows, one per direction, as both steps and the
    // engine's any-direction index do.)
    IntermediateResult run_edge_pattern(const syntax::PathPattern& pattern);

    // The rows `run_path_pattern(pattern, limit)` gives, in its order, each
    // handed to `emit` as it is made, until `emit` answers false or `limit`
    // rows (0: no limit) were handed over; answers whether either happened.
    bool stream_path_pattern(const syntax::PathPattern& pattern, std::size_t limit, RowSink emit);

    // The same for a compiled pattern.
    bool stream_compiled(const Op& op, std::size_t limit, RowSink emit);

    // The number of rows of a compiled pattern when its operator counts
    // them without making them (a comma join under a condition); absent
    // otherwise, with nothing run.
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

    // The operator and its inputs for the debug print of a plan, with the
    // rows it gave over the runs so far.
    virtual Operator describe() const = 0;

protected:
    explicit Op(const syntax::PathPattern& pattern) noexcept : pattern_(&pattern) {}

private:
    const syntax::PathPattern* pattern_;
};

}  // namespace kelvra::runtime::engine
