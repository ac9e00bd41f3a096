// Combining row sets (natural, left outer, junction-node and comma joins), the
// join engine's pinned runs and the MATCH chain, over a `MatchRuntime`.
#pragma once

#include <cstdint>

#include "runtime/engine/expr_result.hpp"
#include "runtime/result_row.hpp"
#include "syntax/query.hpp"

namespace kelvra::runtime::engine {
// How an OPTIONAL statement met row by row with pins is answered: the engine's
// pinned runs, the pattern's general rows, or settled at the first run.
enum class PinnedTailRoute : std::uint8_t { Engine, General, AtRun };

// What such a statement's rows took, for the print; `declined`: the engine
// declined a pinned run planning expected it to answer.
struct PinnedTailRows {
    std::uint64_t pinned = 0, counted = 0, general = 0, nulls = 0, whole_runs = 0;
    bool declined = false;
    void add(const PinnedTailRows& o) noexcept;
};

struct PinnedShortest;

// Rows combine when their bindings agree on every shared name; `limit` 0: none.
IntermediateResult natural_join(const IntermediateResult& left, const IntermediateResult& right, std::size_t limit);
IntermediateResult left_outer_join(IntermediateResult left, const IntermediateResult& right,
                                   std::span<const VarId> new_vars);
// The names of `pattern_vars` not in `bound`, interned, by name.
std::vector<VarId> unbound_vars(const syntax::NameSet& pattern_vars, const syntax::NameSet& bound, VarTable& vars);
// A concatenation matched apart, joined on the junction node.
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
    virtual IntermediateResult run_path_pattern(const syntax::PathPattern& p, std::size_t limit) = 0;
    // The join engine's rows with `pins` fixed, Filter conditions not applied; absent when declined.
    virtual std::optional<IntermediateResult> offer_to_engine(const syntax::PathPattern& p, std::size_t limit,
                                                              std::span<const Pin> pins) = 0;
    // `run_path_pattern(p, 0)` with `outer` on the correlation stack.
    virtual IntermediateResult run_correlated(const syntax::PathPattern& p, const Assignment& outer) = 0;
    virtual ExprResult eval_condition(const syntax::Expr& cond, const ResultRow& row) = 0;
    virtual void start_plain_chain() = 0;  // resets the path-search context
    virtual VarTable& vars() = 0;
    virtual std::optional<IntermediateResult> run_pinned_shortest(const PinnedShortest* plan,
                                                                  const IntermediateResult& left);
    virtual PinnedTailRoute pinned_tail_route(const syntax::PathPattern& p);
    virtual void note_pinned_tail(const syntax::PathPattern& p, const PinnedTailRows& rows);
protected:
    ~MatchRuntime() = default;
};

// Where a streaming producer hands each row; false stops it. The callable must outlive it.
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

// Walks of a pattern's Filter conditions.
std::vector<const syntax::Expr*> filter_conditions(const syntax::PathPattern& pattern);
bool has_any_direction_edge(const syntax::PathPattern& pattern);
bool pattern_filters_contain_subquery(const syntax::PathPattern& pattern);
std::set<std::string> pattern_filter_vars(const syntax::PathPattern& pattern);
std::vector<std::string> optional_correlation_vars(const syntax::PathPattern& pattern, const syntax::NameSet& bound);

// `pattern` with the pins fixed, through the join engine only (no fallback); absent when declined.
std::optional<IntermediateResult> pinned_run_multi(MatchRuntime& rt, const syntax::PathPattern& pattern,
                                                   std::span<const Pin> pins, std::size_t limit);
std::optional<IntermediateResult> pinned_run(MatchRuntime& rt, const syntax::PathPattern& pattern,
                                             std::string_view var, std::uint32_t node);
IntermediateResult run_join(MatchRuntime& rt, const syntax::PathPattern& left, const syntax::PathPattern& right,
                            std::size_t limit);

// Settings of a MATCH chain read from the environment once per statement.
struct ChainSettings {
    bool optional_pushdown = true;  // KELVRA_DISABLE_OPTIONAL_PUSHDOWN
    static ChainSettings from_env();
};
namespace detail {
std::vector<std::string> sorted_intersection(const syntax::NameSet& a, const syntax::NameSet& b);
}  // namespace detail
// Whether the OPTIONAL statement `pattern` is pushed into the join engine.
bool optional_pushes_down(const syntax::PathPattern& pattern, const syntax::NameSet& bound,
                          const ChainSettings& settings);

// How one statement of a MATCH chain meets the rows before it, decided once.
struct StatementStep {
    enum class Kind : std::uint8_t { First, Natural, Correlated, Pushdown, LeftOuter };
    Kind kind = Kind::First;
    const syntax::PathPattern* pattern = nullptr;
    std::shared_ptr<const PinnedShortest> pinned;
    // OPTIONAL: the pattern's names, those bound before it, the shared ones (Pushdown).
    syntax::NameSet pattern_vars;
    syntax::NameSet bound;
    std::vector<std::string> shared;
};
// The steps of the query's first `count` statements, which must outlive them.
std::vector<StatementStep> chain_steps(const syntax::Query& query, std::size_t count, const ChainSettings& settings);
IntermediateResult run_steps(MatchRuntime& rt, std::span<const StatementStep> steps, std::size_t first_cap);
std::size_t first_statement_cap(const syntax::Query& query, std::size_t cap);
// The binding rows of the query's MATCH statements, at most `cap` (0: none).
IntermediateResult run_match_chain(MatchRuntime& rt, const syntax::Query& query, std::size_t cap,
                                   const ChainSettings& settings);
// Those rows for a chain whose last statement is OPTIONAL, handed to `emit` until it answers false.
void stream_optional_tail(MatchRuntime& rt, std::span<const StatementStep> steps, RowSink emit);
void stream_optional_tail(MatchRuntime& rt, const syntax::Query& query, const ChainSettings& settings, RowSink emit);
}  // namespace kelvra::runtime::engine
