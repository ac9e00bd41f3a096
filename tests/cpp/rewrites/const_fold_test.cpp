// Constant folding of filter conditions, checked against the evaluator: a
// folded tree holds exactly the value the evaluator gives the written one,
// and a tree whose evaluation fails (or gives NaN) stays as written, so it
// fails with the same message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "../eval/eval_fixture.hpp"
#include "optimizer/const_fold.hpp"
#include "syntax/path_pattern.hpp"

namespace kelvra::eval_test {
namespace {

using optimizer::const_fold::fold_expr;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

class ConstFoldTest : public EvalFixture {
protected:
    // Folds a copy of `e` and checks it against the evaluation of `e`.
    // Answers whether the copy became a constant.
    bool folds_like_evaluation(const Expr& e) {
        Expr folded = e.clone();
        fold_expr(folded);
        const ExprResult want = eval(e);
        const ExprResult got = eval(folded);
        EXPECT_EQ(describe(got), describe(want)) << e.to_string();
        if (const auto* c = folded.get_if<Expr::Const>()) {
            EXPECT_TRUE(want.has_value()) << e.to_string();
            if (want) {
                EXPECT_TRUE(c->value == *want && c->value.kind() == want->kind()) << e.to_string();
            }
            return true;
        }
        return false;
    }
};

Value I(std::int64_t i) { return Value(i); }

TEST_F(ConstFoldTest, OperatorsOverConstantsFoldToTheEvaluatedValue) {
    std::vector<Expr> cases;
    cases.push_back(U(UnOp::Neg, C(I(1))));
    cases.push_back(B(BinOp::Sub, C(I(0)), C(I(1))));
    cases.push_back(B(BinOp::Mul, C(I(2)), C(I(3))));
    cases.push_back(B(BinOp::Add, C(I(1)), C(Value(0.5))));
    cases.push_back(U(UnOp::Neg, C(Value(0.0))));
    cases.push_back(U(UnOp::Not, C(Value(true))));
    cases.push_back(U(UnOp::Not, Null()));
    cases.push_back(U(UnOp::Neg, U(UnOp::Neg, C(I(7)))));
    // Integers wrap as the evaluator wraps them.
    cases.push_back(B(BinOp::Add, C(I(kMax)), C(I(1))));
    cases.push_back(U(UnOp::Neg, C(I(kMin))));
    cases.push_back(B(BinOp::Mul, C(I(kMax)), C(I(kMax))));
    // Infinity is a number like any other.
    cases.push_back(B(BinOp::Mul, C(Value(1e308)), C(I(10))));
    // Nulls propagate through arithmetic; AND and OR are three-valued.
    cases.push_back(B(BinOp::Add, Null(), C(I(1))));
    cases.push_back(B(BinOp::And, Null(), C(Value(false))));
    cases.push_back(B(BinOp::And, Null(), C(Value(true))));
    cases.push_back(B(BinOp::Or, Null(), C(Value(true))));
    cases.push_back(B(BinOp::Or, C(Value(false)), C(Value(false))));
    for (const Expr& e : cases) EXPECT_TRUE(folds_like_evaluation(e)) << e.to_string();
}

TEST_F(ConstFoldTest, FailingOrNanEvaluationsStayAsWritten) {
    std::vector<Expr> cases;
    cases.push_back(U(UnOp::Neg, C(Value("a"))));
    cases.push_back(U(UnOp::Not, C(I(1))));
    cases.push_back(B(BinOp::Add, C(I(1)), C(Value("a"))));
    cases.push_back(B(BinOp::Add, Null(), C(Value("a"))));
    cases.push_back(B(BinOp::And, C(Value(true)), C(I(1))));
    // The left operand's error wins, also below a folded right side.
    cases.push_back(B(BinOp::Sub, U(UnOp::Neg, C(Value(true))), B(BinOp::Mul, C(I(2)), C(I(3)))));
    // Division and MOD are left to the evaluator.
    cases.push_back(B(BinOp::Div, C(I(1)), C(I(0))));
    cases.push_back(B(BinOp::Mod, C(I(kMin)), C(I(-1))));
    // inf - inf is NaN.
    cases.push_back(B(BinOp::Sub, B(BinOp::Mul, C(Value(1e308)), C(I(10))), B(BinOp::Mul, C(Value(1e308)), C(I(10)))));
    for (const Expr& e : cases) EXPECT_FALSE(folds_like_evaluation(e)) << e.to_string();
}

TEST_F(ConstFoldTest, OnlyConstantOperandsFoldInsideLargerConditions) {
    // a.x = -1 AND (a.y = 2 * 3 OR NOT true): the constants fold, the
    // comparisons with a property stay.
    Expr cond = B(BinOp::And, B(BinOp::Eq, A("a", "x"), U(UnOp::Neg, C(I(1)))),
                  B(BinOp::Or, B(BinOp::Eq, A("a", "y"), B(BinOp::Mul, C(I(2)), C(I(3)))),
                    U(UnOp::Not, C(Value(true)))));
    fold_expr(cond);
    EXPECT_EQ(cond.to_string(), "((a.x = -1) and ((a.y = 6) or false))");
    // Every filter of a pattern is folded, nested ones included.
    using P = syntax::PathPattern;
    P inner = P::filter(P::node(std::nullopt), B(BinOp::Eq, A("a", "x"), B(BinOp::Sub, C(I(0)), C(I(1)))));
    P outer = P::filter(std::move(inner), U(UnOp::Not, C(Value(false))));
    optimizer::const_fold::fold_pattern(outer);
    const auto& f = outer.as<P::Filter>();
    EXPECT_EQ(f.cond.to_string(), "true");
    EXPECT_EQ(f.pattern->as<P::Filter>().cond.to_string(), "(a.x = -1)");
}

}  // namespace
}  // namespace kelvra::eval_test
