// Combining row sets: the natural join of two MATCH statements, the left
// outer join of OPTIONAL MATCH, the junction-node join of a concatenation, the
// comma join of two patterns, the pinned evaluations offered to the join
// engine, and the MATCH chain that strings statements together.
//
// Two rows combine exactly when their bindings agree on every name both of
// them bind (`Assignment::can_unify`). The pattern-level operations reach the
// matcher, the join engine and the expression evaluator through a
// `MatchRuntime`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/assignment.hpp"
#include "runtime/engine/expr_result.hpp"
#include "runtime/engine/pinned_tail.hpp"
#include "runtime/result_row.hpp"
#include "runtime/var_table.hpp"
#include "syntax/expr.hpp"
#include "syntax/path_pattern.hpp"
#include "syntax/query.hpp"

namespace kelvra::runtime::engine {

struct PinnedShortest;  // shortest.hpp

// The rows of `left` and `right` whose bindings agree, each pair joined
// (`ResultRow::join` of the unified assignment), in left order and then right
// order. Stops at `limit` rows (0: no limit).
IntermediateResult natural_join(const IntermediateResult& left, const IntermediateResult& right, std::size_t limit);

// Every left row joined with each right row that agrees with it, in order; a
// left row with no such right row is kept once with every name of `new_vars`
// bound to null (replacing an earlier binding). Every left row yields a row.
IntermediateResult left_outer_join(IntermediateResult left, const IntermediateResult& right,
                                   std::span<const VarId> new_vars);

// The names of `pattern_vars` not in `bound`, interned, ascending by name.
std::vector<VarId> unbound_vars(const syntax::NameSet& pattern_vars, const syntax::NameSet& bound, VarTable& vars);

// A concatenation whose two sides were matched apart: each left row whose
// path ends with a node joined with each right row whose path starts with that
// node and whose bindings agree; the right path extends the left one. Rows
// without a path, and paths that end (left) or start (right) with an edge,
// take no part. Stops at `limit` rows (0: no limit).
IntermediateResult hash_join(const IntermediateResult& left, const IntermediateResult& right, std::size_t limit);

// A pattern variable fixed to a node for a run of the join engine.
struct Pin {
    std::string_view var;
    std::uint32_t node = 0;
    bool operator==(const Pin&) const = default;
};

// What the pattern-level joins and the MATCH chain need of the runtime.
class MatchRuntime {
public:
    // The matcher's rows for `p`, at most `limit` (0: no limit).
    virtual IntermediateResult run_path_pattern(const syntax::PathPattern& p, std::size_t limit) = 0;
    // The join engine's complete rows for `p` with `pins` fixed, at most
    // `limit`, or absent when it declines; it does not apply the `Filter`
    // conditions inside `p` (callers do).
    virtual std::optional<IntermediateResult> offer_to_engine(const syntax::PathPattern& p, std::size_t limit,
                                                              std::span<const Pin> pins) = 0;
    // `run_path_pattern(p, 0)` with `outer` pushed on the correlation stack
    // for the run.
    virtual IntermediateResult run_correlated(const syntax::PathPattern& p, const Assignment& outer) = 0;
    // A `Filter` condition evaluated on a row.
    virtual ExprResult eval_condition(const syntax::Expr& cond, const ResultRow& row) = 0;
    // Resets the path-search context at a chain's start.
    virtual void start_plain_chain() = 0;
    // The query's variable names.
    virtual VarTable& vars() = 0;
    // The rows of a later plain statement whose step holds the shortcut's
    // plan `plan` (null: none), searched between the nodes the rows `left`
    // before it bind (`pinned_shortest_rows`); absent when the runtime does
    // not search paths or does not take the shortcut, as by default.
    virtual std::optional<IntermediateResult> run_pinned_shortest(const PinnedShortest* plan,
                                                                  const IntermediateResult& left);
    // The route planning settled for the OPTIONAL statement `p` met row by
    // row with pins (`AtRun` by default, and for a statement the running
    // plan does not hold).
    virtual PinnedTailRoute pinned_tail_route(const syntax::PathPattern& p);
    // What a run of that statement took, for the plan's print (kept only
    // while the print is on).
    virtual void note_pinned_tail(const syntax::PathPattern& p, const PinnedTailRows& rows);

protected:
    ~MatchRuntime() = default;
};

// Where a producer that streams rows hands each one: `sink(row)` answers
// false to stop it. It refers to its callable, which must outlive it.
class RowSink {
public:
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, RowSink> && std::is_invocable_r_v<bool, F&, ResultRow&&>)
    RowSink(F& f) noexcept
        : obj_(std::addressof(f)),
          call_([](void* obj, ResultRow&& row) -> bool { return (*static_cast<F*>(obj))(std::move(row)); }) {}

    bool operator()(ResultRow&& row) const { return call_(obj_, std::move(row)); }

private:
    void* obj_;
    bool (*call_)(void*, ResultRow&&);
};

// Every `Filter` condition anywhere in `pattern`, outermost first.
std::vector<const syntax::Expr*> filter_conditions(const syntax::PathPattern& pattern);
// Whether an any-direction edge pattern occurs anywhere in `pattern`.
bool has_any_direction_edge(const syntax::PathPattern& pattern);
// Whether some `Filter` condition in `pattern` holds a subquery.
bool pattern_filters_contain_subquery(const syntax::PathPattern& pattern);
// The variables read by the `Filter` conditions in `pattern`, sorted.
std::set<std::string> pattern_filter_vars(const syntax::PathPattern& pattern);

// The variables of an OPTIONAL statement's pattern that need a run per row:
// those its `Filter` conditions read, that it does not bind and that earlier
// statements bound, sorted; none when a condition holds a subquery.
std::vector<std::string> optional_correlation_vars(const syntax::PathPattern& pattern, const syntax::NameSet& bound);

// `pattern` matched with the variables of `pins` fixed, through the join
// engine only: a union by its two branches, a filter by its inner pattern and
// condition, anything else by the engine (declined for any-direction edges).
// Absent when the engine declines any part, and when a part cannot honour a
// pin: its name is bound by an edge pattern or by no node pattern there, so
// the rows would not be fixed by it. There is no fallback.
std::optional<IntermediateResult> pinned_run_multi(MatchRuntime& rt, const syntax::PathPattern& pattern,
                                                   std::span<const Pin> pins, std::size_t limit);

// `pinned_run_multi` with one pin and no limit.
std::optional<IntermediateResult> pinned_run(MatchRuntime& rt, const syntax::PathPattern& pattern,
                                             std::string_view var, std::uint32_t node);

// Two patterns joined by a comma: the join engine's answer for both together
// when it gives one, else each side matched on its own and the rows joined
// as by `natural_join`. Stops at `limit` rows (0: no limit).
IntermediateResult run_join(MatchRuntime& rt, const syntax::PathPattern& left, const syntax::PathPattern& right,
                            std::size_t limit);

// Settings of a MATCH chain read from the environment once per statement.
struct ChainSettings {
    // Off when `KELVRA_DISABLE_OPTIONAL_PUSHDOWN` is set to any valid text.
    bool optional_pushdown = true;
    static ChainSettings from_env();
};

namespace detail {
// Sorted names of `a` that are also in `b`.
std::vector<std::string> sorted_intersection(const syntax::NameSet& a, const syntax::NameSet& b);
}  // namespace detail

// Whether the OPTIONAL statement `pattern` after statements that bound
// `bound` is pushed into the join engine (when the engine does not decline
// it): its conditions read no earlier variable, it has no path search
// prefix and no any-direction edge, and it shares variables with them.
bool optional_pushes_down(const syntax::PathPattern& pattern, const syntax::NameSet& bound,
                          const ChainSettings& settings);

// How one statement of a MATCH chain meets the rows of the statements before
// it, decided once from the statement, the names those bind and the chain's
// settings (`chain_steps`): the first statement's rows start the chain (even
// when OPTIONAL); a later plain statement is joined by `natural_join`; an
// OPTIONAL one runs once per row with the row on the correlation stack when
// its conditions read earlier variables (Correlated), else is pushed into the
// join engine with the shared node variables pinned when allowed (Pushdown,
// the left outer join when the engine declines), else is the left outer join
// with the pattern's rows (LeftOuter). A plain statement whose pattern is a
// shortest search the breadth-first shortcut answers, with an endpoint
// variable to pin, holds the shortcut's plan (`pinned`): it is first searched
// between the nodes the rows before it bind only.
struct StatementStep {
    enum class Kind : std::uint8_t { First, Natural, Correlated, Pushdown, LeftOuter };
    Kind kind = Kind::First;
    const syntax::PathPattern* pattern = nullptr;
    std::shared_ptr<const PinnedShortest> pinned;
    // OPTIONAL statements: the pattern's names and the names bound before it
    // (the names it adds are interned when it runs), and for Pushdown the
    // names it shares with them, sorted.
    syntax::NameSet pattern_vars;
    syntax::NameSet bound;
    std::vector<std::string> shared;
};

// The steps of the query's first `count` statements; the statements must
// outlive them.
std::vector<StatementStep> chain_steps(const syntax::Query& query, std::size_t count, const ChainSettings& settings);

// The binding rows of a chain's steps, step by step, the first taking at most
// `first_cap` rows (0: no limit).
IntermediateResult run_steps(MatchRuntime& rt, std::span<const StatementStep> steps, std::size_t first_cap);

// The cap the first statement of a chain takes: `cap` for a query of one
// statement without a path search prefix, else none.
std::size_t first_statement_cap(const syntax::Query& query, std::size_t cap);

// The binding rows of the query's MATCH statements, at most `cap` (0: no
// limit). Plain statements without a path-search prefix are matched as one
// collapsed pattern; otherwise statement by statement
// (`run_chain_statements`).
IntermediateResult run_match_chain(MatchRuntime& rt, const syntax::Query& query, std::size_t cap,
                                   const ChainSettings& settings);

// The rows of `run_match_chain(rt, query, 0, settings)` for a query of two
// or more statements whose last is OPTIONAL, handed to `emit(row)` until it
// answers false: the statements before the last are collected, the last
// one's rows pass on as the pushdown makes them (collected first when it is
// not pushed down or the engine declines it).
void stream_optional_tail(MatchRuntime& rt, std::span<const StatementStep> steps, RowSink emit);

// The same for the query's statements.
void stream_optional_tail(MatchRuntime& rt, const syntax::Query& query, const ChainSettings& settings, RowSink emit);

}  // namespace kelvra::runtime::engine
