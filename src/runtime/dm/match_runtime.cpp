// The matcher-backed runtime of data-manipulation statements.
#include "runtime/dm/match_runtime.hpp"

#include <optional>
#include <span>
#include <utility>

#include "runtime/engine/joins.hpp"
#include "runtime/engine/match_pattern.hpp"
#include "support/error.hpp"

namespace kelvra::runtime::dm {

namespace {

using engine::ExprResult;
using syntax::PathPattern;

// The matcher's seams: expressions through the runtime, no budget, the join
// engine and the seeded repetition declined. Path search prefixes are refused
// before matching, so the prefix-only searches are never reached.
struct Hooks {
    // The runtime whose evaluator answers every condition; both this struct and the matcher that
    // holds it are locals of `match_rows`, so neither outlives the call.
    EvalRuntime& rt;

    ExprResult run_expr(const syntax::Expr& cond, const Assignment& row) { return rt.eval(cond, row); }
    // Never expired: the row cap passed to `match_rows` is the only bound on matching.
    bool budget_expired() { return false; }
    // Declined, so the matcher joins the pattern's parts itself.
    std::optional<IntermediateResult> try_join_engine(const PathPattern&, std::size_t) { return std::nullopt; }
    // Declined, so the matcher expands an edge repetition with its own steps.
    std::optional<IntermediateResult> try_concat_with_edge_repetition(const IntermediateResult&, const PathPattern&,
                                                                      std::size_t, std::optional<std::size_t>,
                                                                      std::size_t) {
        return std::nullopt;
    }
    // Reaching this means the refusal in `match_rows` was bypassed, since path search prefixes are
    // the only way to an unbounded repetition.
    IntermediateResult run_repetition_unbounded_mode(const PathPattern&, std::size_t, syntax::PathMode, std::size_t) {
        support::internal_error("unbounded repetition matched without a path search prefix");
    }
    IntermediateResult run_repetition_shortest(const PathPattern&, std::size_t, std::size_t, bool, std::size_t) {
        support::internal_error("shortest search matched without a path search prefix");
    }
    std::optional<IntermediateResult> try_shortest_bfs(const PathPattern&, std::size_t) { return std::nullopt; }
    IntermediateResult apply_path_prefix(IntermediateResult, const syntax::PathPrefix&) {
        support::internal_error("path search prefix reached the matcher of data manipulation");
    }
};

using Matcher = engine::PathMatcher<store::LazyGraphStore, Hooks>;

// The MATCH chain's view of the runtime.
struct Chain {
    EvalRuntime& rt;
    Matcher& matcher;
    engine::CorrelationStack& correlation;

    IntermediateResult run_path_pattern(const PathPattern& p, std::size_t limit) {
        return matcher.run_path_pattern(p, limit);
    }
    // Declined, so each statement of the chain is matched by the matcher.
    std::optional<IntermediateResult> offer_to_engine(const PathPattern&, std::size_t, std::span<const engine::Pin>) {
        return std::nullopt;
    }
    // The outer row is pushed as a correlation frame held in `frame` for the length of the run, so
    // that the pattern can see the outer bindings.
    IntermediateResult run_correlated(const PathPattern& p, const Assignment& outer) {
        auto frame = correlation.push(outer);
        return matcher.run_path_pattern(p, 0);
    }
    // Only the row's assignment is evaluated; the rest of the row plays no part in the condition.
    ExprResult eval_condition(const syntax::Expr& cond, const ResultRow& row) { return rt.eval(cond, row.assignment); }
    // An empty search context, so that no path search setting from an earlier run carries into
    // this chain.
    void start_plain_chain() { matcher.set_path_search_context({}); }
    VarTable& vars() { return rt.vars(); }
};

}  // namespace

std::expected<std::vector<Assignment>, std::string> MatcherRuntime::match_rows(const syntax::Query& query,
                                                                              std::size_t cap) {
    // The refusal comes before any matcher is built, so a prefix never reaches the hooks that
    // raise internal errors.
    if (query.has_any_selected()) {
        return std::unexpected(
            std::string("path search prefixes (modes, ANY, SHORTEST) are not supported in the MATCH part of "
                        "data-manipulation statements"));
    }
    // Built in dependency order: the hooks refer to this runtime, the matcher to the hooks, and
    // the chain to the matcher and the correlation stack.
    Hooks hooks{*this};
    Matcher matcher(store_, vars(), hooks);
    Chain chain{*this, matcher, correlation_};
    // The chain settings are read from the environment on each call.
    IntermediateResult rows = engine::run_match_chain(chain, query, cap, engine::ChainSettings::from_env());
    std::vector<Assignment> out;
    out.reserve(rows.size());
    // Only each row's bindings are kept; they are moved out, leaving `rows` emptied of them.
    for (ResultRow& row : rows) out.push_back(std::move(row.assignment));
    return out;
}

}  // namespace kelvra::runtime::dm
