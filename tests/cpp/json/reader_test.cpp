/*
 * Tests json::parse, which reads text into a document under a nesting limit, and the Value view
 * over the document's root. The tests cover how numbers are classed, how strings are decoded, the
 * order of object members and lookup among them, and the first and last byte that each value
 * records. They also cover the wording, line and column of every syntax error. error_text turns a
 * parse into "ok" or the error's text, so that successes and failures compare as plain strings.
 */
#include "json/reader.hpp"

#include "support/error.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace json = kelvra::json;

// Nesting limit passed to parse by most tests. NestingDepthIsBounded shows that input nested
// exactly this deep is accepted and that one level more is rejected.
constexpr std::size_t kDepth = 4096;

// Returning "ok" on success lets one EXPECT_EQ cover inputs that must parse and inputs that must
// fail.
std::string error_text(std::string_view text, std::size_t depth = kDepth) {
    auto doc = json::parse(text, depth);
    if (doc) return "ok";
    return doc.error().to_string();
}

TEST(JsonReader, SyntaxErrorsNamePosition) {
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 1"},
        {"   ", "EOF while parsing a value at line 1 column 4"},
        {"[", "EOF while parsing a list at line 1 column 2"},
        {"[1", "EOF while parsing a list at line 1 column 3"},
        {"[1,", "EOF while parsing a value at line 1 column 4"},
        {"{", "EOF while parsing an object at line 1 column 2"},
        {R"({"a")", "EOF while parsing an object at line 1 column 5"},
        {R"({"a":)", "EOF while parsing a value at line 1 column 6"},
        {R"({"a":1)", "EOF while parsing an object at line 1 column 7"},
        {R"("abc)", "EOF while parsing a string at line 1 column 5"},
        {R"("\u12)", "EOF while parsing a string at line 1 column 6"},
        {"tru", "EOF while parsing a value at line 1 column 4"},
        {"x", "expected value at line 1 column 1"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {"[,1]", "expected value at line 1 column 2"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{,}", "key must be a string at line 1 column 2"},
        {R"({"a":1,2:3})", "key must be a string at line 1 column 8"},
        {"nul!", "expected ident at line 1 column 4"},
        {"trUe", "expected ident at line 1 column 3"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"[1]x", "trailing characters at line 1 column 4"},
        {"1.5.3", "trailing characters at line 1 column 4"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "invalid number at line 1 column 2"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.", "invalid number at line 1 column 3"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e", "invalid number at line 1 column 3"},
        {"1e+", "invalid number at line 1 column 4"},
        {"+1", "expected value at line 1 column 1"},
        {".5", "expected value at line 1 column 1"},
        {R"("a\x")", "invalid escape at line 1 column 4"},
        {R"("\u12G4")", "invalid escape at line 1 column 6"},
        {R"("\uDC00")", "invalid unicode code point at line 1 column 7"},
        {R"("\uD800")", "unexpected end of hex escape at line 1 column 8"},
        {R"("\uD800\n")", "unexpected end of hex escape at line 1 column 9"},
        {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xff\"", "invalid UTF-8 at line 1 column 2"},
        {"\"ab\xc3\"", "invalid UTF-8 at line 1 column 4"},
        {"\"\xed\xa0\x80\"", "invalid UTF-8 at line 1 column 2"},  // an encoded surrogate
        {"\"\xc0\xaf\"", "invalid UTF-8 at line 1 column 2"},      // overlong
        {"\"\xf4\x90\x80\x80\"", "invalid UTF-8 at line 1 column 2"},  // above U+10FFFF
        // Columns count bytes: "é" takes two.
        {"[\"\xc3\xa9\" x]", "expected `,` or `]` at line 1 column 7"},
        // Several lines: only line feeds start a line.
        {"{\n  \"a\": [1,\n   2,,\n  ]\n}", "expected value at line 3 column 6"},
        {"[1,\n", "EOF while parsing a value at line 2 column 1"},
        {"\r\n\r\n  x", "expected value at line 3 column 3"},
        {"{\"a\":1}\n\n  ]", "trailing characters at line 3 column 3"},
        {"[\"a\",\r\"b\"\r]x", "trailing characters at line 1 column 12"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_text(c.text), c.error) << c.text;
}

// Space, tab, carriage return and line feed may stand before and after the root and around every
// token. size on an object counts its members, which here are "a" and "b".
TEST(JsonReader, AcceptsWhitespaceAroundEveryToken) {
    auto doc = json::parse(" \t\r\n{ \"a\" :\n[ 1 , true\t,null ] , \"b\":{ } }\r\n ", kDepth);
    ASSERT_TRUE(doc) << doc.error().to_string();
    EXPECT_EQ(doc->root().size(), 2u);
}

// Integer text that fits int64 is Int, with "-0" giving Int 0. Past int64 but within uint64 it is
// UInt, and beyond that it is a rounded Double. Any fraction or exponent gives a Double. Too large
// a magnitude becomes plus or minus infinity, too small becomes 0.0, and 4.9e-324 stays a
// subnormal.
TEST(JsonReader, Numbers) {
    const double inf = std::numeric_limits<double>::infinity();
    using json::Kind;
    struct Case {
        const char* text;
        Kind kind;
        std::uint64_t bits;  // the integer's bits for Int and UInt
        double d;            // the value for Double
        // Whether the text had neither fraction nor exponent. This holds even when the value
        // overflowed into a Double, as in 18446744073709551616.
        bool integer_text;
    } cases[] = {
        {"0", Kind::Int, 0, 0, true},
        {"-0", Kind::Int, 0, 0, true},
        {"42", Kind::Int, 42, 0, true},
        {"-17", Kind::Int, static_cast<std::uint64_t>(-17), 0, true},
        {"9223372036854775807", Kind::Int, 9223372036854775807u, 0, true},
        {"-9223372036854775808", Kind::Int, 9223372036854775808u, 0, true},
        {"9223372036854775808", Kind::UInt, 9223372036854775808u, 0, true},
        {"18446744073709551615", Kind::UInt, 18446744073709551615u, 0, true},
        {"18446744073709551616", Kind::Double, 0, 18446744073709551616.0, true},
        {"-9223372036854775809", Kind::Double, 0, -9223372036854775808.0, true},
        {"123456789012345678901234567890", Kind::Double, 0, 1.2345678901234568e29, true},
        {"3.0", Kind::Double, 0, 3.0, false},
        {"1E2", Kind::Double, 0, 100.0, false},
        {"1e+2", Kind::Double, 0, 100.0, false},
        {"-2.5e-3", Kind::Double, 0, -0.0025, false},
        {"0.1", Kind::Double, 0, 0.1, false},
        {"-0.0", Kind::Double, 0, -0.0, false},
        {"1e400", Kind::Double, 0, inf, false},
        {"-1e400", Kind::Double, 0, -inf, false},
        {"1e-400", Kind::Double, 0, 0.0, false},
        {"4.9e-324", Kind::Double, 0, 4.9e-324, false},
    };
    for (const auto& c : cases) {
        auto doc = json::parse(c.text, kDepth);
        ASSERT_TRUE(doc) << c.text << ": " << doc.error().to_string();
        const json::Value v = doc->root();
        ASSERT_EQ(v.kind(), c.kind) << c.text;
        EXPECT_EQ(v.is_integer_text(), c.integer_text) << c.text;
        if (c.kind == Kind::Int) {
            EXPECT_EQ(v.as_int(), static_cast<std::int64_t>(c.bits)) << c.text;
        }
        if (c.kind == Kind::UInt) {
            EXPECT_EQ(v.as_uint(), c.bits) << c.text;
        }
        if (c.kind == Kind::Double) {
            // Comparing bit patterns tells -0.0 from 0.0, which == would call equal, and checks
            // the exact rounding of each literal.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(v.as_double()), std::bit_cast<std::uint64_t>(c.d)) << c.text;
        }
    }
}

// The to_ conversions return nullopt when the value is not a number or does not fit the target. -1
// has no uint64 form, and uint64 max has no int64 form. The Double 2.0 gives no uint64 even though
// it is integral. as_int on a string throws InternalError instead.
TEST(JsonReader, IntegerConversions) {
    auto doc = json::parse("[-1, 5, 18446744073709551615, 2.0, \"5\"]", kDepth);
    ASSERT_TRUE(doc);
    std::vector<json::Value> v(doc->root().elements().begin(), doc->root().elements().end());
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(v[0].to_int64(), -1);
    EXPECT_EQ(v[0].to_uint64(), std::nullopt);
    EXPECT_EQ(v[1].to_uint64(), 5u);
    EXPECT_EQ(v[2].to_int64(), std::nullopt);
    EXPECT_EQ(v[2].to_uint64(), 18446744073709551615u);
    EXPECT_EQ(v[2].to_double(), 18446744073709551615.0);
    EXPECT_EQ(v[3].to_uint64(), std::nullopt);
    EXPECT_EQ(v[3].to_double(), 2.0);
    EXPECT_EQ(v[4].to_double(), std::nullopt);
    EXPECT_THROW((void)v[4].as_int(), kelvra::support::InternalError);
}

TEST(JsonReader, StringsDecodeEscapesAndKeepUtf8) {
    struct Case {
        std::string text;
        std::string value;
    } cases[] = {
        {R"("")", ""},
        {R"("plain")", "plain"},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("a\u0041b\u00e9\u00E9")", "aAb\xc3\xa9\xc3\xa9"},
        {R"("\u20ac")", "\xe2\x82\xac"},
        {R"("\uD83D\uDE00!")", "\xf0\x9f\x98\x80!"},
        {R"("\uDBFF\uDFFF")", "\xf4\x8f\xbf\xbf"},
        {R"("\u0000")", std::string("\0", 1)},
        {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f\"", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f"},
        {R"("x\ny\\")", "x\ny\\"},
    };
    for (const auto& c : cases) {
        auto doc = json::parse(c.text, kDepth);
        ASSERT_TRUE(doc) << c.text << ": " << doc.error().to_string();
        EXPECT_EQ(doc->root().as_string(), c.value) << c.text;
    }
}

// Members keep their text order, duplicate keys and the empty key.
TEST(JsonReader, ObjectsKeepEveryMemberInOrder) {
    auto doc = json::parse(R"({"b":1,"a":[true,null],"b":"x","":{}})", kDepth);
    ASSERT_TRUE(doc);
    const json::Value root = doc->root();
    ASSERT_TRUE(root.is_object());
    EXPECT_EQ(root.size(), 4u);
    std::vector<std::string> keys;
    std::vector<json::Kind> kinds;
    for (const json::Member& m : root.members()) {
        keys.emplace_back(m.key);
        kinds.push_back(m.value.kind());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b", ""}));
    EXPECT_EQ(kinds, (std::vector<json::Kind>{json::Kind::Int, json::Kind::Array, json::Kind::String,
                                              json::Kind::Object}));
    // find takes the later of two duplicates.
    ASSERT_TRUE(root.find("b"));
    EXPECT_EQ(root.find("b")->as_string(), "x");
    EXPECT_EQ(root.find("a")->size(), 2u);
    EXPECT_FALSE(root.find("c"));
    EXPECT_TRUE(root.find("")->is_object());
}

TEST(JsonReader, ValuesRememberFirstAndLastByte) {
    const std::string text = "{\n  \"name\": \"Ann\",\n  \"tags\": [ 12, -3.5e2 ],\n  \"e\": {}\n}";
    auto doc = json::parse(text, kDepth);
    ASSERT_TRUE(doc);
    using P = json::Position;
    const json::Value root = doc->root();
    EXPECT_EQ(root.begin_position(), (P{1, 1}));
    EXPECT_EQ(root.end_position(), (P{5, 1}));
    std::vector<json::Member> m(root.members().begin(), root.members().end());
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].key_node.begin_position(), (P{2, 3}));
    EXPECT_EQ(m[0].key_node.end_position(), (P{2, 8}));
    EXPECT_EQ(m[0].value.begin_position(), (P{2, 11}));
    EXPECT_EQ(m[0].value.end_position(), (P{2, 15}));
    EXPECT_EQ(m[1].value.begin_position(), (P{3, 11}));
    EXPECT_EQ(m[1].value.end_position(), (P{3, 24}));
    std::vector<json::Value> tags(m[1].value.elements().begin(), m[1].value.elements().end());
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].begin_position(), (P{3, 13}));
    EXPECT_EQ(tags[0].end_position(), (P{3, 14}));
    EXPECT_EQ(tags[1].begin_position(), (P{3, 17}));
    EXPECT_EQ(tags[1].end_position(), (P{3, 22}));
    EXPECT_EQ(m[2].value.begin_position(), (P{4, 8}));
    EXPECT_EQ(m[2].value.end_position(), (P{4, 9}));
    EXPECT_EQ(m[2].value.error("custom").to_string(), "custom at line 4 column 9");
}

// The limit is checked when a bracket opens, so 100000 open brackets fail at the 4097th, at column
// 4097. The reader neither recurses past the limit nor reaches the end of input. With a limit of
// 512, the 513th bracket fails the same way.
TEST(JsonReader, NestingDepthIsBounded) {
    // Far beyond the limit: an error, not a stack overflow.
    const std::string deep(100000, '[');
    EXPECT_EQ(error_text(deep), "recursion limit exceeded at line 1 column 4097");
    EXPECT_EQ(error_text(deep + std::string(100000, ']')), "recursion limit exceeded at line 1 column 4097");
    EXPECT_EQ(error_text(std::string(513, '[') + std::string(513, ']'), 512),
              "recursion limit exceeded at line 1 column 513");

    // Exactly at the limit, arrays and objects alike.
    std::string arrays = std::string(kDepth, '[') + std::string(kDepth, ']');
    EXPECT_EQ(error_text(arrays), "ok");
    std::string objects;
    // Builds 4095 prefixes {"a": around an innermost {}, giving 4096 levels, then closes all but
    // the innermost with 4095 braces.
    for (std::size_t i = 0; i < kDepth; ++i) objects += i + 1 == kDepth ? "{}" : "{\"a\":";
    objects += std::string(kDepth - 1, '}');
    auto doc = json::parse(objects, kDepth);
    ASSERT_TRUE(doc);
    json::Value v = doc->root();
    // Walks down through "a" until it reaches the innermost empty object, whose size is 0,
    // counting one level per object.
    std::size_t depth = 1;
    while (v.size() == 1) {
        v = *v.find("a");
        ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    // With a limit of 4095 the 4096th brace fails. Each prefix {"a": takes 5 bytes, so that brace
    // is at column 4095 * 5 + 1 = 20476.
    EXPECT_EQ(error_text(objects, kDepth - 1), "recursion limit exceeded at line 1 column 20476");

    // A limit of zero admits scalars only.
    EXPECT_EQ(error_text("7", 0), "ok");
    // With a limit of 0 the first open brace fails, at column 2 after the leading space.
    EXPECT_EQ(error_text(" {}", 0), "recursion limit exceeded at line 1 column 2");
}

}  // namespace
