// Evaluation of one expression against one row's bindings (`run_expr`), and
// what it reads besides the row (`EvalContext`).
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "model/path_value.hpp"
#include "model/value.hpp"
#include "runtime/assignment.hpp"
#include "runtime/engine/expr_result.hpp"
#include "runtime/engine/graph_view.hpp"
#include "runtime/var_table.hpp"
#include "syntax/expr.hpp"
#include "syntax/path_pattern.hpp"
#include "types/simple_type.hpp"

namespace kelvra::runtime::engine {
class VectorReader;

// Pops the frame its push added when it goes out of scope, so that frames are
// pushed and popped in stack order.
template <class Frames>
class [[nodiscard]] PopGuard {
public:
    explicit PopGuard(Frames& frames) noexcept : frames_(frames) {}
    PopGuard(const PopGuard&) = delete;
    PopGuard& operator=(const PopGuard&) = delete;
    ~PopGuard() { frames_.pop_back(); }

private:
    Frames& frames_;
};

// The variables bound by the list comprehensions being evaluated, innermost
// last, each borrowing its value from the list walked. Empty between
// top-level evaluations; a push after the first allocates nothing.
class ComprehensionScope {
    using Frames = std::vector<std::pair<std::string_view, const model::Value*>>;

public:
    using Binding = PopGuard<Frames>;

    Binding push(std::string_view name, const model::Value& value) {
        frames_.emplace_back(name, &value);
        return Binding(frames_);
    }
    // The innermost binding of `name`, or null.
    const model::Value* find(std::string_view name) const noexcept {
        for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
            if (it->first == name) return it->second;
        }
        return nullptr;
    }
    bool empty() const noexcept { return frames_.empty(); }
    std::size_t depth() const noexcept { return frames_.size(); }

private:
    Frames frames_;
};

// The outer rows of the subqueries and OPTIONAL MATCH parts being evaluated,
// innermost last; every push is undone before its evaluator returns.
class CorrelationStack {
public:
    using Frame = PopGuard<std::vector<Assignment>>;

    Frame push(Assignment outer) {
        frames_.push_back(std::move(outer));
        return Frame(frames_);
    }
    // The element binding of `var` in the innermost frame that binds it as an
    // element; valid until the next push or pop.
    const model::PathValue* lookup(VarId var) const noexcept {
        for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
            if (const model::PathValue* binding = it->get(var)) return binding;
        }
        return nullptr;
    }
    bool empty() const noexcept { return frames_.empty(); }

private:
    std::vector<Assignment> frames_;
};

// The seam to subquery evaluation, which the runtime implements; `id` keys
// the runtime's caches.
class SubqueryRunner {
public:
    virtual ExprResult exists(const Assignment& row, const syntax::Query& body, syntax::SubqueryId id,
                              bool negate) = 0;
    virtual ExprResult value_subquery(const Assignment& row, const syntax::Query& body, syntax::SubqueryId id) = 0;

protected:
    ~SubqueryRunner() = default;
};

// Everything one evaluation reads besides the row and the expression; the
// runtime owns all of it and outlives the context.
struct EvalContext {
    const GraphView& store;
    const VarTable& vars;  // keys the rows and the correlation stack
    ComprehensionScope& scope;
    const CorrelationStack& correlation;
    // Null where no subquery can be met; meeting one there is an internal error.
    SubqueryRunner* subqueries = nullptr;
    // The variables bound under a repetition quantifier; none when null.
    const syntax::NameSet* group_vars = nullptr;
    const VectorReader* vectors = nullptr;  // null: no vector attribute loaded
};

// The value of `expr` for `row`, or its evaluation error. The comprehension
// scope is left as it was found.
ExprResult run_expr(EvalContext& ctx, const Assignment& row, const syntax::Expr& expr);

// The static type of a value (`Zero` for null; lists and records by their
// elements' and fields' types, an empty list of `Star`).
types::SimpleType value_type(const model::Value& value);
}  // namespace kelvra::runtime::engine
