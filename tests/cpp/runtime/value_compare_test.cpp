/*
 * Checks three ways of comparing values. cmp_values answers one operator with a boolean.
 * eq_verdict gives a four-way equality verdict, which eq_fold combines over pairs. value_cmp gives
 * a partial ordering. Each test runs a table of left value, right value and expected result
 * through one of them.
 */
#include "runtime/value_compare.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kelvra::runtime {
namespace {

using model::List;
using model::Record;
using model::Value;

// NaN is unordered under value_cmp and unequal to everything, itself included, under eq_verdict,
// while cmp_values treats it as equal.
const double nan = std::numeric_limits<double>::quiet_NaN();

// Which of Lt, Gt, Le, Ge, Eq, Ne hold, in that order.
struct Holds {
    // One flag per operator, in the same order as ops below, so each table row reads straight
    // across.
    bool lt, gt, le, ge, eq, ne;
};
// Ordered kinds use less, greater or equal; none covers nulls and mismatched kinds; only_eq and
// only_ne cover lists, records and nodes, which compare for equality but have no order.
constexpr Holds less{true, false, true, false, false, true};
constexpr Holds greater{false, true, false, true, false, true};
constexpr Holds equal{false, false, true, true, true, false};
constexpr Holds none{false, false, false, false, false, false};
constexpr Holds only_eq{false, false, false, false, true, false};
constexpr Holds only_ne{false, false, false, false, false, true};

TEST(CmpValues, EveryOperatorOverEveryKindOfPair) {
    const Record ab{{"a", 1}, {"b", Value()}};
    const struct {
        Value left, right;
        Holds holds;
    } cases[] = {
        {1, 1.0, equal},
        {2, 2.5, less},
        {3, 2, greater},
        {-0.0, 0.0, equal},
        {Value(), Value(), none},
        {Value(), 1, none},
        {1, "1", none},
        {nan, 5, equal},  // an unordered pair counts as equal
        {nan, nan, equal},
        {"ab", "abc", less},
        {"B", "a", less},
        {"\xC3\xA9", "z", greater},  // bytes compare unsigned
        {false, true, less},
        {Value::date(-1), Value::date(0), less},
        {Value::local_datetime(5), Value::local_datetime(5), equal},
        {Value::date(0), Value::local_datetime(0), none},
        {List{1, 2}, List{1, 2.0}, only_eq},
        {List{1, Value()}, List{1, Value()}, none},  // Unknown answers neither Eq nor Ne
        {List{1}, List{2}, only_ne},
        {List{1, "a"}, List{1, 2}, only_ne},
        {Record{{"a", 1}}, Record{{"a", 1.0}}, only_eq},
        {Record{{"a", 1}}, Record{{"b", 1}}, only_ne},
        {ab, ab, none},
        {List{}, Record{}, none},
        {Value::node(3), Value::node(3), only_eq},
        {Value::node(3), Value::node(4), only_ne},
        {Value::node(3), Value::edge(3), only_ne},
        {Value::edge(2), Value::node(3), only_ne},
        {Value::node(3), 3, none},
        {Value::path({Value::node(1)}), Value::path({Value::node(1)}), none},
    };
    // Every case is checked against all six operators, so a row also states which operators must
    // fail.
    const CmpOp ops[] = {CmpOp::Lt, CmpOp::Gt, CmpOp::Le, CmpOp::Ge, CmpOp::Eq, CmpOp::Ne};
    for (const auto& c : cases) {
        const bool expected[] = {c.holds.lt, c.holds.gt, c.holds.le, c.holds.ge, c.holds.eq, c.holds.ne};
        for (std::size_t i = 0; i < std::size(ops); ++i) {
            EXPECT_EQ(cmp_values(c.left, ops[i], c.right), expected[i])
                << c.left << " op#" << static_cast<int>(ops[i]) << " " << c.right;
        }
    }
}

// cmp_values accepts an enumeration of its own in which the comparison operators sit among others;
// arithmetic and logical operators give false.
TEST(CmpValues, TakesAnyOperatorEnumerationByCode) {
    enum class Op { Add, Sub, Mul, Div, Mod, Lt, Gt, Le, Ge, Eq, Ne, And };
    EXPECT_TRUE(cmp_values(Value(1), Op::Lt, Value(2)));
    EXPECT_TRUE(cmp_values(Value(1), Op::Ne, Value(2)));
    EXPECT_FALSE(cmp_values(Value(1), Op::Add, Value(1)));
    EXPECT_FALSE(cmp_values(Value(1), Op::And, Value(1)));
}

// A null on either side gives Unknown, and different kinds give Incomparable. Inside lists and
// records, a definite mismatch, even between kinds, gives False and outweighs nulls; nulls give
// Unknown only when nothing else differs. Records match by key, not by key order.
TEST(EqVerdict, FourVerdicts) {
    // As a double, 2^53 + 1 rounds to 2^53, so it equals the double 2^53 but not the integer 2^53.
    const std::int64_t two53 = std::int64_t{1} << 53;
    const struct {
        Value left, right;
        EqVerdict verdict;
    } cases[] = {
        {Value(), Value(), EqVerdict::Unknown},
        {Value(), 1, EqVerdict::Unknown},
        {1, 1.0, EqVerdict::True},
        {1.5, 1, EqVerdict::False},
        {nan, 1, EqVerdict::False},
        {nan, nan, EqVerdict::False},
        {-0.0, 0.0, EqVerdict::True},
        {two53 + 1, static_cast<double>(two53), EqVerdict::True},  // the integer is converted to double
        {two53 + 1, two53, EqVerdict::False},
        {1, "a", EqVerdict::Incomparable},
        {Value::date(0), Value::local_datetime(0), EqVerdict::Incomparable},
        {Value::node(1), Value::edge(1), EqVerdict::False},
        {Value::node(1), Value::node(1), EqVerdict::True},
        {"a", "a", EqVerdict::True},
        {List{1, Value()}, List{2, Value()}, EqVerdict::False},
        {List{Value(), 1}, List{Value(), 1}, EqVerdict::Unknown},
        {List{1, "a"}, List{1, 2}, EqVerdict::False},
        {List{Value(), "a"}, List{Value(), 2}, EqVerdict::False},
        {List{1}, List{1, 2}, EqVerdict::False},
        {List{}, List{}, EqVerdict::True},
        {List{List{1}}, List{List{1.0}}, EqVerdict::True},
        {List{Value::node(1)}, Value::path({Value::node(1)}), EqVerdict::Incomparable},
        {Value::path({Value::node(1), Value::edge(2), Value::node(3)}),
         Value::path({Value::node(1), Value::edge(2), Value::node(3)}), EqVerdict::True},
        {Record{{"a", 1}}, Record{{"b", 1}}, EqVerdict::False},
        {Record{{"a", 1}}, Record{{"a", 1}, {"b", 2}}, EqVerdict::False},
        {Record{{"a", Value()}, {"b", 1}}, Record{{"a", 1}, {"b", 1}}, EqVerdict::Unknown},
        {Record{{"a", Value()}, {"b", 1}}, Record{{"a", 1}, {"b", 2}}, EqVerdict::False},
        {Record{{"a", 1}, {"b", 2}}, Record{{"b", 2.0}, {"a", 1.0}}, EqVerdict::True},
    };
    // Each verdict must hold with the arguments in both orders.
    for (const auto& c : cases) {
        EXPECT_EQ(eq_verdict(c.left, c.right), c.verdict) << c.left << " = " << c.right;
        EXPECT_EQ(eq_verdict(c.right, c.left), c.verdict) << c.right << " = " << c.left;
    }
}

// One Unknown pair among equal ones makes the fold Unknown, an Incomparable pair folds to False
// even after an Unknown one, and an empty list of pairs gives True.
TEST(EqVerdict, FoldOverPairs) {
    const std::vector<std::pair<Value, Value>> unknown{{1, 1}, {Value(), 2}, {"x", "x"}};
    EXPECT_EQ(eq_fold(unknown), EqVerdict::Unknown);
    const std::vector<std::pair<Value, Value>> decided{{Value(), 1}, {1, "a"}};
    EXPECT_EQ(eq_fold(decided), EqVerdict::False);
    EXPECT_EQ(eq_fold(std::vector<std::pair<Value, Value>>{}), EqVerdict::True);
}

// Numbers, strings, booleans, dates and local datetimes are ordered within their kind; nulls,
// mixed kinds, NaN, lists, nodes and records are unordered. int64 max must rank above max - 1,
// which a comparison through double would miss because both round to 2^63.
TEST(ValueCmp, PartialOrder) {
    using O = std::partial_ordering;
    const struct {
        Value left, right;
        O order;
    } cases[] = {
        {1, 2, O::less},
        {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max() - 1, O::greater},
        {2, 1.5, O::greater},
        {1, 1.0, O::equivalent},
        {nan, 1, O::unordered},
        {nan, nan, O::unordered},
        {1, "1", O::unordered},
        {"B", "a", O::less},
        {"abc", "ab", O::greater},
        {true, false, O::greater},
        {Value::date(3), Value::date(3), O::equivalent},
        {Value::local_datetime(-1), Value::local_datetime(0), O::less},
        {Value(), Value(), O::unordered},
        {List{1}, List{1}, O::unordered},
        {Value::node(1), Value::node(2), O::unordered},
        {Record{}, Record{}, O::unordered},
    };
    // Each case names both values when it fails.
    for (const auto& c : cases) EXPECT_EQ(value_cmp(c.left, c.right), c.order) << c.left << " vs " << c.right;
}

}  // namespace
}  // namespace kelvra::runtime
