/*
 * Tests Value, the variant holding null, ints, floats, strings, bools, lists, records, node and
 * edge ids, paths, dates and local datetimes, together with Record, its key-sorted map. The text
 * form (to_string, fmt) and the debug form (debug_string, debug) are pinned character for
 * character. Other tests cover strict structural equality, deep copies, the alternative order that
 * kind() must mirror, and accessors that throw InternalError naming the stored kind. A size bound
 * guards the cost of copying.
 */
#include "model/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/error.hpp"

namespace kelvra::model {
namespace {

// The build fails if Value grows past 40 bytes.
static_assert(sizeof(Value) <= 40, "Value is copied on every hot path; keep it small");

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Builds the three-item path node n1, edge e, node n2 used in several tables.
Value path_of(std::uint32_t n1, std::uint32_t e, std::uint32_t n2) {
    return Value::path({Value::node(n1), Value::edge(e), Value::node(n2)});
}

TEST(Value, TextAndDebugForms) {
    // Floats always show a decimal point. The text form uses plain notation, while the debug form
    // switches to an exponent for 1e20 and 1e-5 but not for 0.0001. NaN loses its sign. Dates and
    // datetimes print as calendar text but show their raw counts in debug. Record keys sort in
    // both forms, bare in text and quoted in debug.
    const struct {
        Value value;
        const char* text;
        const char* debug;
    } cases[] = {
        {Value(), "NULL", "Null"},
        {Value(-3), "-3", "Int(-3)"},
        {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808", "Int(-9223372036854775808)"},
        {Value(3.0), "3.0", "Float(3.0)"},
        {Value(-0.0), "-0.0", "Float(-0.0)"},
        {Value(2.5), "2.5", "Float(2.5)"},
        {Value(0.5), "0.5", "Float(0.5)"},
        {Value(0.1 + 0.2), "0.30000000000000004", "Float(0.30000000000000004)"},
        // Integral floats show every digit of the exact double, never an exponent.
        {Value(1e20), "100000000000000000000.0", "Float(1e20)"},
        {Value(1e23), "99999999999999991611392.0", "Float(1e23)"},
        {Value(1e16), "10000000000000000.0", "Float(1e16)"},
        {Value(9999999999999998.0), "9999999999999998.0", "Float(9999999999999998.0)"},
        {Value(-1.5e16), "-15000000000000000.0", "Float(-1.5e16)"},
        {Value(1e-4), "0.0001", "Float(0.0001)"},
        {Value(1e-5), "0.00001", "Float(1e-5)"},
        {Value(1.5e-5), "0.000015", "Float(1.5e-5)"},
        {Value(1e-7), "0.0000001", "Float(1e-7)"},
        {Value(kNaN), "NaN", "Float(NaN)"},
        {Value(-kNaN), "NaN", "Float(NaN)"},
        {Value(kInf), "inf", "Float(inf)"},
        {Value(-kInf), "-inf", "Float(-inf)"},
        {Value(true), "true", "Bool(true)"},
        {Value(false), "false", "Bool(false)"},
        // The text form writes strings unescaped; the debug form escapes.
        {Value("a\"b"), "\"a\"b\"", "Str(\"a\\\"b\")"},
        {Value("x\\\n\ty"), "\"x\\\n\ty\"", "Str(\"x\\\\\\n\\ty\")"},
        {Value(""), "\"\"", "Str(\"\")"},
        {Value(List{}), "[]", "List([])"},
        {Value(List{1, Value(), 2.5}), "[1, NULL, 2.5]", "List([Int(1), Null, Float(2.5)])"},
        {Value(List{"s", List{true}}), "[\"s\", [true]]", "List([Str(\"s\"), List([Bool(true)])])"},
        {Value(Record{}), "{}", "Record({})"},
        {Value(Record{{"b", 2.5}, {"a", 1}}), "{a: 1, b: 2.5}", "Record({\"a\": Int(1), \"b\": Float(2.5)})"},
        {Value(Record{{"k\"", "v"}, {"n", Record{{"x", Value()}}}}), "{k\": \"v\", n: {x: NULL}}",
         "Record({\"k\\\"\": Str(\"v\"), \"n\": Record({\"x\": Null})})"},
        {Value::node(12), "n12", "Node(12)"},
        {Value::edge(4), "e4", "Edge(4)"},
        {Value::node(4294967295u), "n4294967295", "Node(4294967295)"},
        {path_of(1, 4, 2), "<n1, e4, n2>", "Path([Node(1), Edge(4), Node(2)])"},
        {Value::date(19782), "2024-02-29", "Date(19782)"},
        {Value::date(-719893), "-001-01-01", "Date(-719893)"},
        {Value::local_datetime(1500), "1970-01-01T00:00:01.500", "LocalDatetime(1500)"},
        {Value::local_datetime(-1), "1969-12-31T23:59:59.999", "LocalDatetime(-1)"},
    };
    for (const auto& c : cases) {
        // Each form's failure message shows the other form, so a broken row can be identified from
        // either.
        EXPECT_EQ(c.value.to_string(), c.text) << c.debug;
        EXPECT_EQ(c.value.debug_string(), c.debug) << c.text;
    }
}

// fmt and debug append to the string they are given and keep its earlier text.
TEST(Value, FormsAppendToExistingText) {
    std::string out = "x=";
    Value(List{1, 2}).fmt(out);
    out += " y=";
    Value(7).debug(out);
    EXPECT_EQ(out, "x=[1, 2] y=Int(7)");
}

TEST(Value, StructuralEquality) {
    // Equality needs the same kind, so 1, 1.0 and true all differ. Floats compare as IEEE numbers:
    // 0.0 equals -0.0 and NaN never equals NaN, even inside a list, so nan_list is unequal to
    // itself.
    const Value nan_list = List{kNaN};
    const struct {
        Value a, b;
        bool equal;
    } cases[] = {
        {Value(), Value(), true},
        {Value(1), Value(1), true},
        {Value(1), Value(1.0), false},
        {Value(1), Value(true), false},
        {Value(0), Value(), false},
        {Value(0.0), Value(-0.0), true},
        {Value(kNaN), Value(kNaN), false},
        {nan_list, nan_list, false},
        {Value(kInf), Value(kInf), true},
        {Value("a"), Value("a"), true},
        {Value("a"), Value("a "), false},
        {Value::node(3), Value::node(3), true},
        {Value::node(3), Value::edge(3), false},
        {Value::date(3), Value(3), false},
        {Value::date(3), Value::local_datetime(3), false},
        {Value::local_datetime(5), Value::local_datetime(5), true},
        {Value(List{Value::node(1)}), Value::path({Value::node(1)}), false},
        {Value(List{1, 2}), Value(List{1, 2}), true},
        {Value(List{1, 2}), Value(List{1}), false},
        {Value(List{1, 2}), Value(List{2, 1}), false},
        {path_of(1, 2, 3), path_of(1, 2, 3), true},
        {path_of(1, 2, 3), path_of(1, 2, 4), false},
        {Value(Record{{"a", 1}}), Value(Record{{"a", 1.0}}), false},
        {Value(Record{{"a", 1}}), Value(Record{{"b", 1}}), false},
        {Value(Record{{"a", 1}}), Value(Record{{"a", 1}, {"b", 2}}), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.a << " vs " << c.b;
        // != is checked as the exact negation of ==.
        EXPECT_EQ(c.a != c.b, !c.equal) << c.a << " vs " << c.b;
    }
}

// All three builds must agree. insert_or_assign returns true for each new key, and from_entries
// keeps the last duplicate, so a ends as 1, not 0.
TEST(Record, OrderOfBuildingDoesNotMatter) {
    Record by_insert;
    EXPECT_TRUE(by_insert.insert_or_assign("a", 1));
    EXPECT_TRUE(by_insert.insert_or_assign("B", "x"));
    EXPECT_TRUE(by_insert.insert_or_assign("é", 2.5));
    EXPECT_TRUE(by_insert.insert_or_assign("ab", Value()));
    const Record by_list{{"ab", Value()}, {"é", 2.5}, {"B", "x"}, {"a", 1}};
    const Record by_entries = Record::from_entries({{"é", 2.5}, {"a", 0}, {"ab", Value()}, {"B", "x"}, {"a", 1}});

    EXPECT_EQ(by_insert, by_list);
    EXPECT_EQ(by_insert, by_entries);
    // Keys in byte order: upper case before lower case, a prefix before its extensions,
    // multi-byte characters last.
    EXPECT_EQ(Value(by_entries).to_string(), "{B: \"x\", a: 1, ab: NULL, é: 2.5}");
}

TEST(Record, LookupReplaceAndErase) {
    // The repeated key collapses to one entry that keeps the later value, 2.
    Record r{{"k", 1}, {"k", 2}};
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(*r.find("k"), Value(2));
    // Replacing an existing key returns false, and find returns nullptr for any absent key.
    EXPECT_FALSE(r.insert_or_assign("k", 3));
    EXPECT_EQ(*r.find("k"), Value(3));
    EXPECT_EQ(r.find("missing"), nullptr);
    EXPECT_EQ(r.find(""), nullptr);

    *r.find("k") = "changed";
    EXPECT_EQ(Value(r).to_string(), "{k: \"changed\"}");
    // erase reports whether a key was removed.
    EXPECT_FALSE(r.erase("missing"));
    EXPECT_TRUE(r.erase("k"));
    EXPECT_TRUE(r.empty());
}

TEST(Value, CopiesAreDeep) {
    Value original = List{Record{{"xs", List{1, 2}}}, "s"};
    const Value copy = original;
    // The nested list and the second element change only in the original.
    original.as_list()[0].as_record().find("xs")->as_list().push_back(3);
    original.as_list()[1] = "t";
    EXPECT_EQ(copy.to_string(), "[{xs: [1, 2]}, \"s\"]");
    EXPECT_EQ(original.to_string(), "[{xs: [1, 2, 3]}, \"t\"]");
}

TEST(Value, KindsFollowVariantOrder) {
    // Samples are listed in variant order, so the kind enum and the variant index must keep the
    // same numbering as each other.
    const Value samples[] = {Value(),          Value(1),        Value(1.0),      Value("s"),
                             Value(true),      Value(List{}),   Value(Record{}), Value::node(1),
                             Value::edge(1),   Value::path({}), Value::date(1),  Value::local_datetime(1)};
    for (std::size_t i = 0; i < std::size(samples); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(samples[i].kind()), i);
        EXPECT_EQ(samples[i].variant().index(), i);
    }
    EXPECT_EQ(kind_name(samples[11].kind()), "LocalDatetime");
}

TEST(Value, AccessorsCheckTheVariant) {
    // An int32 is stored as an int, and get_if returns nullptr for a kind that does not match.
    const Value v = std::int32_t{-7};
    EXPECT_EQ(v.as_int(), -7);
    EXPECT_EQ(v.get_if<double>(), nullptr);
    EXPECT_EQ(Value::edge(9).as_edge(), 9u);
    EXPECT_EQ(Value::date(-5).as_date(), -5);
    EXPECT_THROW(v.as_float(), support::InternalError);
    EXPECT_THROW(Value::node(1).as_edge(), support::InternalError);
    // The thrown message must name the stored kind, Str.
    try {
        (void)Value("x").as_list();
        ADD_FAILURE() << "as_list on a Str did not throw";
    } catch (const support::InternalError& e) {
        EXPECT_NE(std::string(e.what()).find("Str"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace kelvra::model
