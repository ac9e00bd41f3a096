// Binary and unary operators as expressions: the operand checks and their
// messages, wrapping and checked integer arithmetic, IEEE floats,
// three-valued comparison, logic and membership, and temporal arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "eval_fixture.hpp"
#include "runtime/engine/builtins.hpp"

namespace kelvra::eval_test {
namespace {

// The int64 bounds that the wrapping and saturation cases start from.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Fixed temporal operands; the error texts below show how these values are rendered.
const Value kDate = Value::date(19000);
const Value kStamp = Value::local_datetime(1'700'000'000'000);

// One row of an operator table: the expression and its value or error text.
struct Case {
    std::string what;
    Expr expr;
    std::variant<Value, std::string> expected;
};

class OperatorTest : public EvalFixture {
protected:
    // Evaluates each case under a trace of its label and checks it against the value or error that
    // its variant holds.
    void check(std::vector<Case>& cases) {
        for (Case& c : cases) {
            SCOPED_TRACE(c.what);
            const ExprResult r = eval(c.expr);
            if (const Value* v = std::get_if<Value>(&c.expected)) {
                EXPECT_EVAL_VALUE(r, *v);
            } else {
                EXPECT_EVAL_ERROR(r, std::get<std::string>(c.expected));
            }
        }
    }
};

// Collects the cases into a vector, forwarding each one in the order given.
template <class... Cs>
std::vector<Case> table(Cs&&... cs) {
    std::vector<Case> v;
    (v.push_back(std::forward<Cs>(cs)), ...);
    return v;
}

// Add, Sub and Mul wrap in two's complement, so max * 2 gives -2. Division truncates toward zero
// (7 / -2 = -3), and MOD keeps the dividend's sign (-7 MOD 3 = -1). min / -1 and min MOD -1 are
// errors, while -(min) wraps back to min. A null operand gives null even with a zero divisor.
TEST_F(OperatorTest, IntegerArithmeticWrapsAndChecksDivision) {
    auto cases = table(
        Case{"max + 1 wraps", B(BinOp::Add, C(kMax), C(1)), Value(kMin)},
        Case{"min - 1 wraps", B(BinOp::Sub, C(kMin), C(1)), Value(kMax)},
        Case{"max * 2 wraps", B(BinOp::Mul, C(kMax), C(2)), Value(-2)},
        Case{"7 / -2 truncates", B(BinOp::Div, C(7), C(-2)), Value(-3)},
        Case{"-7 MOD 3 keeps the dividend's sign", B(BinOp::Mod, C(-7), C(3)), Value(-1)},
        Case{"7 / 0", B(BinOp::Div, C(7), C(0)), std::string("division by zero")},
        Case{"7 MOD 0", B(BinOp::Mod, C(7), C(0)), std::string("MOD divisor must not be zero")},
        Case{"min MOD -1", B(BinOp::Mod, C(kMin), C(-1)), std::string("MOD result out of range")},
        Case{"min / -1", B(BinOp::Div, C(kMin), C(-1)), std::string("division result out of range")},
        Case{"min / 1", B(BinOp::Div, C(kMin), C(1)), Value(kMin)},
        Case{"-(min) stays min", U(UnOp::Neg, C(kMin)), Value(kMin)},
        Case{"1 + null", B(BinOp::Add, C(1), Null()), Value()},
        Case{"null MOD 0", B(BinOp::Mod, Null(), C(0)), Value()});
    check(cases);
}

// An int operand widens to float, and dividing a float by zero gives an infinity with the
// dividend's sign instead of an error.
TEST_F(OperatorTest, FloatArithmeticFollowsIeee) {
    auto cases = table(Case{"1 + 0.5 widens", B(BinOp::Add, C(1), C(0.5)), Value(1.5)},
                       Case{"1.0 / 0", B(BinOp::Div, C(1.0), C(0)), Value(std::numeric_limits<double>::infinity())},
                       Case{"-1 / 0.0", B(BinOp::Div, C(-1), C(0.0)), Value(-std::numeric_limits<double>::infinity())},
                       Case{"-(2.5)", U(UnOp::Neg, C(2.5)), Value(-2.5)});
    check(cases);
    // 0.0 / 0 gives NaN, which is checked apart from the table because NaN never equals itself.
    const ExprResult nan = eval(B(BinOp::Div, C(0.0), C(0)));
    ASSERT_TRUE(nan && nan->is_float());
    EXPECT_TRUE(std::isnan(nan->as_float()));
}

// Each message names the type union that the operator accepts: int | float | null for Add, int |
// null for MOD, bool | null for AND, bool for NOT and int | float for unary minus. Add does not
// join strings, and NOT null still gives null.
TEST_F(OperatorTest, OperandChecksNameTheAcceptedType) {
    auto cases = table(
        Case{"1 + 'a'", B(BinOp::Add, C(1), C("a")), std::string("cannot cast \"a\" to int | float | null")},
        Case{"'a' + 'b': no concatenation", B(BinOp::Add, C("a"), C("b")),
             std::string("cannot cast \"a\" to int | float | null")},
        Case{"1.5 MOD 2", B(BinOp::Mod, C(1.5), C(2)), std::string("cannot cast 1.5 to int | null")},
        Case{"true AND 1", B(BinOp::And, C(true), C(1)), std::string("cannot cast 1 to bool | null")},
        Case{"NOT 1", U(UnOp::Not, C(1)), std::string("cannot cast 1 to bool")},
        Case{"-'x'", U(UnOp::Neg, C("x")), std::string("cannot cast \"x\" to int | float")},
        Case{"NOT null", U(UnOp::Not, Null()), Value()},
        Case{"NOT false", U(UnOp::Not, C(false)), Value(true)});
    check(cases);
}

// Int and float compare by value, and a null operand gives null. Ordering across kinds, or between
// lists, fails with a message naming only the operator. Equality across kinds names both operands,
// with != for Ne. Lists that differ only by null compare as unknown, while a known differing item
// makes <> true.
TEST_F(OperatorTest, ComparisonsAreThreeValued) {
    auto cases = table(
        Case{"'a' < 'b'", B(BinOp::Lt, C("a"), C("b")), Value(true)},
        Case{"2 < 2.5", B(BinOp::Lt, C(2), C(2.5)), Value(true)},
        Case{"false >= true", B(BinOp::Ge, C(false), C(true)), Value(false)},
        Case{"1 <= null", B(BinOp::Le, C(1), Null()), Value()},
        Case{"'a' < 1", B(BinOp::Lt, C("a"), C(1)), std::string("Lt is not defined between these operands")},
        Case{"[1] > [0]", B(BinOp::Gt, C(list({1})), C(list({0}))),
             std::string("Gt is not defined between these operands")},
        Case{"1 = 1.0", B(BinOp::Eq, C(1), C(1.0)), Value(true)},
        Case{"1 <> 2", B(BinOp::Ne, C(1), C(2)), Value(true)},
        Case{"1 = null", B(BinOp::Eq, C(1), Null()), Value()},
        Case{"[1, null] = [1, null]", B(BinOp::Eq, C(list({1, Value()})), C(list({1, Value()}))), Value()},
        Case{"[1, null] <> [2, null]", B(BinOp::Ne, C(list({1, Value()})), C(list({2, Value()}))), Value(true)},
        Case{"1 = 'a'", B(BinOp::Eq, C(1), C("a")), std::string("= is not defined between 1 and \"a\"")},
        Case{"1 <> 'a'", B(BinOp::Ne, C(1), C("a")), std::string("!= is not defined between 1 and \"a\"")});
    check(cases);
}

// Both operands are always evaluated, so false AND an unbound variable still fails. A false
// operand beats null on either side, a true one beats null under OR, and when both sides fail the
// left error is reported.
TEST_F(OperatorTest, LogicEvaluatesBothSides) {
    const Value n;
    auto cases = table(Case{"false AND null", B(BinOp::And, C(false), C(n)), Value(false)},
                       Case{"null AND false", B(BinOp::And, C(n), C(false)), Value(false)},
                       Case{"true AND null", B(BinOp::And, C(true), C(n)), Value()},
                       Case{"true AND true", B(BinOp::And, C(true), C(true)), Value(true)},
                       Case{"true OR null", B(BinOp::Or, C(true), C(n)), Value(true)},
                       Case{"null OR false", B(BinOp::Or, C(n), C(false)), Value()},
                       Case{"false OR false", B(BinOp::Or, C(false), C(false)), Value(false)},
                       Case{"true AND (1 / 0 = 1)", B(BinOp::And, C(true), B(BinOp::Eq, B(BinOp::Div, C(1), C(0)), C(1))),
                            std::string("division by zero")},
                       Case{"false AND unbound", B(BinOp::And, C(false), V("nope")),
                            std::string("variable 'nope' not bound")},
                       Case{"true OR 'x'", B(BinOp::Or, C(true), C("x")),
                            std::string("cannot cast \"x\" to bool | null")},
                       Case{"left error wins", B(BinOp::Add, V("l"), V("r")), std::string("variable 'l' not bound")});
    check(cases);
}

// IN combines per-item equality verdicts. A match gives true even past an incomparable item.
// Otherwise any incomparable item is an error naming the last one, and it beats a null item's
// unknown. A null needle gives false on [] and null on [1], and a null list gives null.
TEST_F(OperatorTest, MembershipWalksWithEqualityVerdicts) {
    auto cases = table(
        Case{"2 IN [1, null]", B(BinOp::In, C(2), C(list({1, Value()}))), Value()},
        Case{"1 IN [1, 'a']", B(BinOp::In, C(1), C(list({1, "a"}))), Value(true)},
        Case{"1.0 IN [1]", B(BinOp::In, C(1.0), C(list({1}))), Value(true)},
        Case{"3 IN [1, 2]", B(BinOp::In, C(3), C(list({1, 2}))), Value(false)},
        Case{"3 IN [1, 'a', 'b']: the last incomparable is named", B(BinOp::In, C(3), C(list({1, "a", "b"}))),
             std::string("IN is not defined between 3 and \"b\"")},
        Case{"3 IN ['a', null]: incomparable beats unknown", B(BinOp::In, C(3), C(list({"a", Value()}))),
             std::string("IN is not defined between 3 and \"a\"")},
        Case{"null IN []", B(BinOp::In, Null(), C(list({}))), Value(false)},
        Case{"null IN [1]", B(BinOp::In, Null(), C(list({1}))), Value()},
        Case{"1 IN null", B(BinOp::In, C(1), Null()), Value()},
        Case{"1 IN 1", B(BinOp::In, C(1), C(1)), std::string("'in' requires a list on the right")});
    check(cases);
}

// Adding an integer to a datetime works in either order, and subtracting works only with the
// datetime on the left. Results saturate at the int64 bounds instead of wrapping. Date plus int,
// datetime plus null and int minus datetime fall back to the numeric check, which rejects the
// temporal operand. Date and datetime do not compare with each other.
TEST_F(OperatorTest, TemporalArithmeticAndComparison) {
    const std::int64_t ms = kStamp.as_local_datetime();
    auto cases = table(
        Case{"datetime + 1000", B(BinOp::Add, C(kStamp), C(1000)), Value::local_datetime(ms + 1000)},
        Case{"1000 + datetime", B(BinOp::Add, C(1000), C(kStamp)), Value::local_datetime(ms + 1000)},
        Case{"datetime - 1000", B(BinOp::Sub, C(kStamp), C(1000)), Value::local_datetime(ms - 1000)},
        Case{"saturates above", B(BinOp::Add, C(kStamp), C(kMax)), Value::local_datetime(kMax)},
        Case{"saturates below", B(BinOp::Sub, C(Value::local_datetime(kMin + 5)), C(10)), Value::local_datetime(kMin)},
        Case{"minus min saturates", B(BinOp::Sub, C(kStamp), C(kMin)), Value::local_datetime(kMax)},
        Case{"date < later date", B(BinOp::Lt, C(kDate), C(Value::date(19001))), Value(true)},
        Case{"date = date", B(BinOp::Eq, C(kDate), C(Value::date(19000))), Value(true)},
        Case{"date + 1", B(BinOp::Add, C(kDate), C(1)),
             std::string("cannot cast 2022-01-08 to int | float | null")},
        Case{"datetime + null is no temporal pair", B(BinOp::Add, C(kStamp), Null()),
             std::string("cannot cast 2023-11-14T22:13:20 to int | float | null")},
        Case{"1 - datetime", B(BinOp::Sub, C(1), C(kStamp)),
             std::string("cannot cast 2023-11-14T22:13:20 to int | float | null")},
        Case{"date < datetime", B(BinOp::Lt, C(kDate), C(kStamp)),
             std::string("Lt is not defined between these operands")},
        Case{"date = datetime", B(BinOp::Eq, C(kDate), C(kStamp)),
             std::string("= is not defined between 2022-01-08 and 2023-11-14T22:13:20")});
    check(cases);
}

// Int - LocalDatetime and Date + Int are outside the listed pairs, which matches the refusals in
// the table above.
TEST(TemporalPairs, OnlyTheListedKindPairsApply) {
    using runtime::engine::temporal_binop_applies;
    using K = Value::Kind;
    EXPECT_TRUE(temporal_binop_applies(BinOp::Ge, K::Date, K::LocalDatetime));
    EXPECT_TRUE(temporal_binop_applies(BinOp::Ne, K::LocalDatetime, K::LocalDatetime));
    EXPECT_FALSE(temporal_binop_applies(BinOp::Sub, K::Int, K::LocalDatetime));
    EXPECT_FALSE(temporal_binop_applies(BinOp::Add, K::Date, K::Int));
    EXPECT_FALSE(temporal_binop_applies(BinOp::Mul, K::LocalDatetime, K::Int));
    EXPECT_FALSE(temporal_binop_applies(BinOp::Lt, K::Date, K::Int));
}

// IS tests the value's own type, so 1.0 is not an int, and null matches only a type that includes
// null. AS returns the value unchanged when it fits and never converts, so 1 AS float fails. A
// right operand that is not a type is refused, and a failing left operand is reported before that
// check.
TEST_F(OperatorTest, IsTestsAndAsChecksWithoutConverting) {
    const SimpleType int_or_null = SimpleType::make_union(SimpleType(TK::Z), SimpleType(TK::Null));
    auto cases = table(
        Case{"1 IS int", B(BinOp::Is, C(1), T(TK::Z)), Value(true)},
        Case{"1.0 IS int", B(BinOp::Is, C(1.0), T(TK::Z)), Value(false)},
        Case{"null IS int", B(BinOp::Is, Null(), T(TK::Z)), Value(false)},
        Case{"null IS int | null", B(BinOp::Is, Null(), T(int_or_null)), Value(true)},
        Case{"1 IS 2", B(BinOp::Is, C(1), C(2)), std::string("invalid 'is' operands")},
        Case{"1 AS int", B(BinOp::As, C(1), T(TK::Z)), Value(1)},
        Case{"null AS int", B(BinOp::As, Null(), T(TK::Z)), Value()},
        Case{"1 AS float", B(BinOp::As, C(1), T(TK::F)), std::string("cannot cast 1 to float")},
        Case{"1 AS 2", B(BinOp::As, C(1), C(2)), std::string("invalid 'as' operands")},
        Case{"left error first", B(BinOp::As, V("q"), C(2)), std::string("variable 'q' not bound")});
    check(cases);
}

}  // namespace
}  // namespace kelvra::eval_test
