// Evaluation of one expression tree against the bindings of one row:
// `run_expr` over every expression variant, with the lookups of variables
// and properties (`attr_of_pathvalue`) and the static type of a value
// (`value_type`). The evaluation templates are defined in eval_expr_impl.hpp;
// a build instantiates them once per store type, in one source file:
//     #include "runtime/engine/eval_expr_impl.hpp"
//     template struct kelvra::runtime::engine::ExprEvaluator<TheStore>;
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "model/graph_access.hpp"
#include "model/path_value.hpp"
#include "model/property_map.hpp"
#include "model/value.hpp"
#include "runtime/assignment.hpp"
#include "runtime/engine/eval_context.hpp"
#include "runtime/engine/expr_result.hpp"
#include "syntax/expr.hpp"
#include "types/simple_type.hpp"

namespace kelvra::runtime::engine {

// A store that reads one property of one element without copying the
// element's whole map. Stores without it are read through `node_props` and
// `edge_props`.
template <class G>
concept SinglePropertyRead = requires(const G& g, std::uint32_t id, std::string_view name) {
    { g.node_property(id, name) } -> std::same_as<std::optional<model::Value>>;
    { g.edge_property(id, name) } -> std::same_as<std::optional<model::Value>>;
};

// Property `attr` of the node `id`, or of the edge `id` when `edge`; null when absent.
template <model::GraphAccess G>
model::Value read_property(const G& store, bool edge, std::uint32_t id, std::string_view attr) {
    if constexpr (SinglePropertyRead<G>) {
        std::optional<model::Value> value = edge ? store.edge_property(id, attr) : store.node_property(id, attr);
        return value ? std::move(*value) : model::Value();
    } else {
        model::PropertyMap props = edge ? store.edge_props(id) : store.node_props(id);
        const auto it = props.find(attr);
        return it == props.end() ? model::Value() : std::move(it->second);
    }
}

// The evaluator of one store type; every member reads the context given at
// construction.
template <model::GraphAccess G>
struct ExprEvaluator {
    EvalContext<G>& ctx;

    // The value of `expr` for the row `row`, or its evaluation error. The
    // comprehension scope is left as it was found; subqueries may change the
    // runtime's caches and push and pop correlation frames.
    ExprResult run_expr(const Assignment& row, const syntax::Expr& expr);

    // Property `attr` of the element that `binding` (the binding of `var`)
    // names: null when the element lacks it; a group binding gives the list of
    // its elements' properties, a failing element giving null; a null or path
    // binding gives "variable '{}' has no id".
    ExprResult attr_of_pathvalue(const model::PathValue& binding, std::string_view var, std::string_view attr) const;

    // Property `attr` of the node `id`, or of the edge `id` when `edge`; null when absent.
    model::Value property(bool edge, std::uint32_t id, std::string_view attr) const;
};

// `ExprEvaluator<G>{ctx}.run_expr(row, expr)`.
template <model::GraphAccess G>
ExprResult run_expr(EvalContext<G>& ctx, const Assignment& row, const syntax::Expr& expr) {
    return ExprEvaluator<G>{ctx}.run_expr(row, expr);
}

// The static type of a value: int, float, str, bool, node, edge, path, date
// and local date-time by kind; `Zero` for null; a list the list of the union
// of its elements' types (of `Star` when empty); a record the record of its
// fields' types.
types::SimpleType value_type(const model::Value& value);

// The messages of evaluation shared by the templates.
EvalError not_bound(std::string_view var);
EvalError has_no_id(std::string_view var);
EvalError non_element_access(std::string_view attr, const model::Value& value);

// FieldAccess over an evaluated base: null gives null, a record its field
// (null when absent), any other value "field access on non-record value: {}".
ExprResult field_of(const model::Value& base, std::string_view field);

}  // namespace kelvra::runtime::engine
