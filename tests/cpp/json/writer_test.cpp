/*
 * Exercises the compact JSON writer: a Writer streaming tokens into the caller's string with no
 * whitespace, append_string's escaping, append_double's shortest round-trip form, and to_string
 * over parsed trees and subtrees. Text written from a parsed tree is parsed again to show the
 * value survives, down to each double's bits and the order of duplicate keys.
 */
#include "json/writer.hpp"

#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

namespace json = kelvra::json;

TEST(JsonWriter, StreamsCompactText) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("b");
    // The Writer places commas between siblings and the colon after each key itself; the calls
    // only name the tokens.
    w.int64(std::numeric_limits<std::int64_t>::min());
    w.key("a");
    w.begin_array();
    w.boolean(true);
    w.null();
    w.uint64(std::numeric_limits<std::uint64_t>::max());
    w.begin_array();
    w.end_array();
    w.begin_object();
    w.end_object();
    // An integral float64 keeps ".0" so it reads back as a float, unlike the uint64 before it.
    w.float64(2.0);
    w.end_array();
    w.key("say \"hi\"");
    w.string("line\nnext");
    w.key("e");
    w.begin_object();
    w.key("x");
    w.int64(0);
    w.end_object();
    w.end_object();
    EXPECT_EQ(out,
              R"({"b":-9223372036854775808,"a":[true,null,18446744073709551615,[],{},2.0],)"
              R"("say \"hi\"":"line\nnext","e":{"x":0}})");
}

TEST(JsonWriter, EscapesOnlyQuotesBackslashesAndControls) {
    struct Case {
        std::string in;
        const char* out;
    } cases[] = {
        {"", R"("")"},
        {"\"\\/", R"("\"\\/")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f\xc3\xa9\xf0\x9f\x98\x80", "\"\x7f\xc3\xa9\xf0\x9f\x98\x80\""},
        {"a\x1b[0mb", R"("a\u001b[0mb")"},
    };
    for (const auto& c : cases) {
        std::string out;
        json::append_string(out, c.in);
        EXPECT_EQ(out, c.out);
    }
}

TEST(JsonWriter, DoublesAreShortestAndRoundTrip) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {1.0, "1.0"},         {-0.0, "-0.0"},       {0.1, "0.1"},     {0.1 + 0.2, "0.30000000000000004"},
        {123456.789, "123456.789"}, {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {1.5e-5, "1.5e-5"},
        {1e300, "1e300"},     {5e-324, "5e-324"},   {1.7976931348623157e308, "1.7976931348623157e308"},
        {nan, "null"},        {inf, "null"},        {-inf, "null"},
    };
    for (const auto& c : cases) {
        std::string out;
        json::append_double(out, c.v);
        EXPECT_EQ(out, c.text);
        // NaN and the infinities are written as null, so only finite values are read back;
        // comparing bits also tells -0.0 from 0.0.
        if (!std::isfinite(c.v)) continue;
        auto doc = json::parse(out, 1);
        ASSERT_TRUE(doc) << out;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*doc->root().to_double()), std::bit_cast<std::uint64_t>(c.v)) << out;
    }
}

TEST(JsonWriter, ParsedTreesRoundTrip) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {" null ", "null"},
        {"[ ]", "[]"},
        {"{ }", "{}"},
        {"-0", "0"},
        {"1E2", "100.0"},
        {"[1, -2, 9223372036854775808, 18446744073709551616, 2.50, 1e400]",
         "[1,-2,9223372036854775808,1.8446744073709552e19,2.5,null]"},
        {R"({ "k" : [ {"a":1, "a":2}, [[]], "\u00e9\t" ], "z":{"y":{}} , "k":false})",
         "{\"k\":[{\"a\":1,\"a\":2},[[]],\"\xc3\xa9\\t\"],\"z\":{\"y\":{}},\"k\":false}"},
    };
    for (const auto& c : cases) {
        // -0 comes back as integer 0, 1E2 as float 100.0, 18446744073709551616, which is past the
        // uint64 range, as a double, and 1e400 as null.
        auto doc = json::parse(c.in, 64);
        ASSERT_TRUE(doc) << c.in;
        const std::string out = json::to_string(doc->root());
        EXPECT_EQ(out, c.out);
        auto again = json::parse(out, 64);
        ASSERT_TRUE(again) << out;
        EXPECT_EQ(json::to_string(again->root()), out);
    }
}

TEST(JsonWriter, WritesSubtreesAndDeepTrees) {
    auto doc = json::parse(R"({"a":[1,{"b":[2]}],"c":3})", 8);
    ASSERT_TRUE(doc);
    EXPECT_EQ(json::to_string(*doc->root().find("a")), R"([1,{"b":[2]}])");

    // A subtree written into an ongoing stream takes its place among siblings.
    std::string out;
    json::Writer w(out);
    w.begin_array();
    w.value(*doc->root().find("a"));
    w.value(*doc->root().find("c"));
    w.end_array();
    EXPECT_EQ(out, R"([[1,{"b":[2]}],3])");

    std::string deep;
    // Even levels open an array and odd ones an object under key k, 4096 levels in all, exactly
    // the depth limit given to parse.
    for (int i = 0; i < 4096; ++i) deep += i % 2 ? "{\"k\":" : "[";
    deep += "0";
    for (int i = 4095; i >= 0; --i) deep += i % 2 ? "}" : "]";
    auto parsed = json::parse(deep, 4096);
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    EXPECT_EQ(json::to_string(parsed->root()), deep);
}

}  // namespace
