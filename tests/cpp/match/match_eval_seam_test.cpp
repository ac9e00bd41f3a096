// The matcher's condition seam with the runtime's expression evaluator
// plugged in, as the runtime wires it.
#include <gtest/gtest.h>

#include "match_support.hpp"

namespace kelvra::test {
namespace {

using Rows = std::vector<std::string>;

struct EvaluatorHooks : FakeHooks {
    using FakeHooks::FakeHooks;
    runtime::engine::EvalContext* ctx = nullptr;

    ExprResult run_expr(const Expr& cond, const Assignment& row) override {
        return runtime::engine::run_expr(*ctx, row, cond);
    }
};

TEST(MatchEvalSeamTest, ConditionsEvaluatedByTheRuntimeEvaluator) {
    FakeGraph store;
    build_people(store);
    VarTable vars;
    runtime::engine::ComprehensionScope scope;
    runtime::engine::CorrelationStack correlation;
    const test::FakeGraphView<FakeGraph> view(store);
    runtime::engine::EvalContext ctx{view, vars, scope, correlation};
    EvaluatorHooks hooks(&store, &vars);
    hooks.ctx = &ctx;
    Matcher m(store, vars, hooks);

    const PathPattern edge = cat(N("a"), E(PK::EdgeRight, "e"), N("b"));
    auto where = [&](Expr cond) { return show(m.run_path_pattern(PathPattern::filter(edge.clone(), std::move(cond)), 0), vars); };
    // a.age + 10 = b.age
    EXPECT_EQ(where(Expr::binop(BinOp::Eq,
                                Expr::binop(BinOp::Add, Expr::attr("a", "age"), Expr::constant(model::Value(std::int64_t{10}))),
                                Expr::attr("b", "age"))),
              Rows{"n0 d0 n1 | a=n0 b=n1 e=d0"});
    // A division by zero is an evaluation error: every row is dropped.
    EXPECT_EQ(where(Expr::binop(BinOp::Eq,
                                Expr::binop(BinOp::Div, Expr::attr("a", "age"), Expr::constant(model::Value(std::int64_t{0}))),
                                Expr::constant(model::Value(std::int64_t{1})))),
              Rows{});
}

}  // namespace
}  // namespace kelvra::test
