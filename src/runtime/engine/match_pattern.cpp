// The matcher turns one path pattern into its rows. Element patterns are
// scanned from the narrowest candidate list; concatenations are offered whole
// to the join engine first, then extended step by step from the left rows'
// last node or joined on the junction node; unions fill the other branch's
// variables with nulls; filters keep the rows whose condition is true;
// bounded repetitions grow level by level; named paths bind their variable. A
// node pattern under a filter that compares one of its properties with a
// constant by `=` takes its candidates from an equality index when one
// answers; a filter over a selective path search hands the conditions on its
// endpoints to the search (`move_endpoint_conditions`, path_modes.hpp).
//
// The path search context, which a Selected pattern sets for its inner
// pattern, lives in the matcher while a run lasts, and rows, levels and
// budgets in the run itself. A compiled operator shows its callers only its
// pattern and its description; the matcher's state, its steps and the
// operators are here.
//
// The bodies of `PathMatcher` (match_pattern.hpp) and the operators of a
// compiled path pattern (`PathMatcher::compile`), one class per pattern
// variant. Each operator is built once from its pattern and never changed:
// what can be decided without the data is decided when it is built (the step
// a concatenation takes, whether it is offered to the join engine, a
// filter's split into endpoint conditions and its equality index probe, the
// breadth-first shortcut of a path search and its endpoints, the seeded step
// of a repetition; the repeated and endpoint patterns that path search
// matches are compiled with their operator), and a run calls the matcher's
// own steps and the hooks with that decision. A run's state (rows, levels, the
// path search context set by a path search) lives in the run and in the
// matcher, never in an operator; an operator only counts its runs, the rows
// it gave and which of its routes answered, for the print of the plan that
// ran (one increment per run or per row, nothing allocated).
#include "runtime/engine/match_pattern.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "runtime/engine/joins.hpp"
#include "runtime/engine/match_element.hpp"
#include "runtime/engine/match_utilities.hpp"
#include "runtime/engine/pair_condition.hpp"
#include "runtime/engine/path_modes.hpp"
#include "runtime/engine/shortest.hpp"
#include "runtime/value_compare.hpp"
#include "support/error.hpp"
#include "support/format.hpp"
#include "support/hash_map.hpp"
#include "support/interrupt.hpp"

namespace kelvra::runtime::engine {

// The hooks, as the matcher uses them:
// - `try_join_engine`: the hook picks the plain or the any-direction entry;
//   the matcher keeps only the answered rows for which every Filter
//   condition of the offered pattern is true.
// - `try_concat_with_edge_repetition`: the seeded edge repetition
//   (`SeededRepeat`, taken from the pattern when it is compiled) after the
//   `left` rows, kept to what the SHORTEST selection `shortest` can choose.
// - `run_repetition_unbounded_mode` and `run_repetition_shortest`: the
//   unbounded repetitions under a restrictive mode and under a SHORTEST
//   selector, and the bounded ones under a SHORTEST selector that may be
//   searched (`ub` present); the latter only from the `sources` nodes when
//   they are given (the end nodes of the rows it is concatenated to);
//   `rows` runs the inner pattern's compiled operators (repetition.hpp,
//   shortest.hpp).
// - `try_shortest_bfs`: for a SHORTEST 1 pattern whose shape the shortcut
//   answers (decided when the pattern is compiled); `ends` runs the compiled
//   endpoint patterns.
// - `apply_path_prefix`: the rows with the mode and the selector applied.
// - `pins_shortest_bfs`: without it a join never plans the pinned search;
//   `try_pinned_shortest_bfs` then answers the right side of a join that is
//   a shortest search the shortcut answers.
// - `filter_nodes`: asked with each batch of a filtered node scan without a
//   cut.
// - `offers_engine`: by default every concatenation or join is offered.
// - `column_nodes`: the route of a whole scan of a node pattern (one label,
//   with comparisons) over the label's property columns, as the statement's
//   plan settled it from the pattern and the switches; null when the plan
//   leaves the scan to test each node. The scan tests each node under a cut
//   or when the run cannot read the label's node list.
// - `read_node_properties`: as a node's property reads it, for all the nodes
//   at once; false when the hooks leave each read to the evaluator.
// - `filter_nodes`: false when the hooks leave the condition to each row.
// A column route (`ColumnNodes`) gives the nodes kept in the scan's order, its
// column program compiled once; `column_nodes_route` is its print.
std::optional<IntermediateResult> MatchHooks::try_pinned_shortest_bfs(const PinnedShortest&, EndpointRuns,
                                                                      const IntermediateResult&) {
    return std::nullopt;
}

bool MatchHooks::offers_engine(const syntax::PathPattern&) { return true; }

bool MatchHooks::filter_nodes(const syntax::Expr&, VarId, std::span<const std::uint32_t>, std::vector<std::uint32_t>&) {
    return false;
}

std::unique_ptr<const ColumnNodes> MatchHooks::column_nodes(const syntax::PathPattern&) { return nullptr; }

bool MatchHooks::read_node_properties(std::string_view, std::span<const std::uint32_t>, std::span<model::Value>) {
    return false;
}

namespace {

// True when `cond` evaluated to the boolean true; null, any other value and
// an evaluation error are false.
inline bool is_true(const ExprResult& result) noexcept {
    return result.has_value() && result->kind() == model::Value::Kind::Bool && result->as_bool();
}

void cut(IntermediateResult& rows, std::size_t limit) {
    if (limit != 0 && rows.size() > limit) rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(limit), rows.end());
}

model::Path one_node_path(std::uint32_t n) {
    model::Path path;
    path.elements.push_back(model::PathValue::node(n));
    return path;
}

model::Path three_path(std::uint32_t a, model::PathValue edge, std::uint32_t b) {
    model::Path path;
    path.elements.reserve(3);
    path.elements.push_back(model::PathValue::node(a));
    path.elements.push_back(std::move(edge));
    path.elements.push_back(model::PathValue::node(b));
    return path;
}

std::optional<std::uint32_t> last_node(const ResultRow& row) {
    if (row.paths.empty()) return std::nullopt;
    const auto& elems = row.paths.back().elements;
    if (elems.empty() || !elems.back().is_node()) return std::nullopt;
    return elems.back().id();
}

// Whether binding `var` to `value` agrees with the assignment.
bool fits(const Assignment& a, std::optional<VarId> var, const model::PathValue& value) {
    if (!var) return true;
    const model::PathValue* bound = a.get(*var);
    return bound == nullptr || *bound == value;
}

Assignment with_binding(const Assignment& a, std::optional<VarId> var, const model::PathValue& value) {
    Assignment out = a;
    if (var) out.extend(*var, value);
    return out;
}

ResultRow step_row(const ResultRow& row, std::uint32_t n, const model::PathValue& edge, std::uint32_t m,
                   std::optional<VarId> var) {
    const model::PathValue segment[3] = {model::PathValue::node(n), edge, model::PathValue::node(m)};
    return row.extend_path(std::span<const model::PathValue>(segment), with_binding(row.assignment, var, edge));
}

// The context a path search prefix sets for the pattern inside it.
PathSearchContext search_context_of(const syntax::PathPrefix& prefix) noexcept {
    using S = syntax::PathSearch::Kind;
    using Kind = PathSearchContext::Kind;
    if (prefix.mode != syntax::PathMode::Walk) return {Kind::Restricted, static_cast<std::uint8_t>(prefix.mode), 0};
    if (prefix.search.kind == S::ShortestPaths || prefix.search.kind == S::ShortestGroups)
        return {Kind::Shortest, static_cast<std::uint8_t>(prefix.search.kind == S::ShortestGroups ? 1 : 0),
                static_cast<std::uint64_t>(prefix.search.count)};
    return {};
}

}  // namespace

using Matcher = PathMatcher::Impl;

// The matcher's state and steps.
class PathMatcher::Impl {
public:
    Impl(const GraphView& store, VarTable& vars, MatchHooks& hooks, MatchSettings settings)
        : store_(store), vars_(vars), hooks_(hooks), settings_(settings) {}

    using Positions = std::vector<std::uint32_t>;

    // The operators' base: what a run of an operator does, over the matcher.
    class Op;
    using OpPtr = std::unique_ptr<const Op>;

    OpPtr compile(const syntax::PathPattern& pattern);
    IntermediateResult run(const Op& op, std::size_t limit);
    IntermediateResult run_path_pattern(const syntax::PathPattern& pattern, std::size_t limit);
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
    std::optional<std::uint64_t> count_compiled(const Op& op);

    // `stream_compiled` where `limit` only shortens the work: the caller
    // stops at the limit.
    bool stream_op(const Op& op, std::size_t limit, RowSink emit);
    // The same for `pattern` compiled for this stream.
    bool stream_pattern(const syntax::PathPattern& pattern, std::size_t limit, RowSink emit);

    template <class Emit>
    static bool emit_all(IntermediateResult rows, Emit&& emit);

    // How an edge pattern is walked, decided when it is compiled.
    enum class EdgeWay : std::uint8_t { Right, Left, Undirected, Any };
    static EdgeWay edge_way(const syntax::PathPattern& edge);

    // The operators of a compiled pattern, one per variant.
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
    // Hands `keep` each candidate that passes the node tests and on which
    // `cond` holds with `var` bound to it, in order, without a cut (a null
    // `desc`: candidates already tested).
    template <class Keep>
    void for_each_kept_node(const CandidateNodes& candidates, const syntax::Descriptor* desc, VarId var,
                            const syntax::Expr& cond, Keep&& keep);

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

class Matcher::Op : public PathMatcher::Op {
public:
    explicit Op(const syntax::PathPattern& pattern) noexcept : PathMatcher::Op(pattern) {}

    // The rows, at most `limit` (0: no limit).
    virtual IntermediateResult execute(Matcher& m, std::size_t limit) const = 0;
    // The rows handed to `emit` in `execute`'s order until it answers false;
    // `limit` only shortens the work. Answers whether `emit` stopped it.
    // Unless an operator passes its rows on as they come, they are made
    // first.
    virtual bool stream(Matcher& m, std::size_t limit, RowSink emit) const {
        IntermediateResult rows = execute(m, limit);
        count(rows.size());
        return emit_all(std::move(rows), emit);
    }
    Operator describe() const final { return counted(describe_op()); }

    // One run gave `rows` rows (the matcher's `run` and the streams count).
    void count(std::size_t rows) const noexcept {
        ++runs_;
        rows_ += rows;
    }

    // The number of rows `execute` gives without a limit, when the operator
    // can tell it without making them; absent otherwise.
    virtual std::optional<std::uint64_t> row_count(Matcher&) const { return std::nullopt; }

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
    // Over the statement's runs of this operator: one increment per run and
    // per row passed on, never an allocation.
    mutable std::uint64_t runs_ = 0;
    mutable std::uint64_t rows_ = 0;
};

// A run of a compiled operator in this matcher, lent to the hooks.
class Matcher::OpRun {
public:
    OpRun(Matcher& m, const Op* op) noexcept : m_(m), op_(op) {}
    IntermediateResult operator()(std::size_t limit) const { return m_.run(*op_, limit); }
    // Empty without an operator.
    PatternRun handle() const noexcept { return op_ != nullptr ? PatternRun(*this) : PatternRun(); }

private:
    Matcher& m_;
    const Op* op_;
};

// Sets the path search context for one inner evaluation and restores the
// previous one when it ends, by exception too.
class Matcher::ContextScope {
public:
    ContextScope(Matcher& m, PathSearchContext context) : m_(m), saved_(m.context_) { m.context_ = context; }
    ~ContextScope() { m_.context_ = saved_; }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    Matcher& m_;
    PathSearchContext saved_;
};

auto Matcher::collect_into(IntermediateResult& out, std::size_t limit) {
    return [&out, limit](ResultRow&& row) {
        out.push_back(std::move(row));
        return !reached(out, limit);
    };
}


// The print of which route answered an operator offered to the join engine
// first: "join engine", "matcher (engine declined)", or both with counts.
std::string engine_answers(std::uint64_t engine, std::uint64_t declined);

// A node pattern alone: its candidates scanned. With `columns` (the route
// the plan settled for one label with comparisons), a whole scan keeps the
// nodes the label's property columns pass; a scan under a limit, which stops
// at its first rows, and a run that cannot read the label's node list test
// each node.
class Matcher::NodeScanOp final : public Op {
public:
    NodeScanOp(const syntax::PathPattern& pattern, std::unique_ptr<const ColumnNodes> columns)
        : Op(pattern), desc_(desc_of(pattern.as<P::Node>().desc)), columns_(std::move(columns)) {}
    IntermediateResult execute(Matcher& m, std::size_t limit) const override {
        if (limit == 0) {
            if (std::optional<model::IdList> kept = column_nodes()) return m.kept_node_rows(*kept, desc_);
        }
        if (columns_) ++tested_runs_;
        return m.node_scan(desc_, limit);
    }
    // The nodes the whole scan keeps, in scan order.
    model::IdList nodes(Matcher& m) const {
        if (std::optional<model::IdList> kept = column_nodes()) return *std::move(kept);
        if (columns_) ++tested_runs_;
        model::IdList out;
        for (const std::uint32_t n : get_candidate_nodes(m.store_, desc_)) {
            if (filter_node(m.store_, n, desc_)) out.push_back(n);
        }
        return out;
    }
    Operator describe_op() const override {
        Operator out = node(OpKind::NodeScan, this->pattern().to_string());
        if (!columns_) return out;
        out.route = column_nodes_route;
        const auto runs = [](std::uint64_t n, std::uint64_t of) {
            return n == of ? std::string() : support::format(" x{}", n);
        };
        const std::uint64_t all = column_runs_ + tested_runs_;
        if (column_runs_ != 0) out.ran = "property columns" + runs(column_runs_, all);
        if (tested_runs_ != 0) out.ran += (out.ran.empty() ? "" : ", ") + ("node tests" + runs(tested_runs_, all));
        return out;
    }

private:
    std::optional<model::IdList> column_nodes() const {
        if (!columns_) return std::nullopt;
        std::optional<model::IdList> kept = columns_->nodes();
        if (kept) ++column_runs_;
        return kept;
    }

    const syntax::Descriptor* desc_;
    std::unique_ptr<const ColumnNodes> columns_;
    // Per route, the runs it answered (counted only with `columns_`).
    mutable std::uint64_t column_runs_ = 0;
    mutable std::uint64_t tested_runs_ = 0;
};

// An edge pattern alone: its candidates scanned in its direction.
class Matcher::EdgeScanOp final : public Op {
public:
    explicit EdgeScanOp(const syntax::PathPattern& pattern)
        : Op(pattern), desc_(desc_of(*pattern.element_desc())), way_(edge_way(pattern)) {}
    IntermediateResult execute(Matcher& m, std::size_t) const override { return m.edge_scan(desc_, way_); }
    Operator describe_op() const override {
        return node(OpKind::EdgeScan, this->pattern().to_string());
    }

private:
    const syntax::Descriptor* desc_;
    EdgeWay way_;
};

// A concatenation: offered whole to the join engine when `offered`, else
// (and when the engine declines) its own step after the left rows
// (`declined`, `stream_declined`). The engine's rows keep those on which
// every Filter condition of the pattern holds.
class Matcher::ConcatOp : public Op {
public:
    ConcatOp(const syntax::PathPattern& pattern, OpPtr left, bool offered)
        : Op(pattern), left_(std::move(left)), offered_(offered) {}

    IntermediateResult execute(Matcher& m, std::size_t limit) const final {
        if (offered_) {
            if (std::optional<IntermediateResult> rows = m.hooks_.try_join_engine(this->pattern(), limit)) {
                ++engine_runs_;
                return m.keep_filter_conditions(std::move(*rows), this->pattern(), limit);
            }
            ++declined_runs_;
        }
        IntermediateResult rows = declined(m, m.run(*left_, 0), limit);
        step_rows_ += rows.size();
        return rows;
    }
    bool stream(Matcher& m, std::size_t limit, RowSink emit) const final {
        if (offered_) {
            if (std::optional<IntermediateResult> rows = m.hooks_.try_join_engine(this->pattern(), limit)) {
                ++engine_runs_;
                IntermediateResult kept = m.keep_filter_conditions(std::move(*rows), this->pattern(), limit);
                this->count(kept.size());
                return emit_all(std::move(kept), emit);
            }
            ++declined_runs_;
        }
        this->count_run();
        auto counted = [&](ResultRow&& row) {
            this->count_row();
            ++step_rows_;
            return emit(std::move(row));
        };
        return stream_declined(m, m.run(*left_, 0), limit, RowSink(counted));
    }
    Operator describe_op() const final {
        Operator fallback = step_description(left_->describe());
        if (!offered_) return fallback;
        // The step's own rows, when the engine declined some run.
        if (declined_runs_ != 0) fallback.rows = step_rows_;
        Operator out = offered_node(this->pattern(), std::move(fallback));
        out.ran = engine_answers(engine_runs_, declined_runs_);
        return out;
    }

protected:
    // The step after the left rows, at most `limit` rows.
    virtual IntermediateResult declined(Matcher& m, const IntermediateResult& left, std::size_t limit) const = 0;
    // The same rows passed on as they come; the last step's rows are made
    // first unless the step streams.
    virtual bool stream_declined(Matcher& m, const IntermediateResult& left, std::size_t limit,
                                 RowSink emit) const {
        return emit_all(declined(m, left, limit), emit);
    }
    // The print of the step over the left side's print.
    virtual Operator step_description(Operator left) const = 0;

    static Operator expand(const syntax::PathPattern& right, Operator left) {
        std::vector<Operator> inputs;
        inputs.push_back(std::move(left));
        return node(OpKind::Expand, right.to_string(), std::move(inputs));
    }
    static Operator hash_joined(Operator left, Operator right) {
        std::vector<Operator> inputs;
        inputs.push_back(std::move(left));
        inputs.push_back(std::move(right));
        return node(OpKind::HashJoin, {}, std::move(inputs));
    }
    const syntax::PathPattern& right_pattern() const { return *this->pattern().template as<P::Concat>().right; }

private:
    OpPtr left_;
    bool offered_;
    // Runs the join engine answered and declined, and the rows of the
    // matcher's step.
    mutable std::uint64_t engine_runs_ = 0;
    mutable std::uint64_t declined_runs_ = 0;
    mutable std::uint64_t step_rows_ = 0;
};

// A concatenation ending in a node pattern: the left rows whose path ends at
// a node the pattern accepts.
class Matcher::NodeStepOp final : public ConcatOp {
public:
    NodeStepOp(const syntax::PathPattern& pattern, OpPtr left, bool offered)
        : ConcatOp(pattern, std::move(left), offered),
          desc_(desc_of(this->right_pattern().template as<P::Node>().desc)) {}

protected:
    IntermediateResult declined(Matcher& m, const IntermediateResult& left, std::size_t limit) const override {
        return m.concat_with_node(left, desc_, limit);
    }
    bool stream_declined(Matcher& m, const IntermediateResult& left, std::size_t, RowSink emit) const override {
        return m.step_node(left, desc_, emit);
    }
    Operator step_description(Operator left) const override {
        return ConcatOp::expand(this->right_pattern(), std::move(left));
    }

private:
    const syntax::Descriptor* desc_;
};

// A concatenation ending in an edge pattern: each left row extended by the
// edges of its last node in the pattern's direction.
class Matcher::EdgeStepOp final : public ConcatOp {
public:
    EdgeStepOp(const syntax::PathPattern& pattern, OpPtr left, bool offered)
        : ConcatOp(pattern, std::move(left), offered),
          desc_(desc_of(*this->right_pattern().element_desc())),
          way_(edge_way(this->right_pattern())) {}

protected:
    IntermediateResult declined(Matcher& m, const IntermediateResult& left, std::size_t limit) const override {
        return m.step_edge(left, desc_, way_, limit);
    }
    bool stream_declined(Matcher& m, const IntermediateResult& left, std::size_t, RowSink emit) const override {
        return m.step_edge_into(left, desc_, way_, emit);
    }
    Operator step_description(Operator left) const override {
        return ConcatOp::expand(this->right_pattern(), std::move(left));
    }

private:
    const syntax::Descriptor* desc_;
    EdgeWay way_;
};

// A concatenation ending in a filtered edge pattern: the edge step without
// limit, then the condition, which sees the left rows' bindings too.
class Matcher::FilteredEdgeStepOp final : public ConcatOp {
public:
    FilteredEdgeStepOp(const syntax::PathPattern& pattern, OpPtr left, OpPtr right, bool offered)
        : ConcatOp(pattern, std::move(left), offered), right_(std::move(right)) {
        const auto& f = this->right_pattern().template as<P::Filter>();
        cond_ = &f.cond;
        desc_ = desc_of(*f.pattern->element_desc());
        way_ = edge_way(*f.pattern);
    }

protected:
    IntermediateResult declined(Matcher& m, const IntermediateResult& left, std::size_t limit) const override {
        return m.apply_filter(m.step_edge(left, desc_, way_, 0), *cond_, limit);
    }
    bool stream_declined(Matcher& m, const IntermediateResult& left, std::size_t, RowSink emit) const override {
        return m.step_edge_into(left, desc_, way_, [&](ResultRow&& row) {
            return !is_true(m.hooks_.run_expr(*cond_, row.assignment)) || emit(std::move(row));
        });
    }
    Operator step_description(Operator left) const override {
        return ConcatOp::hash_joined(std::move(left), right_->describe());
    }

private:
    // The right side, for the print.
    OpPtr right_;
    const syntax::Expr* cond_ = nullptr;
    const syntax::Descriptor* desc_ = nullptr;
    EdgeWay way_ = EdgeWay::Right;
};

// A repetition: bounded, level by level over the inner pattern's rows, or
// shortest first when a SHORTEST path search around it allows
// (`searched_shortest`); unbounded, by the search the enclosing path search
// prefix asks for, over the inner pattern's compiled operators.
class Matcher::RepeatOp final : public Op {
public:
    RepeatOp(const syntax::PathPattern& pattern, OpPtr inner)
        : Op(pattern),
          inner_(std::move(inner)),
          rep_(&pattern.as<P::Repeat>()),
          fixed_steps_(fixed_edge_count(*rep_->pattern).has_value()) {}
    IntermediateResult execute(Matcher& m, std::size_t limit) const override {
        if (!rep_->ub) return m.run_unbounded(*inner_, rep_->lb, limit);
        if (searched_shortest(m)) return run_shortest(m, limit, nullptr);
        return m.run_bounded(*inner_, rep_->lb, *rep_->ub, limit);
    }
    // Whether this bounded repetition is searched shortest first: under a
    // SHORTEST path search that allows it, when every iteration has the same
    // edge count, so that the search meets the rows in the order of the
    // level-by-level expansion.
    bool searched_shortest(const Matcher& m) const {
        return rep_->ub && fixed_steps_ && m.context_.kind == PathSearchContext::Kind::Shortest && m.context_.bounded;
    }
    // The shortest-first search under the current context, from `sources`
    // only when given.
    IntermediateResult run_shortest(Matcher& m, std::size_t limit, const NodeSet* sources) const {
        const OpRun rows(m, inner_.get());
        return m.hooks_.run_repetition_shortest(*rep_->pattern, rows.handle(), rep_->lb,
                                                static_cast<std::size_t>(m.context_.count), m.context_.flag == 1,
                                                limit, sources, rep_->ub);
    }
    Operator describe_op() const override {
        std::vector<Operator> inputs;
        inputs.push_back(inner_->describe());
        return node(OpKind::Repetition, repetition_bounds(*rep_), std::move(inputs));
    }
    const Op& inner() const noexcept { return *inner_; }

private:
    OpPtr inner_;
    const P::Repeat* rep_;
    bool fixed_steps_;
};

// A concatenation ending in a repetition: a bounded repetition of an edge
// pattern is first offered to the seeded step from the left rows (unless
// that is switched off); an unbounded one under a shortest search runs from
// the left rows' end nodes only; anything else is the hash join with the
// repetition's own rows.
class Matcher::RepetitionStepOp final : public ConcatOp {
public:
    RepetitionStepOp(const syntax::PathPattern& pattern, OpPtr left, std::unique_ptr<const RepeatOp> right,
                     std::optional<SeededRepeat> seeded, bool offered)
        : ConcatOp(pattern, std::move(left), offered),
          right_(std::move(right)),
          rep_(&this->right_pattern().template as<P::Repeat>()),
          seeded_(std::move(seeded)) {}

protected:
    IntermediateResult declined(Matcher& m, const IntermediateResult& left, std::size_t limit) const override {
        const bool shortest =
            rep_->ub ? right_->searched_shortest(m) : m.context_.kind == PathSearchContext::Kind::Shortest;
        if (seeded_) {
            const SeededSelection selection{static_cast<std::size_t>(m.context_.count), m.context_.flag == 1};
            if (auto rows = m.hooks_.try_concat_with_edge_repetition(left, *seeded_, limit,
                                                                     shortest ? &selection : nullptr)) {
                ++seeded_runs_;
                return *std::move(rows);
            }
        }
        if (shortest) {
            // The search runs only from the left rows' end nodes: the rows it
            // leaves out start elsewhere and would join none.
            NodeSet ends;
            for (const ResultRow& row : left)
                if (const std::optional<std::uint32_t> n = last_node(row)) ends.insert(*n);
            return hash_join(left, right_->run_shortest(m, 0, &ends), limit);
        }
        return hash_join(left, m.run(*right_, 0), limit);
    }
    Operator step_description(Operator left) const override {
        Operator out = ConcatOp::hash_joined(std::move(left), right_->describe());
        if (seeded_) {
            out.route = seeded_route();
            if (seeded_runs_ != 0) out.ran = support::format("seeded repetition x{}", seeded_runs_);
        }
        return out;
    }

private:
    std::unique_ptr<const RepeatOp> right_;
    const P::Repeat* rep_;
    std::optional<SeededRepeat> seeded_;
    mutable std::uint64_t seeded_runs_ = 0;
};

// Any other concatenation: both sides matched apart and joined on the
// junction node.
class Matcher::HashJoinStepOp final : public ConcatOp {
public:
    HashJoinStepOp(const syntax::PathPattern& pattern, OpPtr left, OpPtr right, bool offered)
        : ConcatOp(pattern, std::move(left), offered), right_(std::move(right)) {}

protected:
    IntermediateResult declined(Matcher& m, const IntermediateResult& left, std::size_t limit) const override {
        return hash_join(left, m.run(*right_, 0), limit);
    }
    Operator step_description(Operator left) const override {
        return ConcatOp::hash_joined(std::move(left), right_->describe());
    }

private:
    OpPtr right_;
};

// A union: the left branch's rows, then the right's, each naming every
// variable of the union (null where its branch binds none).
class Matcher::UnionOp final : public Op {
public:
    UnionOp(const syntax::PathPattern& pattern, OpPtr left, OpPtr right)
        : Op(pattern), left_(std::move(left)), right_(std::move(right)), vars_(pattern.freevars()) {}
    IntermediateResult execute(Matcher& m, std::size_t limit) const override {
        return m.run_union(*left_, *right_, vars_, limit);
    }
    Operator describe_op() const override {
        std::vector<Operator> inputs;
        inputs.push_back(left_->describe());
        inputs.push_back(right_->describe());
        return node(OpKind::Union, {}, std::move(inputs));
    }

private:
    OpPtr left_;
    OpPtr right_;
    syntax::NameSet vars_;
};

// A "?" pattern: every node as a one-node path, then the inner rows.
class Matcher::QuestionedOp final : public Op {
public:
    QuestionedOp(const syntax::PathPattern& pattern, OpPtr inner) : Op(pattern), inner_(std::move(inner)) {}
    IntermediateResult execute(Matcher& m, std::size_t limit) const override {
        return m.run_questioned(*inner_, limit);
    }
    Operator describe_op() const override {
        std::vector<Operator> inputs;
        inputs.push_back(inner_->describe());
        return node(OpKind::Questioned, {}, std::move(inputs));
    }

private:
    OpPtr inner_;
};

// A filter: a condition that is never true matches nothing without running
// the pattern; a node pattern takes its candidates from equality indexes when
// its probe is answered; a filter over a selective path search hands the
// conditions on its endpoints to the search (its split made once); else the
// inner rows that the condition holds on, passed on as they come.
class Matcher::FilterOp final : public Op {
public:
    FilterOp(const syntax::PathPattern& pattern, OpPtr inner, std::optional<EqualityProbe> probe,
             std::unique_ptr<const EndpointSplit> split, OpPtr split_op, std::unique_ptr<const ColumnNodes> columns)
        : Op(pattern),
          inner_(std::move(inner)),
          cond_(&pattern.as<P::Filter>().cond),
          probe_(std::move(probe)),
          split_(std::move(split)),
          split_op_(std::move(split_op)),
          columns_(std::move(columns)) {
        const syntax::PathPattern& inner_pattern = *pattern.as<P::Filter>().pattern;
        never_ = never_true(*cond_);
        node_ = inner_pattern.kind() == P::Kind::Node;
        if (node_) node_desc_ = desc_of(inner_pattern.as<P::Node>().desc);
    }
    IntermediateResult execute(Matcher& m, std::size_t limit) const override {
        if (never_) return {};
        if (probe_) {
            if (std::optional<model::IdList> ids = probe_candidate_nodes(m.store_, node_desc_, *probe_)) {
                ++probed_runs_;
                return m.filtered_node_rows(*ids, node_desc_, *cond_, limit);
            }
        }
        if (node_ && limit == 0) {
            if (const std::optional<VarId> var = m.var_of(node_desc_)) {
                if (std::optional<model::IdList> kept = column_nodes()) {
                    IntermediateResult out;
                    m.for_each_kept_node(*kept, nullptr, *var, *cond_, [&](std::uint32_t n) {
                        out.emplace_back(one_node_path(n), Assignment::from_optional(var, model::PathValue::node(n)));
                    });
                    return out;
                }
            }
        }
        if (node_) {
            // The scan below is taken here: each candidate is tested before
            // its row is made.
            const CandidateNodes candidates = get_candidate_nodes(m.store_, node_desc_);
            inner_->count(candidates.size());
            return m.filtered_node_rows(candidates, node_desc_, *cond_, limit);
        }
        if (split_) {
            if (!split_->residual) return m.run(*split_op_, limit);
            return m.apply_filter(m.run(*split_op_, 0), *split_->residual, limit);
        }
        return m.apply_filter(m.run(*inner_, 0), *cond_, limit);
    }
    bool stream(Matcher& m, std::size_t limit, RowSink emit) const override {
        if (never_) {
            this->count(0);
            return true;
        }
        if (node_ || split_) return Op::stream(m, limit, emit);
        this->count_run();
        auto kept = [&](ResultRow&& row) {
            support::poll_interrupt();
            if (!is_true(m.hooks_.run_expr(*cond_, row.assignment))) return true;
            this->count_row();
            return emit(std::move(row));
        };
        return inner_->stream(m, 0, RowSink(kept));
    }
    // A filtered scan of a bound node counts the nodes kept without making
    // their rows.
    std::optional<std::uint64_t> row_count(Matcher& m) const override {
        if (never_) {
            this->count(0);
            return 0;
        }
        if (!node_ || probe_) return std::nullopt;
        const std::optional<VarId> var = m.var_of(node_desc_);
        if (!var) return std::nullopt;
        std::uint64_t n = 0;
        if (std::optional<model::IdList> kept = column_nodes()) {
            m.for_each_kept_node(*kept, nullptr, *var, *cond_, [&n](std::uint32_t) { ++n; });
        } else {
            const CandidateNodes candidates = get_candidate_nodes(m.store_, node_desc_);
            inner_->count(candidates.size());
            m.for_each_kept_node(candidates, node_desc_, *var, *cond_, [&n](std::uint32_t) { ++n; });
        }
        this->count(n);
        return n;
    }
    Operator describe_op() const override {
        std::vector<Operator> inputs;
        inputs.push_back(inner_->describe());
        Operator out = node(OpKind::Filter, cond_->to_string(), std::move(inputs));
        if (probe_) {
            out.route = probe_route();
            if (probed_runs_ != 0) out.ran = support::format("equality index probe x{}", probed_runs_);
        } else if (columns_) {
            // Without a cut, the scan's nodes come from property columns,
            // as the plan settled for the node pattern.
            out.route = "the scan's nodes from property columns without a cut, else node tests";
            if (column_runs_ != 0)
                out.ran = column_runs_ > 1 ? support::format("property columns x{}", column_runs_) : "property columns";
        } else if (split_) {
            out.route = split_route();
        }
        return out;
    }

private:
    OpPtr inner_;
    const syntax::Expr* cond_;
    // The condition keeps no row: nothing below is matched.
    bool never_ = false;
    bool node_ = false;
    const syntax::Descriptor* node_desc_ = nullptr;
    std::optional<EqualityProbe> probe_;
    std::unique_ptr<const EndpointSplit> split_;
    OpPtr split_op_;
    std::unique_ptr<const ColumnNodes> columns_;
    mutable std::uint64_t probed_runs_ = 0;
    mutable std::uint64_t column_runs_ = 0;

    // The nodes the scan below keeps, read from property columns; absent
    // without the route or when this run cannot read the label's node list.
    std::optional<model::IdList> column_nodes() const {
        if (!columns_) return std::nullopt;
        std::optional<model::IdList> kept = columns_->nodes();
        if (kept) {
            ++column_runs_;
            inner_->count(kept->size());
        }
        return kept;
    }
};

// Two patterns joined by a comma: offered whole to the join engine when
// `offered`, else both sides matched on their own (the right one first
// offered to the pinned breadth-first shortcut from the left rows, when
// `pinned` holds its plan) and joined on the names both bind.
class Matcher::JoinOp final : public Op {
public:
    JoinOp(const syntax::PathPattern& pattern, OpPtr left, OpPtr right, bool offered,
           std::optional<PinnedShortest> pinned, EndpointOps pinned_ends)
        : Op(pattern),
          left_(std::move(left)),
          right_(std::move(right)),
          offered_(offered),
          pinned_(std::move(pinned)),
          pinned_ends_(std::move(pinned_ends)) {}
    IntermediateResult execute(Matcher& m, std::size_t limit) const override {
        if (offered_) {
            if (std::optional<IntermediateResult> rows = m.hooks_.try_join_engine(this->pattern(), limit)) {
                ++engine_runs_;
                return m.keep_filter_conditions(std::move(*rows), this->pattern(), limit);
            }
            ++declined_runs_;
        }
        const IntermediateResult left = m.run(*left_, 0);
        if (pinned_) {
            const OpRun a(m, pinned_ends_.left.get());
            const OpRun b(m, pinned_ends_.right.get());
            if (std::optional<IntermediateResult> rows =
                    m.hooks_.try_pinned_shortest_bfs(*pinned_, EndpointRuns{a.handle(), b.handle()}, left)) {
                ++pinned_runs_;
                return natural_join(left, *rows, limit);
            }
            ++alone_runs_;
        }
        const IntermediateResult right = m.run(*right_, 0);
        return natural_join(left, right, limit);
    }
    Operator describe_op() const override {
        std::vector<Operator> inputs;
        inputs.push_back(left_->describe());
        inputs.push_back(right_->describe());
        Operator joined = node(OpKind::NaturalJoin, {}, std::move(inputs));
        if (pinned_) {
            joined.route = pinned_shortcut_route();
            if (pinned_runs_ != 0) joined.ran = support::format("pinned breadth-first shortcut x{}", pinned_runs_);
            if (alone_runs_ != 0) {
                joined.ran += (joined.ran.empty() ? "" : ", ") +
                              support::format("matched alone (shortcut declined) x{}", alone_runs_);
            }
        }
        if (!offered_) return joined;
        Operator out = offered_node(this->pattern(), std::move(joined));
        out.ran = engine_answers(engine_runs_, declined_runs_);
        return out;
    }

private:
    OpPtr left_;
    OpPtr right_;
    bool offered_;
    std::optional<PinnedShortest> pinned_;
    EndpointOps pinned_ends_;
    mutable std::uint64_t engine_runs_ = 0;
    mutable std::uint64_t declined_runs_ = 0;
    // With `pinned_`: the runs the pinned shortcut answered, and those it
    // declined, the right side then matched alone.
    mutable std::uint64_t pinned_runs_ = 0;
    mutable std::uint64_t alone_runs_ = 0;
};

// A Filter over two patterns joined by a comma that share no name, whose
// condition reads both: offered whole to the join engine when `offered`
// (the engine's rows then filtered as before), else both sides matched on
// their own, in that order, and their pairs tested left row by left row,
// each left row with the right rows in order, without the product kept.
// Each side's leaves of the condition are evaluated once per row; a pair
// is tested by the compiled program over them, or on its joined row where
// the program cannot tell. With an equality key, the right rows are found
// through a hash of their key values, unless a key is of a kind the hash
// does not cover. Only the pairs that hold are joined.
class Matcher::PairJoinOp final : public Op {
public:
    PairJoinOp(const syntax::PathPattern& pattern, OpPtr left, OpPtr right, bool offered, PairCondition cond)
        : Op(pattern),
          left_(std::move(left)),
          right_(std::move(right)),
          offered_(offered),
          cond_(std::move(cond)),
          filter_(&pattern.as<P::Filter>()) {}

    IntermediateResult execute(Matcher& m, std::size_t limit) const override {
        IntermediateResult out;
        pairs(m, collect_into(out, limit), nullptr);
        return out;
    }
    bool stream(Matcher& m, std::size_t, RowSink emit) const override {
        this->count_run();
        auto counted = [&](ResultRow&& row) {
            this->count_row();
            return emit(std::move(row));
        };
        return pairs(m, RowSink(counted), nullptr);
    }
    std::optional<std::uint64_t> row_count(Matcher& m) const override {
        std::uint64_t n = 0;
        pairs(m, [](ResultRow&&) { return true; }, &n);
        this->count(n);
        return n;
    }
    Operator describe_op() const override {
        std::vector<Operator> inputs;
        inputs.push_back(left_->describe());
        inputs.push_back(right_->describe());
        std::string detail = filter_->cond.to_string();
        if (!cond_.keys.empty()) {
            detail += ", hash on ";
            for (std::size_t k = 0; k < cond_.keys.size(); ++k) {
                if (k != 0) detail += " and ";
                detail += cond_.left_leaves[cond_.keys[k].left]->to_string();
                detail += " = ";
                detail += cond_.right_leaves[cond_.keys[k].right]->to_string();
            }
        } else {
            detail += ", nested loop";
        }
        if (!cond_.compiled()) detail += ", rows joined";
        Operator joined = node(OpKind::PairJoin, std::move(detail), std::move(inputs));
        if (!offered_) return joined;
        Operator out = offered_node(*filter_->pattern, std::move(joined));
        out.ran = engine_answers(engine_runs_, declined_runs_);
        return out;
    }

private:
    // The rows of one side. A node pattern alone, when only the pairs are
    // counted, is kept as its nodes (in scan order) and its rows are made
    // only for a pair tested on its joined row.
    struct Side {
        IntermediateResult rows;
        std::vector<std::uint32_t> nodes;
        std::optional<VarId> var;
        // The name `var` stands for.
        std::optional<std::string_view> name;
        bool by_node = false;
        std::size_t size() const noexcept { return by_node ? nodes.size() : rows.size(); }
    };

    static Side side(Matcher& m, const Op& op, bool counting) {
        Side s;
        const auto* scan = dynamic_cast<const NodeScanOp*>(&op);
        if (counting && scan != nullptr) {
            const syntax::Descriptor* desc = desc_of(op.pattern().template as<P::Node>().desc);
            s.by_node = true;
            s.var = m.var_of(desc);
            if (desc != nullptr && desc->var) s.name = *desc->var;
            s.nodes = scan->nodes(m);
            op.count(s.nodes.size());
            return s;
        }
        s.rows = m.run(op, 0);
        return s;
    }

    // Right rows decided together by the integer program.
    static constexpr std::size_t block_rows = 256;

    // The pairs that hold handed to `emit` until it answers false (answers
    // whether it did), or, with `count`, counted there without being joined.
    template <class Emit>
    bool pairs(Matcher& m, Emit&& emit, std::uint64_t* count) const {
        const syntax::PathPattern& join = *filter_->pattern;
        const syntax::Expr& cond = filter_->cond;
        if (offered_) {
            std::optional<IntermediateResult> rows = m.hooks_.try_join_engine(join, 0);
            ++(rows ? engine_runs_ : declined_runs_);
            if (rows) {
                for (ResultRow& row : m.keep_filter_conditions(std::move(*rows), join, 0)) {
                    support::poll_interrupt();
                    if (!is_true(m.hooks_.run_expr(cond, row.assignment))) continue;
                    if (count != nullptr) {
                        ++*count;
                    } else if (!emit(std::move(row))) {
                        return true;
                    }
                }
                return false;
            }
        }
        const Side left = side(m, *left_, count != nullptr);
        const Side right = side(m, *right_, count != nullptr);
        if (left.size() == 0 || right.size() == 0) return false;

        const std::size_t nl = cond_.left_leaves.size();
        const std::size_t nr = cond_.right_leaves.size();
        std::vector<PairCell> left_cells(left.size() * nl);
        std::vector<PairCell> right_cells(right.size() * nr);
        // Per row, the values of its side of every key (row i's at i * nk);
        // an error counts as null, which no key equals.
        const std::vector<PairCondition::Key>& keys = cond_.keys;
        const std::size_t nk = keys.size();
        std::vector<model::Value> left_keys;
        std::vector<model::Value> right_keys;
        const auto leaves = [&](const Side& rows, const std::vector<const syntax::Expr*>& exprs,
                                std::vector<PairCell>& cells, bool right_side, std::vector<model::Value>& values) {
            values.resize(rows.size() * nk);
            std::vector<ExprResult> row_leaves(exprs.size());
            // A node side's leaves that read a property of its node are read
            // for all its nodes at once when the hooks can.
            std::vector<std::vector<model::Value>> read(exprs.size());
            if (rows.by_node && rows.name) {
                for (std::size_t k = 0; k < exprs.size(); ++k) {
                    const auto* lookup = exprs[k]->get_if<syntax::Expr::AttrLookup>();
                    if (lookup == nullptr || lookup->var != *rows.name) continue;
                    read[k].resize(rows.nodes.size());
                    if (!m.hooks_.read_node_properties(lookup->attr, rows.nodes, read[k])) read[k].clear();
                }
            }
            // A node side binds one variable: one assignment rebound in place.
            Assignment probe;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                support::poll_interrupt();
                const Assignment* bindings = &probe;
                if (rows.by_node) {
                    if (rows.var) probe.extend(*rows.var, model::PathValue::node(rows.nodes[i]));
                } else {
                    bindings = &rows.rows[i].assignment;
                }
                for (std::size_t k = 0; k < exprs.size(); ++k) {
                    if (!read[k].empty()) {
                        row_leaves[k] = std::move(read[k][i]);
                    } else {
                        row_leaves[k] = m.hooks_.run_expr(*exprs[k], *bindings);
                    }
                    cells[i * exprs.size() + k] = PairCell::of(row_leaves[k]);
                }
                for (std::size_t k = 0; k < nk; ++k) {
                    const ExprResult& r = row_leaves[right_side ? keys[k].right : keys[k].left];
                    if (r) values[i * nk + k] = *r;
                }
            }
        };
        leaves(left, cond_.left_leaves, left_cells, false, left_keys);
        leaves(right, cond_.right_leaves, right_cells, true, right_keys);

        // The joined row of a pair; a side kept as nodes makes its row here.
        const auto with_row = [&](const Side& s, std::size_t k, auto&& f) {
            if (!s.by_node) return f(s.rows[k]);
            const model::PathValue node = model::PathValue::node(s.nodes[k]);
            return f(ResultRow(one_node_path(s.nodes[k]), Assignment::from_optional(s.var, node)));
        };
        const auto joined = [&](std::size_t i, std::size_t j) {
            return with_row(left, i, [&](const ResultRow& l) {
                return with_row(right, j, [&](const ResultRow& r) {
                    return l.join(r, Assignment::unify(l.assignment, r.assignment));
                });
            });
        };
        // A pair that holds, joined and handed on (or counted); false when
        // `emit` stops.
        const auto holds = [&](std::size_t i, std::size_t j) {
            if (count != nullptr) {
                ++*count;
                return true;
            }
            return emit(joined(i, j));
        };
        // The pair tested; false when `emit` stops.
        const auto test = [&](std::size_t i, std::size_t j) {
            if (cond_.compiled()) {
                const PairVerdict v = cond_.evaluate(std::span(left_cells).subspan(i * nl, nl),
                                                     std::span(right_cells).subspan(j * nr, nr));
                if (v == PairVerdict::True) return holds(i, j);
                if (v == PairVerdict::NotTrue) return true;
            }
            ResultRow row = joined(i, j);
            if (!is_true(m.hooks_.run_expr(cond, row.assignment))) return true;
            if (count != nullptr) {
                ++*count;
                return true;
            }
            return emit(std::move(row));
        };

        if (nk != 0) {
            // The right rows chained per bucket of their keys' hash, each
            // chain in row order; a row with a null key matches nothing, and
            // a key of a kind the hash does not cover leaves this route.
            const auto hash_of = [&](const std::vector<model::Value>& values, std::size_t row,
                                     std::uint64_t& out) -> std::optional<bool> {
                out = 0;
                for (std::size_t k = 0; k < nk; ++k) {
                    const model::Value& v = values[row * nk + k];
                    if (v.is_null()) return false;
                    const std::optional<std::uint64_t> h = equality_hash(v);
                    if (!h) return std::nullopt;
                    out = support::hash_combine(out, *h);
                }
                return true;
            };
            // Per row of a side, whether its keys are all present and their
            // hash; false when a key's kind leaves the hash route.
            const auto hash_side = [&](const std::vector<model::Value>& values, std::size_t n,
                                       std::vector<std::uint64_t>& hashes, std::vector<std::uint8_t>& keyed) {
                hashes.assign(n, 0);
                keyed.assign(n, 0);
                for (std::size_t row = 0; row < n; ++row) {
                    const std::optional<bool> present = hash_of(values, row, hashes[row]);
                    if (!present) return false;
                    keyed[row] = *present;
                }
                return true;
            };
            std::vector<std::uint64_t> left_hashes, right_hashes;
            std::vector<std::uint8_t> left_keyed, right_keyed;
            if (hash_side(left_keys, left.size(), left_hashes, left_keyed) &&
                hash_side(right_keys, right.size(), right_hashes, right_keyed)) {
                constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
                const std::size_t buckets = std::bit_ceil(2 * right.size());
                std::vector<std::uint32_t> head(buckets, none);
                std::vector<std::uint32_t> next(right.size(), none);
                for (std::size_t j = right.size(); j-- > 0;) {
                    if (!right_keyed[j]) continue;
                    std::uint32_t& first = head[right_hashes[j] & (buckets - 1)];
                    next[j] = first;
                    first = static_cast<std::uint32_t>(j);
                }
                const auto keys_equal = [&](std::size_t i, std::size_t j) {
                    for (std::size_t k = 0; k < nk; ++k) {
                        if (eq_verdict(left_keys[i * nk + k], right_keys[j * nk + k]) != EqVerdict::True) return false;
                    }
                    return true;
                };
                for (std::size_t i = 0; i < left.size(); ++i) {
                    support::poll_interrupt();
                    if (!left_keyed[i]) continue;
                    const std::uint64_t h = left_hashes[i];
                    for (std::uint32_t j = head[h & (buckets - 1)]; j != none; j = next[j]) {
                        if (right_hashes[j] != h || !keys_equal(i, j)) continue;
                        if (!(cond_.keys_whole ? holds(i, j) : test(i, j))) return true;
                    }
                }
                return false;
            }
        }

        // Integer leaves go through the block program: each right row's
        // leaves as columns, rows with another kind of leaf tested alone.
        const auto all_ints = [](std::span<const PairCell> cells) {
            return std::all_of(cells.begin(), cells.end(),
                               [](const PairCell& c) { return c.tag == PairCell::Tag::Int; });
        };
        std::vector<std::int64_t> columns;
        std::vector<std::uint8_t> right_ints;
        std::vector<std::int64_t> scratch;
        std::vector<std::int64_t> left_ints(nl);
        std::vector<std::uint8_t> verdicts;
        std::vector<std::int64_t> block_lo;
        std::vector<std::int64_t> block_hi;
        std::vector<std::size_t> block_ints;
        bool every_right_int = false;
        if (cond_.ints) {
            columns.resize(right.size() * nr);
            right_ints.resize(right.size());
            for (std::size_t j = 0; j < right.size(); ++j) {
                const std::span<const PairCell> cells = std::span(right_cells).subspan(j * nr, nr);
                right_ints[j] = all_ints(cells);
                for (std::size_t k = 0; k < nr; ++k) columns[k * right.size() + j] = cells[k].i;
            }
            every_right_int = std::all_of(right_ints.begin(), right_ints.end(), [](std::uint8_t b) { return b != 0; });
            scratch.resize(pair_stack_depth * block_rows);
            // Each block's range of every leaf over its integer rows.
            const std::size_t blocks = (right.size() + block_rows - 1) / block_rows;
            block_lo.assign(blocks * nr, std::numeric_limits<std::int64_t>::max());
            block_hi.assign(blocks * nr, std::numeric_limits<std::int64_t>::min());
            block_ints.assign(blocks, 0);
            for (std::size_t j = 0; j < right.size(); ++j) {
                const std::size_t blk = j / block_rows;
                if (!right_ints[j]) continue;
                ++block_ints[blk];
                for (std::size_t k = 0; k < nr; ++k) {
                    const std::int64_t v = columns[k * right.size() + j];
                    block_lo[blk * nr + k] = std::min(block_lo[blk * nr + k], v);
                    block_hi[blk * nr + k] = std::max(block_hi[blk * nr + k], v);
                }
            }
            verdicts.resize(block_rows);
        }
        std::size_t tested = 0;
        for (std::size_t i = 0; i < left.size(); ++i) {
            support::poll_interrupt();
            const std::span<const PairCell> lcells = std::span(left_cells).subspan(i * nl, nl);
            if (!cond_.ints || !all_ints(lcells)) {
                for (std::size_t j = 0; j < right.size(); ++j) {
                    if (++tested % 4096 == 0) support::poll_interrupt();
                    if (!test(i, j)) return true;
                }
                continue;
            }
            for (std::size_t k = 0; k < nl; ++k) left_ints[k] = lcells[k].i;
            for (std::size_t j0 = 0; j0 < right.size(); j0 += block_rows) {
                const std::size_t n = std::min(block_rows, right.size() - j0);
                const std::size_t blk = j0 / block_rows;
                // The leaves' ranges may decide the whole block.
                std::optional<bool> decided;
                if (block_ints[blk] != 0) {
                    decided = cond_.decide_ints(left_ints, std::span(block_lo).subspan(blk * nr, nr),
                                                std::span(block_hi).subspan(blk * nr, nr));
                }
                if (decided && block_ints[blk] == n) {
                    if (!*decided) continue;
                    if (count != nullptr) {
                        *count += n;
                        continue;
                    }
                    for (std::size_t b = 0; b < n; ++b)
                        if (!holds(i, j0 + b)) return true;
                    continue;
                }
                if (decided) {
                    std::fill(verdicts.begin(), verdicts.begin() + static_cast<std::ptrdiff_t>(n),
                              static_cast<std::uint8_t>(*decided));
                } else {
                    cond_.evaluate_ints(left_ints, columns.data() + j0, right.size(), n, verdicts.data(),
                                        scratch.data());
                }
                if (count != nullptr && every_right_int) {
                    std::uint64_t held = 0;
                    for (std::size_t b = 0; b < n; ++b) held += verdicts[b];
                    *count += held;
                    continue;
                }
                for (std::size_t b = 0; b < n; ++b) {
                    const std::size_t j = j0 + b;
                    if (!right_ints[j]) {
                        if (!test(i, j)) return true;
                    } else if (verdicts[b] != 0 && !holds(i, j)) {
                        return true;
                    }
                }
            }
        }
        return false;
    }

    OpPtr left_;
    OpPtr right_;
    bool offered_;
    PairCondition cond_;
    const P::Filter* filter_;
    // With `offered_`: the runs the join engine answered and declined.
    mutable std::uint64_t engine_runs_ = 0;
    mutable std::uint64_t declined_runs_ = 0;
};

// A path search: the breadth-first shortcut first when the prefix asks for
// one shortest walk over a shape it answers (`shortcut`, with its endpoint
// patterns compiled), then the inner rows under the prefix's search context
// with the mode and selector applied.
class Matcher::SelectedOp final : public Op {
public:
    SelectedOp(const syntax::PathPattern& pattern, OpPtr inner, std::optional<ShortestBfsShape> shortcut,
               EndpointOps ends, bool meet)
        : Op(pattern),
          inner_(std::move(inner)),
          sel_(&pattern.as<P::Selected>()),
          shortcut_(std::move(shortcut)),
          ends_(std::move(ends)),
          meet_(meet),
          context_(search_context_of(sel_->prefix)) {
        if (context_.kind == PathSearchContext::Kind::Shortest)
            context_.bounded = bounded_repeats_searchable(*sel_->pattern);
    }
    IntermediateResult execute(Matcher& m, std::size_t limit) const override {
        if (shortcut_) {
            const OpRun a(m, ends_.left.get());
            const OpRun b(m, ends_.right.get());
            if (std::optional<IntermediateResult> rows =
                    m.hooks_.try_shortest_bfs(*shortcut_, EndpointRuns{a.handle(), b.handle()}, limit)) {
                ++shortcut_runs_;
                return *std::move(rows);
            }
            ++search_runs_;
        }
        IntermediateResult rows;
        {
            const ContextScope scope(m, context_);
            rows = m.run(*inner_, 0);
        }
        rows = m.hooks_.apply_path_prefix(std::move(rows), sel_->prefix);
        cut(rows, limit);
        return rows;
    }
    Operator describe_op() const override {
        std::vector<Operator> inputs;
        inputs.push_back(inner_->describe());
        Operator out = node(OpKind::PathSearch, sel_->prefix.to_string(), std::move(inputs));
        if (shortcut_) {
            // Which search the shortcut runs follows the far end's nodes.
            out.route = shortcut_route() + "; " + shortcut_search_route(meet_);
            std::string ran;
            if (shortcut_runs_ != 0) {
                ran = support::format("breadth-first shortcut x{}", shortcut_runs_);
                if (const std::string searches = shortcut_search_ran(shortcut_->runs); !searches.empty())
                    ran += support::format(" ({})", searches);
            }
            if (search_runs_ != 0) {
                if (!ran.empty()) ran += ", ";
                ran += support::format("search (shortcut declined) x{}", search_runs_);
            }
            out.ran = std::move(ran);
        }
        return out;
    }

private:
    OpPtr inner_;
    const P::Selected* sel_;
    std::optional<ShortestBfsShape> shortcut_;
    EndpointOps ends_;
    // KELVRA_DISABLE_SHORTEST_MEET absent: the shortcut may meet in the middle.
    bool meet_ = true;
    // The search context of the inner pattern.
    PathSearchContext context_;
    mutable std::uint64_t shortcut_runs_ = 0;
    mutable std::uint64_t search_runs_ = 0;
};

// A named path: the inner rows with the path bound to the name, which is
// interned after the inner pattern's names.
class Matcher::NamedOp final : public Op {
public:
    NamedOp(const syntax::PathPattern& pattern, OpPtr inner)
        : Op(pattern), inner_(std::move(inner)), var_name_(&pattern.as<P::Named>().var) {}
    IntermediateResult execute(Matcher& m, std::size_t limit) const override {
        IntermediateResult rows = m.run(*inner_, limit);
        const VarId var = m.vars_.intern(*var_name_);
        for (ResultRow& row : rows)
            row.assignment.extend(var, model::PathValue::path(model::PathValue::to_vec(row.path().elements)));
        return rows;
    }
    bool stream(Matcher& m, std::size_t limit, RowSink emit) const override {
        std::optional<VarId> var;
        this->count_run();
        auto bound = [&](ResultRow&& row) {
            this->count_row();
            if (!var) var = m.vars_.intern(*var_name_);
            row.assignment.extend(*var, model::PathValue::path(model::PathValue::to_vec(row.path().elements)));
            return emit(std::move(row));
        };
        const bool stopped = inner_->stream(m, limit, RowSink(bound));
        if (!var) m.vars_.intern(*var_name_);
        return stopped;
    }
    Operator describe_op() const override {
        std::vector<Operator> inputs;
        inputs.push_back(inner_->describe());
        return node(OpKind::NamedPath, *var_name_, std::move(inputs));
    }

private:
    OpPtr inner_;
    const std::string* var_name_;
};

bool Matcher::offers_engine(const syntax::PathPattern& pattern) {
    return hooks_.offers_engine(pattern);
}

Matcher::EndpointOps Matcher::compile_endpoints(const ShortestBfsShape& shape) {
    // An endpoint that admits any node is never matched; one of a label
    // only is, when the store cannot list the label's nodes.
    const auto matched = [&](const BfsEndpointPlan& end) -> OpPtr {
        if (end.kind == BfsEndpointPlan::Kind::Any) return nullptr;
        return compile(*end.pattern);
    };
    EndpointOps ops;
    ops.left = matched(shape.left_end);
    ops.right = matched(shape.right_end);
    return ops;
}

std::unique_ptr<const Matcher::RepeatOp> Matcher::compile_repeat(
    const syntax::PathPattern& pattern) {
    ++compiled_ops_;
    return std::make_unique<const RepeatOp>(pattern, compile(*pattern.as<P::Repeat>().pattern));
}

std::optional<std::uint64_t> Matcher::count_compiled(const Op& op) {
    return op.row_count(*this);
}

Matcher::OpPtr Matcher::compile_pair_join(const syntax::PathPattern& pattern) {
    const auto& f = pattern.as<P::Filter>();
    if (settings_.pair_join_disabled || f.pattern->kind() != P::Kind::Join || never_true(f.cond)) return nullptr;
    const BinarySides sides = binary_sides(*f.pattern);
    if (sides.left == nullptr) return nullptr;
    // A right side searched from the left rows' nodes keeps the join's own
    // route.
    if (hooks_.pins_shortest_bfs()) {
        if (!settings_.shortest_bfs_disabled && pinned_shortest_plan(*sides.right)) return nullptr;
    }
    if (move_endpoint_conditions(f)) return nullptr;
    const syntax::NameSet left_vars = sides.left->freevars();
    const syntax::NameSet right_vars = sides.right->freevars();
    for (const std::string& name : left_vars)
        if (right_vars.contains(name)) return nullptr;
    std::optional<PairCondition> cond = PairCondition::compile(f.cond, left_vars, right_vars);
    if (!cond) return nullptr;
    const bool offered = offers_engine(*f.pattern);
    ++compiled_ops_;
    OpPtr left = compile(*sides.left);
    return std::make_unique<const PairJoinOp>(pattern, std::move(left), compile(*sides.right), offered,
                                              std::move(*cond));
}

Matcher::OpPtr Matcher::compile(const syntax::PathPattern& pattern) {
    if (pattern.kind() == P::Kind::Repeat) return compile_repeat(pattern);
    ++compiled_ops_;
    switch (pattern.kind()) {
        case P::Kind::Node: return std::make_unique<const NodeScanOp>(pattern, hooks_.column_nodes(pattern));
        case P::Kind::EdgeRight:
        case P::Kind::EdgeLeft:
        case P::Kind::EdgeUndirected:
        case P::Kind::EdgeAnyDirection: return std::make_unique<const EdgeScanOp>(pattern);
        case P::Kind::Concat: {
            const auto& c = pattern.as<P::Concat>();
            const bool offered = offers_engine(pattern);
            OpPtr left = compile(*c.left);
            const syntax::PathPattern& right = *c.right;
            if (right.kind() == P::Kind::Node)
                return std::make_unique<const NodeStepOp>(pattern, std::move(left), offered);
            if (right.is_edge()) return std::make_unique<const EdgeStepOp>(pattern, std::move(left), offered);
            if (right.kind() == P::Kind::Filter && right.as<P::Filter>().pattern->is_edge())
                return std::make_unique<const FilteredEdgeStepOp>(pattern, std::move(left), compile(right), offered);
            if (right.kind() == P::Kind::Repeat) {
                const auto& rep = right.as<P::Repeat>();
                std::optional<SeededRepeat> seeded;
                if (!settings_.seeded_repeat_disabled) seeded = seeded_repeat(*rep.pattern, rep.lb, rep.ub);
                return std::make_unique<const RepetitionStepOp>(pattern, std::move(left), compile_repeat(right),
                                                                std::move(seeded), offered);
            }
            return std::make_unique<const HashJoinStepOp>(pattern, std::move(left), compile(right), offered);
        }
        case P::Kind::Union: {
            const auto& u = pattern.as<P::Union>();
            OpPtr left = compile(*u.left);
            return std::make_unique<const UnionOp>(pattern, std::move(left), compile(*u.right));
        }
        case P::Kind::Filter: {
            if (OpPtr pair = compile_pair_join(pattern)) return pair;
            const auto& f = pattern.as<P::Filter>();
            std::optional<EqualityProbe> probe;
            if (f.pattern->kind() == P::Kind::Node)
                probe = equality_probe(desc_of(f.pattern->as<P::Node>().desc), f.cond);
            std::unique_ptr<const EndpointSplit> split;
            OpPtr split_op;
            if (std::optional<EndpointSplit> s = move_endpoint_conditions(f)) {
                auto owned = std::make_unique<const EndpointSplit>(std::move(*s));
                split_op = compile(owned->pattern);
                split = std::move(owned);
            }
            // A node scan under the filter is taken by the filter, each
            // candidate tested with the condition; without a cut, the
            // candidates come from property columns where the plan settles
            // that route for the node pattern (not under an index probe).
            OpPtr inner;
            std::unique_ptr<const ColumnNodes> columns;
            if (f.pattern->kind() == P::Kind::Node) {
                ++compiled_ops_;
                inner = std::make_unique<const NodeScanOp>(*f.pattern, nullptr);
                if (!probe) columns = hooks_.column_nodes(*f.pattern);
            } else {
                inner = compile(*f.pattern);
            }
            return std::make_unique<const FilterOp>(pattern, std::move(inner), std::move(probe), std::move(split),
                                                    std::move(split_op), std::move(columns));
        }
        case P::Kind::Repeat: break;  // compile_repeat
        case P::Kind::Questioned:
            return std::make_unique<const QuestionedOp>(pattern, compile(*pattern.as<P::Questioned>().pattern));
        case P::Kind::Join: {
            const BinarySides sides = binary_sides(pattern);
            KELVRA_CHECK(sides.left != nullptr, "a join needs a binary pattern");
            const bool offered = offers_engine(pattern);
            OpPtr left = compile(*sides.left);
            OpPtr right = compile(*sides.right);
            std::optional<PinnedShortest> pinned;
            EndpointOps pinned_ends;
            if (hooks_.pins_shortest_bfs()) {
                if (!settings_.shortest_bfs_disabled) pinned = pinned_shortest_plan(*sides.right);
                if (pinned) pinned_ends = compile_endpoints(pinned->shape);
            }
            return std::make_unique<const JoinOp>(pattern, std::move(left), std::move(right), offered,
                                                  std::move(pinned), std::move(pinned_ends));
        }
        case P::Kind::Selected: {
            const auto& sel = pattern.as<P::Selected>();
            using S = syntax::PathSearch::Kind;
            const bool shortest_one =
                (sel.prefix.search.kind == S::ShortestPaths || sel.prefix.search.kind == S::ShortestGroups) &&
                sel.prefix.search.count == 1;
            const bool shortcut_first =
                !settings_.shortest_bfs_disabled && sel.prefix.mode == syntax::PathMode::Walk && shortest_one;
            std::optional<ShortestBfsShape> shortcut;
            EndpointOps ends;
            if (shortcut_first) shortcut = shortest_bfs_shape(pattern);
            if (shortcut) ends = compile_endpoints(*shortcut);
            return std::make_unique<const SelectedOp>(pattern, compile(*sel.pattern), std::move(shortcut),
                                                      std::move(ends), !settings_.shortest_meet_disabled);
        }
        case P::Kind::Named: return std::make_unique<const NamedOp>(pattern, compile(*pattern.as<P::Named>().pattern));
    }
    support::internal_error("a pattern of an unknown variant reached the matcher");
}




IntermediateResult Matcher::run(const Op& op, std::size_t limit) {
    IntermediateResult rows = op.execute(*this, limit);
    op.count(rows.size());
    return rows;
}

IntermediateResult Matcher::run_path_pattern(const syntax::PathPattern& pattern, std::size_t limit) {
    const OpPtr op = compile(pattern);
    return op->execute(*this, limit);
}

Matcher::EdgeWay Matcher::edge_way(const syntax::PathPattern& edge) {
    switch (edge.kind()) {
        case P::Kind::EdgeRight: return EdgeWay::Right;
        case P::Kind::EdgeLeft: return EdgeWay::Left;
        case P::Kind::EdgeUndirected: return EdgeWay::Undirected;
        case P::Kind::EdgeAnyDirection: return EdgeWay::Any;
        default: support::internal_error("an edge step reached with a pattern that is not an edge pattern");
    }
}

IntermediateResult Matcher::edge_scan(const syntax::Descriptor* desc, EdgeWay way) {
    switch (way) {
        case EdgeWay::Right: return directed_scan(desc, true);
        case EdgeWay::Left: return directed_scan(desc, false);
        case EdgeWay::Undirected: return undirected_scan(desc);
        case EdgeWay::Any:
            return union_of(union_of(directed_scan(desc, true), directed_scan(desc, false)), undirected_scan(desc));
    }
    support::internal_error("an edge scan reached with an unknown direction");
}

IntermediateResult Matcher::run_edge_pattern(const syntax::PathPattern& pattern) {
    if (!pattern.is_edge())
        support::internal_error("run_edge_pattern reached with a pattern that is not an edge pattern");
    return edge_scan(desc_of(*pattern.element_desc()), edge_way(pattern));
}

IntermediateResult Matcher::concat_with_node(const IntermediateResult& rows, const syntax::Descriptor* desc,
                                    std::size_t limit) {
    IntermediateResult out;
    step_node(rows, desc, collect_into(out, limit));
    return out;
}

IntermediateResult Matcher::apply_filter(IntermediateResult rows, const syntax::Expr& cond, std::size_t limit) {
    IntermediateResult out;
    for (ResultRow& row : rows) {
        support::poll_interrupt();
        if (!is_true(hooks_.run_expr(cond, row.assignment))) continue;
        out.push_back(std::move(row));
        if (reached(out, limit)) break;
    }
    return out;
}

IntermediateResult Matcher::run_repetition_pattern(const syntax::PathPattern& inner) {
    Assignment empty_lists;
    empty_lists.fill_empty_list(sorted_ids(inner.freevars()));
    IntermediateResult out;
    for (const std::uint32_t n : store_.nodes()) out.emplace_back(one_node_path(n), empty_lists);
    return out;
}

bool Matcher::stream_op(const Op& op, std::size_t limit, RowSink emit) {
    return op.stream(*this, limit, emit);
}

bool Matcher::stream_pattern(const syntax::PathPattern& pattern, std::size_t limit, RowSink emit) {
    const OpPtr op = compile(pattern);
    return op->stream(*this, limit, emit);
}

template <class Emit>
bool Matcher::emit_all(IntermediateResult rows, Emit&& emit) {
    for (ResultRow& row : rows) {
        if (!emit(std::move(row))) return true;
    }
    return false;
}

std::optional<VarId> Matcher::var_of(const syntax::Descriptor* desc) {
    if (desc == nullptr || !desc->var) return std::nullopt;
    return vars_.intern(*desc->var);
}

std::vector<VarId> Matcher::sorted_ids(const syntax::NameSet& names) {
    std::vector<VarId> ids;
    ids.reserve(names.size());
    for (const std::string& name : names) ids.push_back(vars_.intern(name));
    std::sort(ids.begin(), ids.end());
    return ids;
}

IntermediateResult Matcher::node_scan(const syntax::Descriptor* desc, std::size_t limit) {
    return node_rows(get_candidate_nodes(store_, desc), desc, limit);
}

IntermediateResult Matcher::node_rows(const CandidateNodes& candidates, const syntax::Descriptor* desc, std::size_t limit) {
    IntermediateResult out;
    const std::optional<VarId> var = var_of(desc);
    for (const std::uint32_t n : candidates) {
        if (!filter_node(store_, n, desc)) continue;
        out.emplace_back(one_node_path(n), Assignment::from_optional(var, model::PathValue::node(n)));
        if (reached(out, limit)) break;
    }
    return out;
}

IntermediateResult Matcher::kept_node_rows(const model::IdList& kept, const syntax::Descriptor* desc) {
    IntermediateResult out;
    out.reserve(kept.size());
    const std::optional<VarId> var = var_of(desc);
    for (const std::uint32_t n : kept) {
        out.emplace_back(one_node_path(n), Assignment::from_optional(var, model::PathValue::node(n)));
    }
    return out;
}

template <class Keep>
void Matcher::for_each_kept_node(const CandidateNodes& candidates, const syntax::Descriptor* desc, VarId var,
                                 const syntax::Expr& cond, Keep&& keep) {
    // The candidates that pass the node tests go to the hooks a batch at a
    // time, which may answer the condition for the whole batch (EXISTS
    // tested against a set of nodes); once they decline, each node's row is
    // tried. The condition sees only the row's one binding, rebound in place.
    constexpr std::size_t kBatch = 1024;
    std::vector<std::uint32_t> batch;
    std::vector<std::uint32_t> kept;
    batch.reserve(kBatch);
    Assignment probe;
    bool batched = true;
    const auto flush = [&] {
        kept.clear();
        if (batched) batched = hooks_.filter_nodes(cond, var, batch, kept);
        if (!batched) {
            for (const std::uint32_t n : batch) {
                support::poll_interrupt();
                probe.extend(var, model::PathValue::node(n));
                if (is_true(hooks_.run_expr(cond, probe))) kept.push_back(n);
            }
        }
        for (const std::uint32_t n : kept) keep(n);
        batch.clear();
    };
    for (const std::uint32_t n : candidates) {
        support::poll_interrupt();
        if (desc != nullptr && !filter_node(store_, n, desc)) continue;
        batch.push_back(n);
        if (batch.size() == kBatch) flush();
    }
    if (!batch.empty()) flush();
}

IntermediateResult Matcher::filtered_node_rows(const CandidateNodes& candidates,
                                                         const syntax::Descriptor* desc, const syntax::Expr& cond,
                                                         std::size_t limit) {
    IntermediateResult out;
    const std::optional<VarId> var = var_of(desc);
    // The condition sees only the row's bindings, which for a one-node row
    // are this one binding: rebinding it in place allocates nothing.
    Assignment probe;
    if (var && limit == 0) {
        for_each_kept_node(candidates, desc, *var, cond, [&](std::uint32_t n) {
            out.emplace_back(one_node_path(n), Assignment::from_optional(var, model::PathValue::node(n)));
        });
        return out;
    }
    for (const std::uint32_t n : candidates) {
        support::poll_interrupt();
        if (!filter_node(store_, n, desc)) continue;
        if (var) probe.extend(*var, model::PathValue::node(n));
        if (!is_true(hooks_.run_expr(cond, probe))) continue;
        out.emplace_back(one_node_path(n), probe);
        if (reached(out, limit)) break;
    }
    return out;
}

IntermediateResult Matcher::directed_scan(const syntax::Descriptor* desc, bool right) {
    IntermediateResult out;
    const std::optional<VarId> var = var_of(desc);
    for (const std::uint32_t e : get_candidate_edges(store_, desc, true)) {
        if (hooks_.budget_expired()) break;
        if (!filter_edge(store_, e, desc)) continue;
        const std::uint32_t s = store_.src(e);
        const std::uint32_t t = store_.tgt(e);
        const model::PathValue edge = model::PathValue::directed_edge(e);
        out.emplace_back(right ? three_path(s, edge, t) : three_path(t, edge, s),
                         Assignment::from_optional(var, edge));
    }
    return out;
}

IntermediateResult Matcher::undirected_scan(const syntax::Descriptor* desc) {
    IntermediateResult out;
    const std::optional<VarId> var = var_of(desc);
    for (const std::uint32_t e : get_candidate_edges(store_, desc, false)) {
        if (!filter_edge(store_, e, desc)) continue;
        const std::uint32_t s = store_.src(e);
        const std::uint32_t t = store_.tgt(e);
        const model::PathValue edge = model::PathValue::undirected_edge(e);
        out.emplace_back(three_path(s, edge, t), Assignment::from_optional(var, edge));
        // A self-loop read the other way round is the same traversal.
        if (s != t) out.emplace_back(three_path(t, edge, s), Assignment::from_optional(var, edge));
    }
    return out;
}

template <class Emit>
bool Matcher::step_node(const IntermediateResult& rows, const syntax::Descriptor* desc, Emit&& emit) {
    const std::optional<VarId> var = var_of(desc);
    for (const ResultRow& row : rows) {
        const std::optional<std::uint32_t> n = last_node(row);
        if (!n || !filter_node(store_, *n, desc)) continue;
        const model::PathValue binding = model::PathValue::node(*n);
        if (!fits(row.assignment, var, binding)) continue;
        if (!emit(row.with_same_paths(with_binding(row.assignment, var, binding)))) return true;
    }
    return false;
}

template <class Emit>
bool Matcher::step_directed(const IntermediateResult& rows, const syntax::Descriptor* desc, bool forward, Emit&& emit) {
    const std::optional<VarId> var = var_of(desc);
    for (const ResultRow& row : rows) {
        const std::optional<std::uint32_t> n = last_node(row);
        if (!n) continue;
        for (const std::uint32_t e : forward ? store_.outgoing_edges(*n) : store_.incoming_edges(*n)) {
            if (!filter_edge(store_, e, desc)) continue;
            const model::PathValue edge = model::PathValue::directed_edge(e);
            if (!fits(row.assignment, var, edge)) continue;
            const std::uint32_t m = forward ? store_.tgt(e) : store_.src(e);
            if (!emit(step_row(row, *n, edge, m, var))) return true;
        }
    }
    return false;
}

template <class Emit>
bool Matcher::step_undirected(const IntermediateResult& rows, const syntax::Descriptor* desc, Emit&& emit) {
    const std::optional<VarId> var = var_of(desc);
    for (const ResultRow& row : rows) {
        const std::optional<std::uint32_t> n = last_node(row);
        if (!n) continue;
        const model::IdList edges = store_.undirected_edges_of(*n);
        for (std::size_t i = 0; i < edges.size(); ++i) {
            const std::uint32_t e = edges[i];
            const std::uint32_t s = store_.src(e);
            const std::uint32_t t = store_.tgt(e);
            // A stored self-loop may be listed twice in its node's
            // adjacency; it is one step.
            if (s == t && std::find(edges.begin(), edges.begin() + static_cast<std::ptrdiff_t>(i), e) !=
                              edges.begin() + static_cast<std::ptrdiff_t>(i))
                continue;
            if (!filter_edge(store_, e, desc)) continue;
            const model::PathValue edge = model::PathValue::undirected_edge(e);
            if (!fits(row.assignment, var, edge)) continue;
            if (!emit(step_row(row, *n, edge, s == *n ? t : s, var))) return true;
        }
    }
    return false;
}

template <class Emit>
bool Matcher::step_edge_into(const IntermediateResult& rows, const syntax::Descriptor* desc, EdgeWay way,
                                       Emit&& emit) {
    switch (way) {
        case EdgeWay::Right: return step_directed(rows, desc, true, emit);
        case EdgeWay::Left: return step_directed(rows, desc, false, emit);
        case EdgeWay::Undirected: return step_undirected(rows, desc, emit);
        case EdgeWay::Any:
            return step_directed(rows, desc, true, emit) || step_directed(rows, desc, false, emit) ||
                   step_undirected(rows, desc, emit);
    }
    support::internal_error("an edge step reached with an unknown direction");
}

IntermediateResult Matcher::step_edge(const IntermediateResult& rows, const syntax::Descriptor* desc,
                                                EdgeWay way, std::size_t limit) {
    IntermediateResult out;
    step_edge_into(rows, desc, way, collect_into(out, limit));
    return out;
}

IntermediateResult Matcher::keep_filter_conditions(IntermediateResult rows, const syntax::PathPattern& pattern,
                                          std::size_t limit) {
    std::vector<const syntax::Expr*> conds;
    for_each_filter_condition(pattern, [&](const syntax::Expr& cond) { conds.push_back(&cond); });
    if (conds.empty()) {
        cut(rows, limit);
        return rows;
    }
    IntermediateResult out;
    for (ResultRow& row : rows) {
        const bool keep = std::all_of(conds.begin(), conds.end(), [&](const syntax::Expr* cond) {
            return is_true(hooks_.run_expr(*cond, row.assignment));
        });
        if (!keep) continue;
        out.push_back(std::move(row));
        if (reached(out, limit)) break;
    }
    return out;
}

IntermediateResult Matcher::run_union(const Op& left, const Op& right, const syntax::NameSet& vars,
                                                std::size_t limit) {
    IntermediateResult rows = run(left, limit);
    if (!reached(rows, limit)) rows = union_of(std::move(rows), run(right, remaining(limit, rows.size())));
    cut(rows, limit);
    const std::vector<VarId> ids = sorted_ids(vars);
    for (ResultRow& row : rows) row.assignment.fill_nones(ids);
    return rows;
}

IntermediateResult Matcher::run_questioned(const Op& inner, std::size_t limit) {
    IntermediateResult rows;
    for (const std::uint32_t n : store_.nodes()) {
        if (reached(rows, limit)) break;
        rows.emplace_back(one_node_path(n), Assignment());
    }
    if (!reached(rows, limit)) rows = union_of(std::move(rows), run(inner, remaining(limit, rows.size())));
    cut(rows, limit);
    return rows;
}

IntermediateResult Matcher::run_unbounded(const Op& inner_op, std::size_t lb, std::size_t limit) {
    const syntax::PathPattern& inner = inner_op.pattern();
    const OpRun rows(*this, &inner_op);
    switch (context_.kind) {
        case PathSearchContext::Kind::Shortest:
            return hooks_.run_repetition_shortest(inner, rows.handle(), lb, static_cast<std::size_t>(context_.count),
                                                  context_.flag == 1, limit, nullptr, std::nullopt);
        case PathSearchContext::Kind::Restricted:
            return hooks_.run_repetition_unbounded_mode(inner, rows.handle(), lb,
                                                        static_cast<syntax::PathMode>(context_.flag), limit);
        case PathSearchContext::Kind::Plain: break;
    }
    support::internal_error(
        "unbounded repetition reached the runtime without a finite-making prefix; this must be rejected by "
        "check_unbounded_repetition");
}

IntermediateResult Matcher::run_bounded(const Op& inner_op, std::size_t lb, std::size_t ub, std::size_t limit) {
    if (ub < lb) return {};
    const syntax::PathPattern& inner = inner_op.pattern();
    IntermediateResult out;
    if (lb == 0) out = run_repetition_pattern(inner);
    if (ub == 0 || reached(out, limit)) {
        cut(out, limit);
        return out;
    }
    const IntermediateResult steps = to_group(run(inner_op, 0));
    if (steps.empty()) return out;
    support::HashMap<std::uint32_t, Positions> by_start;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& elems = steps[i].path().elements;
        if (!elems.empty() && elems.front().is_node())
            by_start[elems.front().id()].push_back(static_cast<std::uint32_t>(i));
    }
    if (lb <= 1)
        for (const ResultRow& row : steps) {
            out.push_back(row);
            if (reached(out, limit)) return out;
        }
    IntermediateResult previous;
    const IntermediateResult* level_rows = &steps;
    for (std::size_t level = 2; level <= ub; ++level) {
        const bool last_level = level == ub;
        IntermediateResult next;
        bool stop = false;
        for (const ResultRow& row : *level_rows) {
            if (hooks_.budget_expired()) {
                stop = true;
                break;
            }
            const std::optional<std::uint32_t> n = last_node(row);
            if (!n) continue;
            const auto it = by_start.find(*n);
            if (it == by_start.end()) continue;
            for (const std::uint32_t pos : it->second) {
                ResultRow extended = row.concat_group(steps[pos]);
                if (level >= lb) {
                    if (last_level) {
                        out.push_back(std::move(extended));
                    } else {
                        out.push_back(extended);
                        next.push_back(std::move(extended));
                    }
                    if (reached(out, limit)) return out;
                } else {
                    next.push_back(std::move(extended));
                }
            }
        }
        if (stop || next.empty()) break;
        previous = std::move(next);
        level_rows = &previous;
    }
    return out;
}

std::string engine_answers(std::uint64_t engine, std::uint64_t declined) {
    std::string out;
    const bool several = engine + declined > 1;
    if (engine != 0) out = several ? "join engine x" + std::to_string(engine) : std::string("join engine");
    if (declined != 0) {
        if (!out.empty()) out += ", ";
        out += "matcher (engine declined)";
        if (several) out += " x" + std::to_string(declined);
    }
    return out;
}


// The settings: KELVRA_DISABLE_SHORTEST_BFS never offers a Selected pattern
// to the breadth-first shortcut; KELVRA_DISABLE_SHORTEST_MEET has the
// shortcut search from the source side only, also for a few targets;
// KELVRA_DISABLE_SEEDED_REPEAT never steps a bounded repetition of one edge
// out from the left rows' end nodes; KELVRA_DISABLE_PAIR_JOIN has a comma
// join under a condition over both sides build every pair before the
// condition is tested.
//
// Row order is part of the behaviour; limits (0 = none) are pushed into the
// scans, steps, unions and repetition levels, so that a limited match stops
// early. An operator refers to the pattern it was compiled from and holds
// the decisions taken when it was built; a run (`run`, `stream_compiled`)
// keeps its state in the matcher and in the run itself, so a compiled
// pattern that runs again builds no operator (`compiled_ops`). An operator's
// `describe` gives it and its inputs with the rows it gave over the runs so
// far. `stream_path_pattern` hands each row to `emit` as it is made.
PathMatcher::PathMatcher(const GraphView& store, VarTable& vars, MatchHooks& hooks, MatchSettings settings)
    : impl_(std::make_unique<Impl>(store, vars, hooks, settings)) {}

PathMatcher::~PathMatcher() = default;

PathSearchContext PathMatcher::path_search_context() const noexcept { return impl_->context_; }

void PathMatcher::set_path_search_context(PathSearchContext context) noexcept { impl_->context_ = context; }

PathMatcher::OpPtr PathMatcher::compile(const syntax::PathPattern& pattern) { return impl_->compile(pattern); }

std::uint64_t PathMatcher::compiled_ops() const noexcept { return impl_->compiled_ops_; }

// Every operator a matcher hands out is one of its own.
IntermediateResult PathMatcher::run(const Op& op, std::size_t limit) {
    return impl_->run(static_cast<const Impl::Op&>(op), limit);
}

IntermediateResult PathMatcher::run_path_pattern(const syntax::PathPattern& pattern, std::size_t limit) {
    return impl_->run_path_pattern(pattern, limit);
}

// A directed scan polls the budget before each candidate and returns what it
// has once it expires. An undirected edge gives two rows, one per
// orientation; a self-loop gives one, as a step from its node does and as the
// join engine's index holds it. (A directed self-loop under an any-direction
// pattern gives two rows, one per direction, as both steps and the engine's
// any-direction index do.)
IntermediateResult PathMatcher::run_edge_pattern(const syntax::PathPattern& pattern) {
    return impl_->run_edge_pattern(pattern);
}

// An operator counts its rows without making them under a comma join with a
// condition.
std::optional<std::uint64_t> PathMatcher::count_compiled(const Op& op) {
    return impl_->count_compiled(static_cast<const Impl::Op&>(op));
}

// The last step of a concatenation, filters and named paths pass their rows
// on one at a time; other variants make their rows first (a union names its
// variables after both branches ran, and the names keep that order). The
// sink is one borrowed callable type, so that the nested streams of one
// pattern share one instantiation.
bool PathMatcher::stream_compiled(const Op& op, std::size_t limit, RowSink emit) {
    const Impl::Op& own = static_cast<const Impl::Op&>(op);
    if (limit == 0) return impl_->stream_op(own, 0, emit);
    std::size_t given = 0;
    auto counted = [&](ResultRow&& row) { return emit(std::move(row)) && ++given < limit; };
    return impl_->stream_op(own, limit, RowSink(counted));
}

bool PathMatcher::stream_path_pattern(const syntax::PathPattern& pattern, std::size_t limit, RowSink emit) {
    if (limit == 0) return impl_->stream_pattern(pattern, 0, emit);
    std::size_t given = 0;
    auto counted = [&](ResultRow&& row) { return emit(std::move(row)) && ++given < limit; };
    return impl_->stream_pattern(pattern, limit, RowSink(counted));
}

}  // namespace kelvra::runtime::engine
