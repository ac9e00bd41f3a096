/*
 * Checks the text helpers. float_text writes doubles in plain decimal with every digit, and
 * float_debug switches to exponent form for very large or very small magnitudes. quoted_debug
 * quotes and escapes strings, the Unicode helpers lower-case and classify code points and validate
 * UTF-8, and format fills placeholders in order.
 */
#include "support/text_form.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/format.hpp"
#include "support/unicode.hpp"

namespace {

using namespace kelvra::support;

TEST(FloatText, Table) {
    const double inf = std::numeric_limits<double>::infinity();
    // text is the float_text form, or null where only the debug form is checked; in debug the
    // table expects exponents from 1e-5 downward and from 1e16 upward, while 1e-4 and
    // 9999999999999998.0 stay plain.
    struct Case {
        double v;
        const char* text;
        const char* debug;
    } cases[] = {
        {3.0, "3.0", "3.0"},
        {-0.0, "-0.0", "-0.0"},
        {0.0, "0.0", "0.0"},
        {2.5, "2.5", "2.5"},
        {0.1, "0.1", "0.1"},
        {1e-7, "0.0000001", "1e-7"},
        {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
        {1e20, "100000000000000000000.0", "1e20"},
        {1e23, "99999999999999991611392.0", "1e23"},
        {1e16, "10000000000000000.0", "1e16"},
        {9999999999999998.0, "9999999999999998.0", "9999999999999998.0"},
        {1e-4, "0.0001", "0.0001"},
        {1e-5, "0.00001", "1e-5"},
        {1.5e-5, "0.000015", "1.5e-5"},
        {-1.5e300, nullptr, "-1.5e300"},
        {5e-324, nullptr, "5e-324"},
        {std::nan(""), "NaN", "NaN"},
        {-std::nan(""), "NaN", "NaN"},
        {inf, "inf", "inf"},
        {-inf, "-inf", "-inf"},
    };
    for (const auto& c : cases) {
        // Null text, as for -1.5e300 and 5e-324, skips the plain check.
        if (c.text) {
            EXPECT_EQ(float_text(c.v), c.text) << c.debug;
        }
        EXPECT_EQ(float_debug(c.v), c.debug);
    }
    // The largest doubles are written with every integer digit.
    EXPECT_EQ(float_text(std::numeric_limits<double>::max()).size(), 309u + 2u);
}

TEST(QuotedDebug, Escapes) {
    struct Case {
        std::string in;
        const char* out;
    } cases[] = {
        {"a\"b", "\"a\\\"b\""},
        {"back\\slash", "\"back\\\\slash\""},
        {std::string("n\nr\rt\tz\0", 8), "\"n\\nr\\rt\\tz\\0\""},
        {"\x01\x7f", "\"\\u{1}\\u{7f}\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},             // é is printable
        {"e\xcc\x81", "\"e\\u{301}\""},                  // combining acute
        {"\xe2\x80\xa8", "\"\\u{2028}\""},               // line separator
        {"\xc2\xa0", "\"\\u{a0}\""},                     // no-break space
        {" ", "\" \""},
        {"\xff", "\"\xef\xbf\xbd\""},                  // malformed byte
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},   // emoji
    };
    for (const auto& c : cases) EXPECT_EQ(quoted_debug(c.in), c.out);
}

TEST(Unicode, LowerAndAlphanumeric) {
    std::string s;
    // U+0130 lowers to two code points, i plus a combining dot above, so append_lower can add more
    // than one character.
    append_lower(s, U'\u0130');
    EXPECT_EQ(s, "i\xcc\x87");
    s.clear();
    append_lower(s, U'Ä');
    EXPECT_EQ(s, "\xc3\xa4");
    EXPECT_TRUE(is_alphanumeric(U'x'));
    EXPECT_TRUE(is_alphanumeric(U'\u4e2d'));
    EXPECT_FALSE(is_alphanumeric(U'_'));
    EXPECT_TRUE(is_valid_utf8("caf\xc3\xa9"));
    // A lone lead byte with no continuation is rejected.
    EXPECT_FALSE(is_valid_utf8("\xc3"));
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
}

TEST(Format, Placeholders) {
    EXPECT_EQ(format("page {} of {}", 3, 9u), "page 3 of 9");
    EXPECT_EQ(format("{}: {}", std::string("a"), "b"), "a: b");
    // A placeholder with no argument left is kept as a literal {}.
    EXPECT_EQ(format("x {} {}", -1), "x -1 {}");
    EXPECT_EQ(format("no args"), "no args");
}

}  // namespace
