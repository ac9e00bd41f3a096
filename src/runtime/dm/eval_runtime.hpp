// EvalRuntime: a DmRuntime that evaluates expressions with the expression
// evaluator over the store and takes the binding rows of the MATCH part from
// a row source given to it (tests script their rows this way). Subqueries
// are not evaluated here: one met in an expression gives an evaluation error.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "runtime/dm/dm_execution.hpp"
#include "runtime/engine/eval_context.hpp"

namespace kelvra::store {
class LazyGraphStore;
}  // namespace kelvra::store

namespace kelvra::runtime::dm {

// Produces the binding rows of a prepared MATCH query, at most `cap` (0: all),
// keyed by ids of the given VarTable.
using MatchSource = std::function<std::vector<Assignment>(const syntax::Query& query, std::size_t cap, VarTable& vars)>;

class EvalRuntime final : public DmRuntime, public engine::SubqueryRunner {
public:
    // `store` must outlive the runtime. Without a source, a MATCH part has no rows.
    explicit EvalRuntime(const store::LazyGraphStore& store, MatchSource source = {});

    VarTable& vars() override { return vars_; }
    std::expected<IntermediateResult, std::string> match_rows(const syntax::Query& query,
                                                                  std::size_t cap) override;
    engine::ExprResult eval(const syntax::Expr& expr, const Assignment& row) override;

    // The subquery seam of the evaluator.
    engine::ExprResult exists(const Assignment& row, const syntax::Query& body, syntax::SubqueryId id,
                              bool negate) override;
    engine::ExprResult value_subquery(const Assignment& row, const syntax::Query& body,
                                      syntax::SubqueryId id) override;

private:
    const store::LazyGraphStore& store_;
    engine::CorrelationStack correlation_;
    MatchSource source_;
    VarTable vars_;
    engine::ComprehensionScope scope_;
};

}  // namespace kelvra::runtime::dm
