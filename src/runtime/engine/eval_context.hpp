// What expression evaluation reads besides the row: the comprehension scope
// (`ComprehensionScope`), the correlation stack of outer rows
// (`CorrelationStack`), the seam to subquery evaluation (`SubqueryRunner`)
// and the bundle of them with the store and the query's variable names
// (`EvalContext`).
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

namespace kelvra::runtime::engine {

class VectorReader;

// The variables bound by the list comprehensions being evaluated, innermost
// last. A binding borrows its value from the list the comprehension walks,
// which outlives the binding. Invariant: bindings are pushed and popped in
// stack order through `Binding`, so the scope is empty between top-level
// evaluations; the storage is kept, so a push after the first allocates nothing.
class ComprehensionScope {
public:
    // Pops its binding when it goes out of scope.
    class [[nodiscard]] Binding {
    public:
        Binding(const Binding&) = delete;
        Binding& operator=(const Binding&) = delete;
        ~Binding() { scope_.frames_.pop_back(); }

    private:
        friend class ComprehensionScope;
        explicit Binding(ComprehensionScope& scope) noexcept : scope_(scope) {}
        ComprehensionScope& scope_;
    };

    // Binds `name` to `value` (borrowed) until the returned guard ends.
    Binding push(std::string_view name, const model::Value& value) {
        frames_.emplace_back(name, &value);
        return Binding(*this);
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
    std::vector<std::pair<std::string_view, const model::Value*>> frames_;
};

// The outer rows of the subqueries and OPTIONAL MATCH parts being evaluated,
// innermost last. Invariant: frames are pushed and popped in stack order
// through `Frame`, so every push is undone before its evaluator returns.
class CorrelationStack {
public:
    class [[nodiscard]] Frame {
    public:
        Frame(const Frame&) = delete;
        Frame& operator=(const Frame&) = delete;
        ~Frame() { stack_.frames_.pop_back(); }

    private:
        friend class CorrelationStack;
        explicit Frame(CorrelationStack& stack) noexcept : stack_(stack) {}
        CorrelationStack& stack_;
    };

    // Makes `outer` the innermost frame until the returned guard ends.
    Frame push(Assignment outer) {
        frames_.push_back(std::move(outer));
        return Frame(*this);
    }

    // The element binding of `var` in the innermost frame that binds it as an
    // element; scalar bindings are not read. The pointer is valid until the
    // next push or pop.
    const model::PathValue* lookup(VarId var) const noexcept {
        for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
            if (const model::PathValue* binding = it->get(var)) return binding;
        }
        return nullptr;
    }

    bool empty() const noexcept { return frames_.empty(); }
    std::size_t depth() const noexcept { return frames_.size(); }

private:
    std::vector<Assignment> frames_;
};

// The seam to subquery evaluation, which needs the whole runtime: the
// runtime implements it. `id` identifies the subquery node for the
// runtime's caches.
class SubqueryRunner {
public:
    virtual ExprResult exists(const Assignment& row, const syntax::Query& body, syntax::SubqueryId id,
                              bool negate) = 0;
    virtual ExprResult value_subquery(const Assignment& row, const syntax::Query& body, syntax::SubqueryId id) = 0;

protected:
    ~SubqueryRunner() = default;
};

// Everything one evaluation reads besides the row and the expression. The
// runtime owns the scope, the stack and the store and outlives the context.
struct EvalContext {
    const GraphView& store;
    // The query's variable names; rows and the correlation stack are keyed by its ids.
    const VarTable& vars;
    ComprehensionScope& scope;
    const CorrelationStack& correlation;
    // Null in contexts that never meet a subquery; meeting one there is an
    // internal error.
    SubqueryRunner* subqueries = nullptr;
    // The variables bound under a repetition quantifier, whose aggregates fold
    // a list inside one row; none when null.
    const syntax::NameSet* group_vars = nullptr;
    // VECTOR's access to the store's vector attributes; null: none loaded.
    const VectorReader* vectors = nullptr;
};

}  // namespace kelvra::runtime::engine
