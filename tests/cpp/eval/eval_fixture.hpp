// The shared store double, terse expression builders and a fixture that
// evaluates expressions against one row, for the evaluator's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "../common/fake_graph.hpp"
#include "model/graph_access.hpp"
#include "model/property_map.hpp"
#include "model/value.hpp"
#include "runtime/assignment.hpp"
#include "runtime/engine/eval_context.hpp"
#include "../common/fake_graph_view.hpp"
#include "runtime/var_table.hpp"
#include "syntax/expr.hpp"
#include "syntax/query.hpp"
#include "types/label_type.hpp"

namespace kelvra::eval_test {

using model::PathValue;
using model::PropertyMap;
using model::Value;
using runtime::Assignment;
using runtime::engine::ExprResult;
using syntax::BinOp;
using syntax::Expr;
using syntax::UnOp;
using types::SimpleType;
using TK = SimpleType::Kind;

// The tests' shared fake graph; elements are added with properties only.
// `map_reads` counts the whole-map property reads so tests can see which
// path was taken; the single-read store also reads one property at a time.
using PropStore = test::FakeGraph;
using SinglePropStore = test::SingleReadGraph;

static_assert(!runtime::engine::SinglePropertyRead<PropStore>);
static_assert(runtime::engine::SinglePropertyRead<SinglePropStore>);

inline Expr C(Value v) { return Expr::constant(std::move(v)); }
inline Expr V(std::string name) { return Expr::var(std::move(name)); }
inline Expr A(std::string var, std::string attr) { return Expr::attr(std::move(var), std::move(attr)); }
inline Expr B(BinOp op, Expr l, Expr r) { return Expr::binop(op, std::move(l), std::move(r)); }
inline Expr U(UnOp op, Expr e) { return Expr::unop(op, std::move(e)); }
inline Expr T(SimpleType t) { return Expr::type(std::move(t)); }
inline Expr T(TK k) { return Expr::type(SimpleType(k)); }
inline Expr Null() { return Expr::constant(Value()); }
template <class... E>
std::vector<Expr> exprs(E&&... e) {
    std::vector<Expr> v;
    (v.push_back(std::forward<E>(e)), ...);
    return v;
}
inline Value list(std::initializer_list<Value> items) { return Value(model::List(items)); }

// Records every subquery call it answers; EXISTS answers `exists_answer`
// (negated as asked), VALUE answers `value_answer`.
struct RecordingRunner final : runtime::engine::SubqueryRunner {
    struct Call {
        std::uint64_t id;
        bool negate;
        std::size_t row_elements;
    };
    std::vector<Call> calls;
    bool exists_answer = true;
    Value value_answer = Value(7);

    ExprResult exists(const Assignment& row, const syntax::Query&, syntax::SubqueryId id, bool negate) override {
        calls.push_back({id.value, negate, row.elements().size()});
        return Value(exists_answer != negate);
    }
    ExprResult value_subquery(const Assignment& row, const syntax::Query&, syntax::SubqueryId id) override {
        calls.push_back({id.value, false, row.elements().size()});
        return value_answer;
    }
};

// Evaluates expressions against `row` over `store`.
template <class Store>
class EvalFixtureOf : public ::testing::Test {
protected:
    runtime::VarId var(std::string_view name) { return vars.intern(name); }

    ExprResult eval(const Expr& e) {
        const test::FakeGraphView<Store> view(store);
        runtime::engine::EvalContext ctx{view, vars, scope, correlation, &runner, &group_vars};
        const std::size_t depth = scope.depth();
        ExprResult r = runtime::engine::run_expr(ctx, row, e);
        EXPECT_EQ(scope.depth(), depth) << "the comprehension scope must be left as it was";
        return r;
    }

    Store store;
    runtime::VarTable vars;
    runtime::engine::ComprehensionScope scope;
    runtime::engine::CorrelationStack correlation;
    RecordingRunner runner;
    syntax::NameSet group_vars;
    Assignment row;
};

using EvalFixture = EvalFixtureOf<PropStore>;

// The value of a result, or a marker text naming its error.
inline std::string describe(const ExprResult& r) {
    return r ? r->debug_string() : "error: " + r.error().message;
}

// Value results compare by structural equality (NaN is checked by callers).
#define EXPECT_EVAL_VALUE(result, expected)                                             \
    do {                                                                                \
        const ::kelvra::eval_test::ExprResult r_ = (result);                            \
        ASSERT_TRUE(r_.has_value()) << ::kelvra::eval_test::describe(r_);               \
        EXPECT_EQ(*r_, (expected)) << ::kelvra::eval_test::describe(r_);                \
    } while (0)

#define EXPECT_EVAL_ERROR(result, text)                                              \
    do {                                                                                \
        const ::kelvra::eval_test::ExprResult r_ = (result);                            \
        ASSERT_FALSE(r_.has_value()) << ::kelvra::eval_test::describe(r_);              \
        EXPECT_EQ(r_.error().message, (text));                                       \
    } while (0)

}  // namespace kelvra::eval_test
