// The constructs that pass on, null out or drop errors (IS NULL, COALESCE,
// records, CASE, list comprehensions), bare types, aggregates inside a row,
// built-in calls, the subquery seam and the static type of values.
#include <gtest/gtest.h>

#include "eval_fixture.hpp"

namespace kelvra::eval_test {
namespace {

using ConstructTest = EvalFixture;

// div0 builds an operand that always fails with "division by zero", so each test below can see
// whether a construct passes that error on, turns it into null, or drops it.
Expr div0() { return B(BinOp::Div, C(1), C(0)); }

TEST_F(ConstructTest, IsNullAndCoalesceDropErrors) {
    // The second argument of is_null selects the negated form: a failing operand counts as null,
    // so IS NULL gives true and IS NOT NULL gives false.
    EXPECT_EVAL_VALUE(eval(Expr::is_null(div0(), false)), Value(true));
    EXPECT_EVAL_VALUE(eval(Expr::is_null(div0(), true)), Value(false));
    EXPECT_EVAL_VALUE(eval(Expr::is_null(C(0), false)), Value(false));
    EXPECT_EVAL_VALUE(eval(Expr::is_null(Null(), true)), Value(false));
    // COALESCE skips both the failing argument and the null and returns 2; the unbound variable
    // after it does not make the result fail.
    EXPECT_EVAL_VALUE(eval(Expr::coalesce(exprs(div0(), Null(), C(2), V("unbound")))), Value(2));
    // When every argument fails or is null, or there are no arguments at all, the result is null.
    EXPECT_EVAL_VALUE(eval(Expr::coalesce(exprs(div0(), Null()))), Value());
    EXPECT_EVAL_VALUE(eval(Expr::coalesce({})), Value());
}

// A repeated field keeps the later value (3, not 2), and a failing field becomes null instead of
// failing the whole record.
TEST_F(ConstructTest, RecordKeepsLaterFieldAndNullsErrors) {
    std::vector<std::pair<std::string, Expr>> fields;
    fields.emplace_back("b", C(1));
    fields.emplace_back("a", C(2));
    fields.emplace_back("a", C(3));
    fields.emplace_back("c", div0());
    // The fields were given as b, a, a, c, and the expected record lists them as a, b, c, so the
    // order in which fields are given does not affect equality.
    EXPECT_EVAL_VALUE(eval(Expr::record(std::move(fields))),
                      Value(model::Record{{"a", Value(3)}, {"b", Value(1)}, {"c", Value()}}));
}

TEST_F(ConstructTest, CaseSkipsFalseNullAndFailingConditions) {
    // Builds a one-branch CASE list whose result is "a", so each check below varies only the
    // condition.
    auto branches = [](Expr cond) {
        std::vector<std::pair<Expr, Expr>> b;
        b.emplace_back(std::move(cond), C("a"));
        return b;
    };
    // A failing condition is skipped just like a false one, so evaluation falls through to the
    // ELSE "b".
    EXPECT_EVAL_VALUE(eval(Expr::case_(branches(B(BinOp::Eq, div0(), C(1))), C("b"))), Value("b"));
    // A null condition with no ELSE gives null.
    EXPECT_EVAL_VALUE(eval(Expr::case_(branches(Null()), std::nullopt)), Value());
    EXPECT_EVAL_VALUE(eval(Expr::case_(branches(C(true)), C("b"))), Value("a"));
    // A condition that is not a bool is an error, not a skipped branch.
    EXPECT_EVAL_ERROR(eval(Expr::case_(branches(C(1)), C("b"))), "CASE WHEN condition must be bool, got 1");

    // The first true branch wins; its result's error passes on.
    std::vector<std::pair<Expr, Expr>> two;
    // The second branch is the first true one; its failing result is returned, and the third
    // branch, also true, is never used.
    two.emplace_back(C(false), C(1));
    two.emplace_back(C(true), div0());
    two.emplace_back(C(true), C(3));
    EXPECT_EVAL_ERROR(eval(Expr::case_(std::move(two), std::nullopt)), "division by zero");
}

// The 0 in nums makes the body and the filter fail exactly once each, so each test shows where
// that failure lands.
TEST_F(ConstructTest, ListComprehension) {
    const Value nums = list({1, 2, 0, 3});
    // body: 6 / x, failing for 0
    EXPECT_EVAL_VALUE(eval(Expr::list_comprehension("x", C(nums), std::nullopt, B(BinOp::Div, C(6), V("x")))),
                      list({6, 3, Value(), 2}));
    // filter: only a true keeps; 10 / x fails for 0 and drops it
    EXPECT_EVAL_VALUE(eval(Expr::list_comprehension("x", C(nums), B(BinOp::Gt, B(BinOp::Div, C(10), V("x")), C(4)),
                                                     V("x"))),
                      list({1, 2}));
    // A null source gives an empty list.
    EXPECT_EVAL_VALUE(eval(Expr::list_comprehension("x", Null(), std::nullopt, V("x"))), list({}));
    EXPECT_EVAL_VALUE(eval(Expr::list_comprehension("x", div0(), std::nullopt, V("x"))), list({}));
    EXPECT_EVAL_ERROR(eval(Expr::list_comprehension("x", C(5), std::nullopt, V("x"))),
                      "list comprehension source is not a list: 5");

    // Nested: the inner variable shadows, the outer stays visible.
    Expr inner = Expr::list_comprehension("x", C(list({10, 20})), std::nullopt,
                                          B(BinOp::Add, V("x"), V("y")));
    // For y = 1 the inner list is [10 + 1, 20 + 1] = [11, 21], and for y = 2 it is [12, 22].
    EXPECT_EVAL_VALUE(eval(Expr::list_comprehension("y", C(list({1, 2})), std::nullopt, std::move(inner))),
                      list({list({11, 21}), list({12, 22})}));
    // The variable is gone after the comprehension.
    EXPECT_EVAL_ERROR(eval(B(BinOp::Add, Expr::list_comprehension("z", C(list({1})), std::nullopt, V("z")), V("z"))),
                      "variable 'z' not bound");
}

TEST_F(ConstructTest, BareTypeIsAnError) {
    EXPECT_EVAL_ERROR(eval(T(TK::Z)), "bare type in expression");
}

// g is a group binding (it is listed in group_vars) that holds node 0 twice and node 2, which has
// no "w"; n is a plain element binding.
TEST_F(ConstructTest, AggregatesFoldGroupListsInsideTheRow) {
    using syntax::Aggregator;
    using syntax::GeneralSetKind;
    using syntax::SetQuantifier;
    store.add_node({}, {{"w", Value(2)}});
    store.add_node({}, {{"w", Value(5)}});
    store.add_node({}, {});
    row.extend(var("g"), PathValue::list({PathValue::node(0), PathValue::node(1), PathValue::node(2),
                                          PathValue::node(0)}));
    row.extend(var("n"), PathValue::node(1));
    group_vars.insert("g");

    // Sum over all elements: 2 + 5 + 2 = 9. The repeated node counts twice, and the node without
    // "w" adds nothing.
    EXPECT_EVAL_VALUE(eval(Expr::agg(Aggregator::general_set(GeneralSetKind::Sum, SetQuantifier::All, A("g", "w")))),
                      Value(9));
    // The values are 2, 5, 2 plus one absent value; DISTINCT counts only 2 and 5, which gives 2.
    EXPECT_EVAL_VALUE(
        eval(Expr::agg(Aggregator::general_set(GeneralSetKind::Count, SetQuantifier::Distinct, A("g", "w")))),
        Value(2));
    // n is not in group_vars, so an aggregate over it is refused with the same message as
    // COUNT(*), which names no group binding.
    EXPECT_EVAL_ERROR(eval(Expr::agg(Aggregator::general_set(GeneralSetKind::Sum, SetQuantifier::All, A("n", "w")))),
                      "aggregate not valid outside a RETURN projection");
    EXPECT_EVAL_ERROR(eval(Expr::agg(Aggregator::count_star())), "aggregate not valid outside a RETURN projection");
}

// Arguments are evaluated against the row first. An unbound argument's error passes out of the
// call unchanged, and an unknown name is refused.
TEST_F(ConstructTest, CallsEvaluateArgumentsAgainstTheRow) {
    row.extend_scalar(var("x"), Value(-5));
    EXPECT_EVAL_VALUE(eval(Expr::call("ABS", exprs(V("x")))), Value(5));
    EXPECT_EVAL_VALUE(eval(Expr::call("CAST", exprs(C(" 42 "), T(TK::Z)))), Value(42));
    EXPECT_EVAL_ERROR(eval(Expr::call("ABS", exprs(V("nope")))), "variable 'nope' not bound");
    EXPECT_EVAL_ERROR(eval(Expr::call("FOO", exprs(C(1)))), "unknown built-in function `FOO`");
}

// The runner is a RecordingRunner that answers true for EXISTS and 7 for a value subquery; the row
// has one element, which row_elements records.
TEST_F(ConstructTest, SubqueriesGoThroughTheRunnerWithTheirIdentity) {
    row.extend(var("a"), PathValue::node(1));
    const Expr exists = Expr::exists(syntax::Query{});
    const Expr not_exists = Expr::not_exists(syntax::Query{});
    const Expr value = Expr::value_subquery(syntax::Query{});
    EXPECT_EVAL_VALUE(eval(exists), Value(true));
    EXPECT_EVAL_VALUE(eval(not_exists), Value(false));
    EXPECT_EVAL_VALUE(eval(value), Value(7));
    // Exactly one runner call per evaluation, stored in evaluation order.
    ASSERT_EQ(runner.calls.size(), 3u);
    EXPECT_EQ(runner.calls[0].id, exists.subquery()->id.value);
    EXPECT_FALSE(runner.calls[0].negate);
    EXPECT_EQ(runner.calls[1].id, not_exists.subquery()->id.value);
    // NOT EXISTS reaches the runner with negate set, and the runner returns exists_answer !=
    // negate, which here is false.
    EXPECT_TRUE(runner.calls[1].negate);
    EXPECT_EQ(runner.calls[2].id, value.subquery()->id.value);
    EXPECT_EQ(runner.calls[2].row_elements, 1u);
    // Rebuilt trees get new identities, so caches keyed by them cannot mix.
    EXPECT_NE(exists.clone().subquery()->id.value, exists.subquery()->id.value);
}

// value_type derives the static type of a runtime value.
TEST(ValueType, OfEveryKind) {
    using runtime::engine::value_type;
    const SimpleType Z(TK::Z), S(TK::S), F(TK::F);
    // Null maps to TK::Zero.
    EXPECT_EQ(value_type(Value()), SimpleType(TK::Zero));
    EXPECT_EQ(value_type(Value(1.0)), F);
    EXPECT_EQ(value_type(Value::date(1)), SimpleType(TK::Date));
    // An empty list gets the element type Star.
    EXPECT_EQ(value_type(list({})), SimpleType::list(SimpleType(TK::Star)));
    // Element types are merged into a union of Z and S; the null element adds nothing to that
    // union.
    EXPECT_EQ(value_type(list({1, 2, "a", Value()})), SimpleType::list(SimpleType::make_union(Z, S)));
    // The record type holds the field types under their field names; the value gives them as b, a
    // and the expected type lists them as a, b.
    EXPECT_EQ(value_type(Value(model::Record{{"b", Value("x")}, {"a", Value(1)}})),
              SimpleType::record({{"a", Z}, {"b", S}}));
}

}  // namespace
}  // namespace kelvra::eval_test
