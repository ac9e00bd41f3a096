// Evaluation of one expression tree against the bindings of one row:
// `run_expr` over every expression variant, with the lookups of variables
// and properties (`attr_of_pathvalue`) and the static type of a value
// (`value_type`). The store is read through the context's `GraphView`.
#pragma once

#include <cstdint>
#include <string_view>

#include "model/graph_access.hpp"
#include "model/value.hpp"
#include "runtime/assignment.hpp"
#include "runtime/engine/eval_context.hpp"
#include "runtime/engine/expr_result.hpp"
#include "runtime/engine/graph_view.hpp"
#include "syntax/expr.hpp"
#include "types/simple_type.hpp"

namespace kelvra::runtime::engine {

// Property `attr` of the node `id`, or of the edge `id` when `edge`; null when absent.
// Read through the store's view (`GraphViewOf`).
template <model::GraphAccess G>
model::Value read_property(const G& store, bool edge, std::uint32_t id, std::string_view attr) {
    return GraphViewOf<G>(store).property(edge, id, attr);
}

// `ExprEvaluator{ctx}.run_expr(row, expr)`.
ExprResult run_expr(EvalContext& ctx, const Assignment& row, const syntax::Expr& expr);

// The static type of a value: int, float, str, bool, node, edge, path, date
// and local date-time by kind; `Zero` for null; a list the list of the union
// of its elements' types (of `Star` when empty); a record the record of its
// fields' types.
types::SimpleType value_type(const model::Value& value);

// The messages of evaluation shared with the callers of the evaluator.
EvalError not_bound(std::string_view var);

}  // namespace kelvra::runtime::engine
