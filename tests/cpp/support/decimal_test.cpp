/*
 * Checks parse_decimal on accepted forms, such as a missing integer or fraction part, signed
 * values and exponents in either case, and on texts it must reject, among them a sign or dot
 * alone, an exponent without digits, a leading plus, surrounding spaces, hex and the words inf and
 * nan.
 */
#include "support/decimal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using kelvra::support::parse_decimal;

TEST(ParseDecimal, Values) {
    const double inf = std::numeric_limits<double>::infinity();
    // Expected values include overflow past the largest double to infinity, underflow to zero even
    // with a huge exponent on a zero, and subnormals down to 4.9e-324.
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"0", 0.0},          {"12", 12.0},        {"1.5", 1.5},         {"1.", 1.0},
        {".5", 0.5},         {"1e2", 100.0},      {"2.5E-3", 0.0025},   {"-3.25", -3.25},
        {"1e400", inf},      {"-1e400", -inf},    {"1e-400", 0.0},      {"0.000e999999999", 0.0},
        {"4.9e-324", 4.9e-324}, {"2.5e-320", 2.5e-320},
        {"1.7976931348623159e308", inf},
        {"9223372036854775808", 9223372036854775808.0},
        {"0.1e-330", 0.0},   {"100000e-310", 1e-305},
    };
    for (const auto& c : cases) {
        auto v = parse_decimal(c.text);
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_EQ(*v, c.value) << c.text;
    }
    // -1e-400 underflows to zero, and EXPECT_EQ treats -0.0 and 0.0 as equal, so signbit checks
    // that the minus sign is kept.
    EXPECT_TRUE(std::signbit(*parse_decimal("-1e-400")));
}

TEST(ParseDecimal, Rejects) {
    for (const char* t : {"", "-", ".", "e5", "1e", "1e+", "1x", " 1", "1 ", "+1", "0x10", "inf", "nan"}) {
        EXPECT_FALSE(parse_decimal(t).has_value()) << t;
    }
}

}  // namespace
