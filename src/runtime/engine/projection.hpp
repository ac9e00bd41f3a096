// Projection of binding rows into the output table, row by row or by groups
// with aggregates folded per group, and DISTINCT over rows. Rows are known
// only by position; expressions go through a `ProjectionEvaluator`.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "model/value.hpp"
#include "runtime/engine/aggregate.hpp"
#include "runtime/engine/expr_result.hpp"
#include "runtime/engine/table.hpp"
#include "runtime/group_key.hpp"
#include "syntax/expr.hpp"
#include "syntax/path_pattern.hpp"
#include "syntax/query.hpp"

namespace kelvra::runtime::engine {
// What projection needs of the expression evaluator, which implements it.
class ProjectionEvaluator {
public:
    // Against the binding row at position `row`.
    virtual ExprResult eval(const syntax::Expr& expr, std::size_t row) = 0;
    // Against an empty assignment.
    virtual ExprResult eval_empty(const syntax::Expr& expr) = 0;
    // Whether the aggregate folds a group variable's list inside one row.
    virtual bool is_elementwise(const syntax::Aggregator& agg) = 0;

protected:
    ~ProjectionEvaluator() = default;
};

// COUNT(*) never; a set function when its argument reads a variable of
// `group_vars` (those bound under a repetition quantifier).
bool agg_is_elementwise(const syntax::Aggregator& agg, const syntax::NameSet& group_vars);
// Whether `expr` holds an aggregate, outside subqueries, that is not element-wise.
bool expr_has_row_aggregate(const syntax::Expr& expr, const syntax::NameSet& group_vars);

// An aggregate met while evaluating one row: legal only when element-wise,
// then the fold of its argument's list (`eval_arg(expr)` evaluates on the row).
template <class EvalArg>
ExprResult eval_agg_in_row(const syntax::Aggregator& agg, bool elementwise, EvalArg&& eval_arg) {
    const syntax::Aggregator::GeneralSet* general = agg.general();
    if (general == nullptr || !elementwise) return eval_error("aggregate not valid outside a RETURN projection");
    return fold_elementwise(to_set_function(general->kind), general->quantifier == syntax::SetQuantifier::Distinct,
                            eval_arg(general->expr));
}

// Remembers rows by grouping equality.
class DistinctRows {
public:
    explicit DistinctRows(std::size_t expected_rows) { seen_.reserve(expected_rows); }
    // True the first time an equal row is offered.
    bool first_time(std::span<const model::Value> row);

private:
    GroupSet seen_;
};

// The table without repeated rows; each first occurrence keeps its place.
Table dedup_preserving_order(Table table);

// One output row per binding row, in order, a failed item giving null; with
// `distinct`, only the first of equal output rows.
Table run_row_by_row(std::span<const syntax::ReturnItem> items, std::size_t rows, bool distinct,
                     ProjectionEvaluator& ev);
// One output row per group, keyed by GROUP BY or else by the items without
// aggregate (a failed key gives null); no key and no rows make one empty group.
Table run_aggregated(std::span<const syntax::ReturnItem> items, std::optional<std::span<const syntax::Expr>> group_by,
                     std::size_t rows, ProjectionEvaluator& ev);
}  // namespace kelvra::runtime::engine
