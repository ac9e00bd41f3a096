// The binary and unary operators of expressions over evaluated operands:
// the operand checks, three-valued comparison and logic, wrapping integer and
// IEEE float arithmetic, membership (IN) and the temporal moves and
// comparisons of dates and local date-times.
#pragma once

#include "model/value.hpp"
#include "runtime/engine/expr_result.hpp"
#include "syntax/expr.hpp"

namespace kelvra::runtime::engine {

// Whether a binary operator applies to the operand kinds as a temporal
// operation: Int + LocalDatetime, LocalDatetime + or - Int, and the six
// comparisons between values that are each a Date or a LocalDatetime. Such
// pairs skip the operand check.
bool temporal_binop_applies(syntax::BinOp op, model::Value::Kind left, model::Value::Kind right) noexcept;

// Whether `value` passes the operand check of binary operator `op`: null or
// a value of the operator's accepted operand type (int, float or null for
// + - * /; int or null for MOD; bool or null for AND and OR; anything for the
// rest).
bool binop_accepts(syntax::BinOp op, const model::Value& value) noexcept;

// Whether `value` has the operand type of unary operator `op` (bool for NOT,
// int or float for negation); null is handled by the caller.
bool unop_accepts(syntax::UnOp op, const model::Value& value) noexcept;

// "cannot cast {} to {}" with the value's and the type's text forms.
EvalError cannot_cast(const model::Value& value, const types::SimpleType& type);

// The operator table over two evaluated operands that passed the operand
// check (or form a temporal pair). Nulls give null except for =, <>, AND, OR
// and IN, which are three-valued.
ExprResult eval_binop(syntax::BinOp op, const model::Value& left, const model::Value& right);

// NOT of a bool and negation of a number (wrapping for Int); null gives null.
// The operand has passed `unop_accepts` or is null.
model::Value eval_unop(syntax::UnOp op, const model::Value& operand);

}  // namespace kelvra::runtime::engine
