// Which values can be index keys, and the normalisation of floats.
#include "model/index_key.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelvra::model {
namespace {

using K = IndexKey;

TEST(IndexKeyFromValue, NormalisesIntegralFloatsWithinTheSignedRange) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Value in;
        K expected;
    };
    const Case cases[] = {
        {Value(std::int64_t{7}), K::of_int(7)},
        {Value(3.0), K::of_int(3)},
        {Value(-0.0), K::of_int(0)},
        {Value(-9223372036854775808.0), K::of_int(std::numeric_limits<std::int64_t>::min())},
        // 2^63 is outside the range although INT64_MAX rounds to it as a double.
        {Value(9223372036854775808.0), K::of_float(9223372036854775808.0)},
        {Value(2.5), K::of_float(2.5)},
        {Value(inf), K::of_float(inf)},
        {Value(-inf), K::of_float(-inf)},
        {Value("x"), K::of_str("x")},
        {Value(true), K::of_bool(true)},
    };
    for (const auto& c : cases) {
        auto key = K::from_value(c.in);
        ASSERT_TRUE(key.has_value()) << c.in;
        EXPECT_EQ(*key, c.expected) << c.in;
        EXPECT_EQ(key->hash(), c.expected.hash()) << c.in;
    }
    EXPECT_EQ(*K::from_value(Value(2.0)), *K::from_value(Value(std::int64_t{2})));
}

TEST(IndexKeyFromValue, RefusesValuesThatCannotBeKeys) {
    // Null, lists, records, nodes, edges, paths, dates and local datetimes all fail to become
    // keys.
    const Value refused[] = {Value(), Value(List{Value(1)}), Value(Record{{"a", Value(1)}}), Value::node(1),
                             Value::edge(1), Value::path({Value::node(1)}), Value::date(3), Value::local_datetime(4)};
    for (const auto& v : refused) EXPECT_FALSE(K::from_value(v).has_value()) << v;
}

// float_code must not decrease along numeric order, and -0.0 and 0.0 may share a code. NaN codes
// above infinity whatever its sign bit. Decoding keeps each value's sign, zeros included, and
// returns 2.5 exactly.
TEST(IndexKeyFloatCode, OrdersDoublesNumericallyWithNanHighest) {
    const double inf = std::numeric_limits<double>::infinity();
    const double ordered[] = {-inf, -1e300, -2.5, -0.0, 0.0, 1e-300, 2.5, inf};
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i)
        EXPECT_LE(K::float_code(ordered[i]), K::float_code(ordered[i + 1])) << ordered[i];
    EXPECT_LT(K::float_code(-inf), K::float_code(inf));
    EXPECT_GT(K::float_code(std::nan("")), K::float_code(inf));
    EXPECT_EQ(K::float_code(-std::nan("")), K::float_code(std::nan("")));
    for (double d : ordered) EXPECT_EQ(std::signbit(K::float_from_code(K::float_code(d))), std::signbit(d));
    EXPECT_EQ(K::float_from_code(K::float_code(2.5)), 2.5);
}

}  // namespace
}  // namespace kelvra::model
