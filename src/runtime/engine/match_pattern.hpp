// The runtime's own path pattern matcher (`PathMatcher::run_path_pattern`):
// turns one path pattern into the rows that match it in a store. A pattern is
// first compiled (`PathMatcher::compile`) into an immutable tree of pattern
// operators, one class per variant, which takes once every decision that
// does not depend on the data; the tree is then run as often as wanted. Element patterns are scanned from the
// narrowest candidate list; concatenations are offered whole to the join
// engine first, then extended step by step from the left rows' last node or
// joined on the junction node; unions fill the other branch's variables with
// nulls; filters keep the rows whose condition is true; bounded repetitions
// grow level by level; named paths bind their variable. A node pattern under
// a filter that compares one of its properties with a constant by `=` takes
// its candidates from an equality index when one answers; a filter over a
// selective path search hands the conditions on its endpoints to the search
// (endpoint_conditions.hpp).
//
// The matcher reads the store through a `GraphView` and calls the hooks
// (`MatchHooks`), the seam to the parts of the runtime it dispatches to but
// does not own:
//
//   run_expr(cond, assignment)            -> ExprResult   expression evaluation
//   budget_expired()                      -> bool         the query budget poll
//   try_join_engine(pattern, limit)       -> optional rows: a Concat or Join
//       offered whole; absent when declined. The hook picks the plain or the
//       any-direction entry. The matcher keeps only the answered rows for
//       which every Filter condition of the offered pattern is true.
//   try_concat_with_edge_repetition(left, seeded, limit, shortest)
//                                          -> optional rows: the seeded edge
//       repetition after the left rows (`SeededRepeat`, taken from the
//       pattern when it is compiled), kept to what the SHORTEST selection
//       `shortest` can choose when given; absent when declined.
//   run_repetition_unbounded_mode(inner, rows, lb, mode, limit)  -> rows
//   run_repetition_shortest(inner, rows, lb, k, groups, limit, sources, ub)
//                                          -> rows
//       the unbounded repetitions under a restrictive mode and under a
//       SHORTEST selector, and the bounded ones under a SHORTEST selector
//       that may be searched (`ub` present); the latter only from the
//       `sources` nodes when they are given (the end nodes of the rows it is
//       concatenated to).
//       `rows` runs the inner pattern's compiled operators.
//   try_shortest_bfs(shape, ends, limit)   -> optional rows: the breadth-first
//       shortcut for a SHORTEST 1 pattern whose shape it answers (decided
//       when the pattern is compiled); `ends` runs the compiled endpoint
//       patterns. Absent when declined.
//   apply_path_prefix(rows, prefix)        -> rows: mode and selector applied.
// and, when the hooks have them:
//   try_pinned_shortest_bfs(plan, ends, left) -> optional rows (with
//       `pins_shortest_bfs` answering true): the right
//       side of a join that is a shortest search the shortcut answers,
//       between the nodes the left rows bind only; absent when declined.
//   offers_engine(pattern)                 -> bool, asked once per
//       concatenation or join when it is compiled: whether `try_join_engine`
//       can answer for it at all; by default every one is offered.
//
// Row order is part of the behaviour; limits (0 = none) are pushed into the
// scans, steps, unions and repetition levels, so that a limited match stops
// early. A compiled tree holds no state of a run: the path search context,
// which a Selected pattern sets for its inner pattern, lives in the matcher
// while a run lasts, and rows, levels and budgets in the run itself.
//
// The member bodies and the operators are in match_pattern.cpp. The operator
// interface (`Op`) is declared here in full, so that a source that holds and
// describes compiled operators needs none of the bodies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/path_value.hpp"
#include "runtime/assignment.hpp"
#include "runtime/engine/expr_result.hpp"
#include "runtime/engine/graph_view.hpp"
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

class MatchHooks {
public:
    virtual ExprResult run_expr(const syntax::Expr& cond, const Assignment& assignment) = 0;
    virtual bool budget_expired() = 0;
    virtual std::optional<IntermediateResult> try_join_engine(const syntax::PathPattern& pattern,
                                                              std::size_t limit) = 0;
    virtual std::optional<IntermediateResult> try_concat_with_edge_repetition(const IntermediateResult& left,
                                                                              const SeededRepeat& seeded,
                                                                              std::size_t limit,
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

    // Whether the hooks answer `try_pinned_shortest_bfs`; asked when a join
    // is compiled. Without it the join never plans the pinned search.
    virtual bool pins_shortest_bfs() const { return false; }
    virtual std::optional<IntermediateResult> try_pinned_shortest_bfs(const PinnedShortest& plan, EndpointRuns ends,
                                                                       const IntermediateResult& left);
    // Every concatenation and join is offered unless the hooks say otherwise.
    virtual bool offers_engine(const syntax::PathPattern& pattern);
    // The nodes of a whole scan of the node pattern `node` (one label, with
    // comparisons) that pass its tests, read from the label's property
    // columns, in the scan's order; absent, as by default, when the hooks
    // read no columns for it and the scan tests each node.
    virtual std::optional<model::IdList> column_filtered_nodes(const syntax::PathPattern& node);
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

// True when `cond` evaluated to the boolean true; null, any other value and
// an evaluation error are false.
inline bool is_true(const ExprResult& result) noexcept {
    return result.has_value() && result->kind() == model::Value::Kind::Bool && result->as_bool();
}

class PathMatcher {
public:
    using P = syntax::PathPattern;

    // The store, the variable table and the hooks must outlive the matcher.
    PathMatcher(const GraphView& store, VarTable& vars, MatchHooks& hooks, MatchSettings settings = {})
        : store_(store), vars_(vars), hooks_(hooks), settings_(settings) {}

    PathSearchContext path_search_context() const noexcept { return context_; }
    void set_path_search_context(PathSearchContext context) noexcept { context_ = context; }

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
    std::uint64_t compiled_ops() const noexcept { return compiled_ops_; }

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

    // Each row whose path ends at a node that the descriptor accepts and
    // whose variable binding agrees, with that binding added.
    IntermediateResult concat_with_node(const IntermediateResult& rows, const syntax::Descriptor* desc,
                                        std::size_t limit);

    // The rows for which `cond` evaluates to true, in order, at most `limit`.
    IntermediateResult apply_filter(IntermediateResult rows, const syntax::Expr& cond, std::size_t limit);

    // The zero-iteration rows of a repetition of `inner`: every live node as
    // a one-node path, with every variable of `inner` bound to an empty list.
    IntermediateResult run_repetition_pattern(const syntax::PathPattern& inner);

    // The rows `run_path_pattern(pattern, limit)` gives, in its order, each
    // handed to `emit` (`bool(ResultRow&&)`) as it is made, until `emit`
    // answers false or `limit` rows (0: no limit) were handed over; answers
    // whether either happened. The last step of a concatenation, filters and
    // named paths pass their rows on one at a time; other variants make
    // their rows first (a union names its variables after both branches ran,
    // and the names keep that order).
    template <class Emit>
    bool stream_path_pattern(const syntax::PathPattern& pattern, std::size_t limit, Emit&& emit) {
        if (limit == 0) return stream_pattern(pattern, 0, RowEmit(emit));
        std::size_t given = 0;
        auto counted = [&](ResultRow&& row) { return emit(std::move(row)) && ++given < limit; };
        return stream_pattern(pattern, limit, RowEmit(counted));
    }

    // The same for a compiled pattern.
    template <class Emit>
    bool stream_compiled(const Op& op, std::size_t limit, Emit&& emit) {
        if (limit == 0) return stream_op(op, 0, RowEmit(emit));
        std::size_t given = 0;
        auto counted = [&](ResultRow&& row) { return emit(std::move(row)) && ++given < limit; };
        return stream_op(op, limit, RowEmit(counted));
    }

    // The number of rows of a compiled pattern when its operator counts
    // them without making them (a comma join under a condition); absent
    // otherwise, with nothing run.
    std::optional<std::uint64_t> count_compiled(const Op& op);

private:
    using Positions = std::vector<std::uint32_t>;

    // A borrowed `bool(ResultRow&&)` callable, so that the nested streams of
    // one pattern share one instantiation.
    class RowEmit {
    public:
        template <class F>
        explicit RowEmit(F& f) noexcept
            : target_(&f), call_([](void* t, ResultRow&& row) { return (*static_cast<F*>(t))(std::move(row)); }) {}
        bool operator()(ResultRow&& row) const { return call_(target_, std::move(row)); }

    private:
        void* target_;
        bool (*call_)(void*, ResultRow&&);
    };

    // `stream_compiled` where `limit` only shortens the work: the caller
    // stops at the limit.
    bool stream_op(const Op& op, std::size_t limit, RowEmit emit);
    // The same for `pattern` compiled for this stream.
    bool stream_pattern(const syntax::PathPattern& pattern, std::size_t limit, RowEmit emit);

    template <class Emit>
    static bool emit_all(IntermediateResult rows, Emit&& emit);

    // How an edge pattern is walked, decided when it is compiled.
    enum class EdgeWay : std::uint8_t { Right, Left, Undirected, Any };
    static EdgeWay edge_way(const syntax::PathPattern& edge);

    // The operators of a compiled pattern, one per variant (match_pattern.cpp).
    class NodeScanOp;
    class EdgeScanOp;
    class ConcatOp;
    class NodeStepOp;
    class EdgeStepOp;
    class FilteredEdgeStepOp;
    class RepetitionStepOp;
    class HashJoinStepOp;
    class UnionOp;
    class QuestionedOp;
    class FilterOp;
    class JoinOp;
    class PairJoinOp;
    class RepeatOp;
    class SelectedOp;
    class NamedOp;

    class OpRun;
    class ContextScope;


    // The endpoint patterns of a breadth-first shortcut compiled, where the
    // shortcut may match them (null where it never does).
    struct EndpointOps {
        OpPtr left;
        OpPtr right;
    };
    EndpointOps compile_endpoints(const ShortestBfsShape& shape);

    std::unique_ptr<const RepeatOp> compile_repeat(const syntax::PathPattern& pattern);
    // The pair join of a Filter over a comma join whose sides share no name,
    // when the condition reads both sides; null otherwise.
    OpPtr compile_pair_join(const syntax::PathPattern& filter);

    // Whether a concatenation or join is offered whole to the join engine:
    // asked of the hooks once when it is compiled, when they can tell.
    bool offers_engine(const syntax::PathPattern& pattern);


    static bool reached(const IntermediateResult& rows, std::size_t limit) noexcept {
        return limit != 0 && rows.size() >= limit;
    }
    // What is left of `limit` after `have` rows: 0 stays "no limit".
    static std::size_t remaining(std::size_t limit, std::size_t have) noexcept { return limit == 0 ? 0 : limit - have; }

    std::optional<VarId> var_of(const syntax::Descriptor* desc);
    std::vector<VarId> sorted_ids(const syntax::NameSet& names);

    IntermediateResult node_scan(const syntax::Descriptor* desc, std::size_t limit);

    // A one-node row for every candidate that the descriptor accepts, in order.
    IntermediateResult node_rows(const CandidateNodes& candidates, const syntax::Descriptor* desc, std::size_t limit);
    // A one-node row for every node of `kept`, which passed the
    // descriptor's tests already, in order.
    IntermediateResult kept_node_rows(const model::IdList& kept, const syntax::Descriptor* desc);
    // The rows of `node_rows` on which `cond` holds, in order, at most
    // `limit`: the condition is tried on each accepted candidate's binding
    // before its row is built, so rejected nodes cost no row.
    IntermediateResult filtered_node_rows(const CandidateNodes& candidates, const syntax::Descriptor* desc,
                                          const syntax::Expr& cond, std::size_t limit);

    IntermediateResult directed_scan(const syntax::Descriptor* desc, bool right);

    IntermediateResult undirected_scan(const syntax::Descriptor* desc);

    // An emitter that appends to `out` and asks for more until it holds
    // `limit` rows (0: no limit).
    static auto collect_into(IntermediateResult& out, std::size_t limit);

    // The steps below hand each row they build to `emit` (`bool(ResultRow&&)`)
    // and end as soon as it answers false; they answer whether it did.

    // Each row whose path ends at a node that the descriptor accepts and
    // whose variable binding agrees, with that binding added.
    template <class Emit>
    bool step_node(const IntermediateResult& rows, const syntax::Descriptor* desc, Emit&& emit);

    template <class Emit>
    bool step_directed(const IntermediateResult& rows, const syntax::Descriptor* desc, bool forward, Emit&& emit);

    template <class Emit>
    bool step_undirected(const IntermediateResult& rows, const syntax::Descriptor* desc, Emit&& emit);

    // One edge step of any edge variant; any direction is forward, then
    // backward, then undirected.
    template <class Emit>
    bool step_edge_into(const IntermediateResult& rows, const syntax::Descriptor* desc, EdgeWay way, Emit&& emit);

    // The same, at most `limit` rows.
    IntermediateResult step_edge(const IntermediateResult& rows, const syntax::Descriptor* desc, EdgeWay way,
                                 std::size_t limit);

    // The rows of one edge pattern scanned alone, walked `way`.
    IntermediateResult edge_scan(const syntax::Descriptor* desc, EdgeWay way);

    // The rows of an offered pattern for which every Filter condition inside
    // it is true.
    IntermediateResult keep_filter_conditions(IntermediateResult rows, const syntax::PathPattern& pattern,
                                              std::size_t limit);

    IntermediateResult run_union(const Op& left, const Op& right, const syntax::NameSet& vars, std::size_t limit);

    IntermediateResult run_questioned(const Op& inner, std::size_t limit);

    // An unbounded repetition is finite only under the prefix that encloses
    // it; `inner_op` is the repeated pattern compiled.
    IntermediateResult run_unbounded(const Op& inner_op, std::size_t lb, std::size_t limit);

    // Levels 1 to ub of `inner`, each level the previous one extended by one
    // more iteration on its last node; the zero-iteration rows first when lb
    // is 0, then the rows of levels lb and above in level order.
    IntermediateResult run_bounded(const Op& inner, std::size_t lb, std::size_t ub, std::size_t limit);

    const GraphView& store_;
    VarTable& vars_;
    MatchHooks& hooks_;
    MatchSettings settings_;
    PathSearchContext context_;
    std::uint64_t compiled_ops_ = 0;
};

class PathMatcher::Op {
public:
    explicit Op(const syntax::PathPattern& pattern) noexcept : pattern_(&pattern) {}
    virtual ~Op() = default;
    Op(const Op&) = delete;
    Op& operator=(const Op&) = delete;

    const syntax::PathPattern& pattern() const noexcept { return *pattern_; }

    // The rows, at most `limit` (0: no limit).
    virtual IntermediateResult execute(PathMatcher& m, std::size_t limit) const = 0;
    // The rows handed to `emit` in `execute`'s order until it answers false;
    // `limit` only shortens the work. Answers whether `emit` stopped it.
    // Unless an operator passes its rows on as they come, they are made
    // first.
    virtual bool stream(PathMatcher& m, std::size_t limit, RowEmit emit) const {
        IntermediateResult rows = execute(m, limit);
        count(rows.size());
        return emit_all(std::move(rows), emit);
    }
    // The operator and its inputs for the debug print of a plan, with the
    // rows it gave over the runs so far.
    Operator describe() const { return counted(describe_op()); }

    // One run gave `rows` rows (the matcher's `run` and the streams count).
    void count(std::size_t rows) const noexcept {
        ++runs_;
        rows_ += rows;
    }

    // The number of rows `execute` gives without a limit, when the operator
    // can tell it without making them; absent otherwise.
    virtual std::optional<std::uint64_t> row_count(PathMatcher&) const { return std::nullopt; }

protected:
    virtual Operator describe_op() const = 0;
    Operator counted(Operator d) const {
        if (runs_ != 0) d.rows = rows_;
        return d;
    }
    // A streamed run that counts its rows as it passes them on.
    void count_row() const noexcept { ++rows_; }
    void count_run() const noexcept { ++runs_; }

private:
    const syntax::PathPattern* pattern_;
    // Over the statement's runs of this operator: one increment per run and
    // per row passed on, never an allocation.
    mutable std::uint64_t runs_ = 0;
    mutable std::uint64_t rows_ = 0;
};

}  // namespace kelvra::runtime::engine
