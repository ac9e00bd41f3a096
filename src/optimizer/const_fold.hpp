// Constant folding of filter conditions: an operator whose operands are all
// constants becomes the constant it evaluates to, so that a comparison such
// as `n.id = -1` or `n.id = 0 - 1` has a constant side that pushdown and the
// index lookups can use, and `WHERE NOT true` reads as the constant false.
//
// Only operators whose evaluation never depends on a row are folded, and only
// where the evaluation succeeds: negation, NOT, + - * over numbers and AND/OR
// over booleans, with the evaluator's exact rules (two's-complement wrapping
// for integers, IEEE doubles once a float takes part, three-valued logic with
// nulls). Anything that would fail (a cast error, a temporal operand) and any
// result that is NaN stays as written, so its evaluation still fails or
// compares where and how it did.
#pragma once

#include <optional>

#include "model/value.hpp"
#include "syntax/expr.hpp"
#include "syntax/path_pattern.hpp"

namespace kelvra::optimizer::const_fold {

// Folds the condition of every filter inside the pattern, in place.
void fold_pattern(syntax::PathPattern& pattern);

// Folds the constant operator nodes of `expr` bottom-up, in place. Only
// operator nodes (binary and unary) are entered.
void fold_expr(syntax::Expr& expr);

// The value of `op` over two constants when the evaluator would give it
// without failing and it is not NaN; absent otherwise.
std::optional<model::Value> fold_binop(syntax::BinOp op, const model::Value& left, const model::Value& right);
// The same for a unary operator.
std::optional<model::Value> fold_unop(syntax::UnOp op, const model::Value& operand);

}  // namespace kelvra::optimizer::const_fold
