/*
 * Checks the text that the kelvra::json decode helpers build when decoding fails. describe renders
 * a parsed value by its kind, the error builders join that rendering with what was expected and a
 * line and column, and unknown_variant and unknown_field phrase the alternatives according to how
 * many there are. Each test first parses text with json::parse, so every position comes from where
 * the reader saw each value end.
 */
#include "json/decode.hpp"

#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

namespace json = kelvra::json;

// Integers keep their text while they fit in 64 bits unsigned. 18446744073709551616 is one past
// that, so it becomes a double printed in shortest round-trip form, and 1e400 overflows to inf. A
// float written as 3.0 keeps its .0.
TEST(JsonDecode, DescribesValuesForTypeErrors) {
    struct Case {
        const char* text;
        const char* description;
    } cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"5", "integer `5`"},
        {"-5", "integer `-5`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"1.5", "floating point `1.5`"},
        {"3.0", "floating point `3.0`"},
        {"1e20", "floating point `1e20`"},
        {"18446744073709551616", "floating point `1.8446744073709552e19`"},
        {"1e400", "floating point `inf`"},
        {R"("x\n\"y")", R"(string "x\n\"y")"},
        {"[1]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& c : cases) {
        auto doc = json::parse(c.text, 4);
        ASSERT_TRUE(doc) << c.text;
        EXPECT_EQ(json::describe(doc->root()), c.description) << c.text;
    }
}

TEST(JsonDecode, ErrorsPointWhereReadingStopped) {
    auto doc = json::parse("{\"name\": \"x\",\n \"kind\": [1,\n 2],\n \"name\": 7\n}", 4);
    ASSERT_TRUE(doc);
    const json::Value root = doc->root();
    std::vector<json::Member> m(root.members().begin(), root.members().end());
    ASSERT_EQ(m.size(), 3u);

    EXPECT_EQ(json::invalid_type(m[0].value, "u32").to_string(),
              "invalid type: string \"x\", expected u32 at line 1 column 12");
    EXPECT_EQ(json::invalid_type(m[1].value, "u8").to_string(),
              "invalid type: sequence, expected u8 at line 3 column 3");
    EXPECT_EQ(json::invalid_value(m[2].value, "a string").to_string(),
              "invalid value: integer `7`, expected a string at line 4 column 10");
    EXPECT_EQ(json::invalid_length(m[1].value, 2, "tuple variant X::Union with 3 elements").to_string(),
              "invalid length 2, expected tuple variant X::Union with 3 elements at line 3 column 3");
    EXPECT_EQ(json::missing_field(root, "label").to_string(), "missing field `label` at line 5 column 1");
    EXPECT_EQ(json::duplicate_field(m[2]).to_string(), "duplicate field `name` at line 4 column 7");
}

// to_string appends the position, here the closing quote of "Foo" at column 5, while message holds
// the text alone. Three names are listed with commas, two are joined by "or", one stands alone,
// and an empty list is said as such.
TEST(JsonDecode, UnknownNamesListTheAlternatives) {
    auto doc = json::parse(R"("Foo")", 1);
    ASSERT_TRUE(doc);
    const json::Value name = doc->root();
    const std::array<std::string_view, 3> three{"Open", "Closed", "Zero"};
    const std::array<std::string_view, 2> two{"A", "B"};
    const std::array<std::string_view, 1> one{"A"};
    EXPECT_EQ(json::unknown_variant(name, three).to_string(),
              "unknown variant `Foo`, expected one of `Open`, `Closed`, `Zero` at line 1 column 5");
    EXPECT_EQ(json::unknown_variant(name, two).message, "unknown variant `Foo`, expected `A` or `B`");
    EXPECT_EQ(json::unknown_variant(name, one).message, "unknown variant `Foo`, expected `A`");
    EXPECT_EQ(json::unknown_variant(name, {}).message, "unknown variant `Foo`, there are no variants");
    EXPECT_EQ(json::unknown_field(name, two).message, "unknown field `Foo`, expected `A` or `B`");
}

}  // namespace
