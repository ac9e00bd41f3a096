// Line splitting, cell conversion and the name helpers of the CSV import.
#include "model/csv_import.hpp"

#include "csv_fixture.hpp"
#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace kelvra::model;
using namespace kelvra::model::csv_loader;
using Fields = std::vector<std::string>;

// Each line is split with ',' as the separator. An empty line gives one empty field, not none.
TEST(CsvLine, QuotingAndTrimming) {
    struct Case {
        std::string line;
        Fields fields;
    } cases[] = {
        {"", {""}},
        {"a,b,c", {"a", "b", "c"}},
        {" a , b ,", {"a", "b", ""}},
        {R"("x, y ",z)", {"x, y", "z"}},                   // separator kept, edges trimmed after unquoting
        {R"("say ""hi""",2)", {R"(say "hi")", "2"}},      // doubled quote inside quotes
        {R"(ab"c,d"e,f)", {"abc,de", "f"}},               // a quote opens a run mid-field
        {R"("open,to end)", {"open,to end"}},             // the end of the line closes the quotes
        {R"("a"",")", {R"(a",)"}},
        {R"("""")", {R"(")"}},
        {"\xC2\xA0" "a\xE3\x80\x80,b", {"a", "b"}},       // Unicode white space trimmed
        {"\"\"", {""}},
        // Longer lines are scanned a word at a time: separators at word
        // edges, a quote only in a later word.
        {"1234567,9abcdef,,x y z ,last", {"1234567", "9abcdef", "", "x y z", "last"}},
        {"abcdefgh,ijklmnop,q\"r,s\"t", {"abcdefgh", "ijklmnop", "qr,st"}},
        {"abcdefg\"", {"abcdefg"}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_csv_line(c.line, ','), c.fields) << c.line;
    // The separator is a parameter: with ';' a comma is ordinary text.
    EXPECT_EQ(parse_csv_line("a;b,c", ';'), (Fields{"a", "b,c"}));
    // With '"' as the separator the quote character splits fields instead of opening a quoted run.
    EXPECT_EQ(parse_csv_line("abcdefgh\"ij\"kl", '"'), (Fields{"abcdefgh", "ij", "kl"}));
}

// `convert_cell` reports through `dropped` a cell that is present but does not convert; this
// wrapper lets a test ignore that flag or read it back.
std::optional<Value> convert(std::string_view cell, CsvColumnType type, bool* dropped_out = nullptr) {
    bool dropped = false;
    auto v = convert_cell(cell, type, dropped);
    if (dropped_out) *dropped_out = dropped;
    return v;
}

// An Int64 cell is one optional sign followed by decimal digits, leading zeros allowed, within the
// full signed 64-bit range.
TEST(CsvCell, Int64AcceptsSignedDigitsInRangeOnly) {
    EXPECT_EQ(convert("+7", CsvColumnType::Int64), Value(7));
    EXPECT_EQ(convert("-0", CsvColumnType::Int64), Value(0));
    EXPECT_EQ(convert("9223372036854775807", CsvColumnType::Int64), Value(std::numeric_limits<std::int64_t>::max()));
    EXPECT_EQ(convert("-9223372036854775808", CsvColumnType::Int64), Value(std::numeric_limits<std::int64_t>::min()));
    EXPECT_EQ(convert("-999999999999999999", CsvColumnType::Int64), Value(std::int64_t{-999999999999999999}));
    EXPECT_EQ(convert("0000000000000000000000042", CsvColumnType::Int64), Value(42));
    // Each of these is present but does not convert, so it comes back absent with `dropped` set;
    // one past the maximum is rejected, not wrapped.
    for (std::string_view bad : {"7.0", "1e3", "9223372036854775808", "+-1", "--1", "-+1", "+", "-", "0x10", "1 2",
                                 "seven", "12345678901234567x", "99999999999999999999"}) {
        bool dropped = false;
        EXPECT_FALSE(convert(bad, CsvColumnType::Int64, &dropped)) << bad;
        EXPECT_TRUE(dropped) << bad;
    }
    // Starting at true makes the false read back come from this conversion, not from the initial
    // value.
    bool dropped = true;
    EXPECT_FALSE(convert("", CsvColumnType::Int64, &dropped));
    EXPECT_FALSE(dropped) << "an empty cell is no property, not a dropped one";
}

// A float cell is a signed decimal with the point on either side, an optional exponent, or a named
// infinity in any case; overflow gives infinity.
TEST(CsvCell, FloatAcceptsDecimalLiteralsAndNamedValues) {
    struct Case {
        std::string_view cell;
        double value;
    } ok[] = {{"1.5", 1.5}, {"+2", 2.0}, {"-0", -0.0}, {"1.", 1.0}, {".5", 0.5}, {"2.5E-3", 0.0025}, {"1e3", 1000.0},
              {"1e400", INFINITY}, {"-Infinity", -INFINITY}, {"INF", INFINITY}};
    for (const Case& c : ok) {
        auto v = convert(c.cell, CsvColumnType::Float);
        ASSERT_TRUE(v && v->is_float()) << c.cell;
        EXPECT_EQ(v->as_float(), c.value) << c.cell;
        // `EXPECT_EQ` cannot tell -0.0 from 0.0, since they compare equal, so the sign bit is
        // checked on its own.
        EXPECT_EQ(std::signbit(v->as_float()), std::signbit(c.value)) << c.cell;
    }
    // NaN never equals itself, so NaN cells are checked with `isnan` instead of comparing values.
    for (std::string_view cell : {"nan", "-NaN"}) {
        auto v = convert(cell, CsvColumnType::Float);
        ASSERT_TRUE(v && v->is_float()) << cell;
        EXPECT_TRUE(std::isnan(v->as_float()));
    }
    for (std::string_view bad : {".", "e5", "0x1p3", "1,5", "+-1", "--1", "infinit", "nan(1)", "1e", "1.5f"}) {
        bool dropped = false;
        EXPECT_FALSE(convert(bad, CsvColumnType::Float, &dropped)) << bad;
        EXPECT_TRUE(dropped) << bad;
    }
}

// Only "1" and "true" in any letter case give true; every other cell gives false and none is
// dropped, e.g. "true1".
TEST(CsvCell, BoolIsTrueOnlyForOneAndTrue) {
    for (std::string_view t : {"1", "true", "TRUE", "tRuE"}) EXPECT_EQ(convert(t, CsvColumnType::Bool), Value(true)) << t;
    for (std::string_view f : {"0", "yes", "false", "2", "true1"})
        EXPECT_EQ(convert(f, CsvColumnType::Bool), Value(false)) << f;
}

// A text cell holding a whole JSON array or object becomes a list or record; an integer above the
// 64-bit signed range becomes a float.
TEST(CsvCell, TextCellsHoldingJson) {
    EXPECT_EQ(convert(R"(["x", 1])", CsvColumnType::Text), Value(List{Value("x"), Value(1)}));
    EXPECT_EQ(convert(R"(  {"b": [true, 2.5], "a": {}} )", CsvColumnType::Text),
              Value(Record{{"a", Value(Record{})}, {"b", Value(List{Value(true), Value(2.5)})}}));
    EXPECT_EQ(convert("[18446744073709551615]", CsvColumnType::Text), Value(List{Value(18446744073709551615.0)}));
    // Anything that does not convert completely stays the cell's text.
    for (std::string_view text : {R"({"a": null})", "[1, [null]]", "[1, 2", "[1] x", "{a:1}", "plain", "1", "null"})
        EXPECT_EQ(convert(text, CsvColumnType::Text), Value(std::string(text))) << text;
    // A type name other than the four numeric and boolean ones is text.
    EXPECT_EQ(column_type("int64"), CsvColumnType::Text);
    EXPECT_EQ(column_type("FLOAT64"), CsvColumnType::Float);
}

// Nesting exactly `kMaxJsonDepth` deep still converts; a far deeper cell is kept whole as its text
// instead of failing.
TEST(CsvCell, NestingBeyondTheLimitStaysText) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    auto at_limit = convert(nested(kMaxJsonDepth), CsvColumnType::Text);
    ASSERT_TRUE(at_limit && at_limit->is_list());
    std::string deep = nested(100000);
    EXPECT_EQ(convert(deep, CsvColumnType::Text), Value(deep));
}

// Parsed with a depth limit of 16; a null nested anywhere, even inside a record inside a list,
// makes the whole conversion absent.
TEST(CsvCell, JsonToValueIsAbsentOnAnyNull) {
    auto doc = kelvra::json::parse(R"({"k": [1, {"z": null}]})", 16);
    ASSERT_TRUE(doc);
    EXPECT_FALSE(json_to_value(doc->root()));
}

// The label is the last path component, with trailing separators and "." skipped and only the last
// extension removed; a leading dot is no extension. Empty paths, "..", "." and "/" give none, and
// a byte that is not valid UTF-8 is replaced.
TEST(CsvNames, InferNodeLabel) {
    struct Case {
        std::string_view path;
        std::optional<std::string> stem;
    } cases[] = {
        {"person.csv", "person"},  {"dir/a.tar.gz", "a.tar"}, {"/abs/tag", "tag"},  {"x/post.csv/", "post"},
        {"x/post.csv/.", "post"},  {".hidden", ".hidden"},    {"foo.", "foo"},      {"", std::nullopt},
        {"..", std::nullopt},      {"a/..", std::nullopt},    {"/", std::nullopt},  {".", std::nullopt},
        {"bad\xFF.csv", "bad\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) EXPECT_EQ(infer_node_label(c.path), c.stem) << c.path;
}

// A leading and a trailing label are stripped as plain byte prefixes and suffixes together with
// the underscores around them; when nothing would remain, the name is kept whole, as "person_post"
// shows.
TEST(CsvNames, StripNodeTypes) {
    // Longest first, as the loader orders them.
    std::vector<std::string> labels{"person", "post", "tag"};
    struct Case {
        std::string_view name;
        std::string label;
    } cases[] = {
        {"person_likes_post", "likes"},
        {"person__knows__person", "knows"},
        {"person", "person"},  // nothing left: the name itself
        {"person_post", "person_post"},
        {"likes", "likes"},
        {"tag_of", "of"},
        {"postal_tag", "al"},  // plain byte prefixes, not whole words
    };
    for (const Case& c : cases) EXPECT_EQ(strip_node_types(c.name, labels), c.label) << c.name;
}

// Column names match row keys in any letter case. Only converted cells become properties: "score"
// is dropped, "empty" is an empty cell and "gone" is absent from the row, leaving three.
TEST(CsvRowAccess, GetCiAndExtractProps) {
    CsvRow row{{"Name", "Ann"}, {"AGE", "41"}, {"score", "x"}, {"tags", R"(["a"])"}, {"empty", ""}};
    EXPECT_EQ(get_ci(row, "name"), "Ann");
    EXPECT_EQ(get_ci(row, "missing"), std::nullopt);
    std::vector<CsvColumn> columns{
        {"age", "INT64"}, {"score", "FLOAT"}, {"tags", "STRING"}, {"empty", "INT64"}, {"gone", "STRING"}, {"name", "STRING"}};
    PropertyMap props = extract_props(row, columns);
    EXPECT_EQ(props.size(), 3u);
    EXPECT_EQ(props.at("age"), Value(41));
    EXPECT_EQ(props.at("tags"), Value(List{Value("a")}));
    EXPECT_EQ(props.at("name"), Value("Ann"));
}

}  // namespace
