/*
 * Checks IndexKey, the comparable key made from a property value. Doubles with an integral value
 * from -2^63 up to but not including 2^63 become Int keys, other doubles Float keys, and every NaN
 * one canonical Float key; strings and booleans get their own kinds. Null, lists, records, graph
 * elements, paths and temporal values give no key. For each value, the owned key, its hash and a
 * view borrowed straight from the value must agree. float_code maps doubles to unsigned codes in
 * their order and decodes back bit for bit; keys order numbers by exact value across Int and
 * Float, then strings, then booleans, and range bounds built from values use that order.
 */
#include "store/index_key.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace kelvra::store {
namespace {

using model::Value;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// 2^63, one past kMax: no int64 holds it, and kMax itself converts to this double.
constexpr double kTwo63 = 9223372036854775808.0;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Each helper builds a key of its kind directly, without the normalizing that from_value does, so
// F(3.0) stays a Float key.
IndexKey I(std::int64_t i) { return IndexKey::make_int(i); }
IndexKey F(double d) { return IndexKey::make_float(d); }
IndexKey S(std::string s) { return IndexKey::make_str(std::move(s)); }
IndexKey B(bool b) { return IndexKey::make_bool(b); }

// Integral doubles inside the range, -0.0 and -2^63 included, normalize to Int keys; 2.5, 2^63 and
// beyond, the infinities and NaN stay Float.
TEST(IndexKey, FromValue) {
    const struct {
        Value value;
        IndexKey key;
    } cases[] = {
        {Value(7), I(7)},
        {Value(kMin), I(kMin)},
        {Value(7.0), I(7)},
        {Value(-0.0), I(0)},
        {Value(-kTwo63), I(kMin)},
        {Value(9007199254740993.0), I(9007199254740992)},  // the double nearest 2^53 + 1
        {Value(2.5), F(2.5)},
        {Value(-2.5), F(-2.5)},
        {Value(kTwo63), F(kTwo63)},  // strictly below 2^63 is required
        {Value(1e19), F(1e19)},
        {Value(-1e19), F(-1e19)},
        {Value(kInf), F(kInf)},
        {Value(-kInf), F(-kInf)},
        {Value(kNaN), F(kNaN)},
        {Value(-kNaN), F(kNaN)},  // every NaN shares the canonical key
        {Value("abc"), S("abc")},
        {Value(""), S("")},
        {Value(true), B(true)},
        {Value(false), B(false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.debug_string());
        const auto key = IndexKey::from_value(c.value);
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(*key, c.key);
        EXPECT_EQ(IndexKeyHash{}(*key), IndexKeyHash{}(c.key));
        // of_value borrows from the value without building a key, and must land on the same view
        // as the expected key.
        const auto view = IndexKeyView::of_value(c.value);
        ASSERT_TRUE(view.has_value());
        EXPECT_TRUE(*view == c.key.view());
    }
    // A NaN with its sign bit set still encodes to the one float code of the canonical NaN key.
    EXPECT_EQ(F(-kNaN).as_float_code(), 0xFFF8000000000000ULL);
}

// None of these values has a key, and neither does an included bound over one.
TEST(IndexKey, ValuesThatCannotBeKeys) {
    const Value values[] = {Value(),
                            Value(model::List{Value(1)}),
                            Value(model::Record{{"a", Value(1)}}),
                            Value::node(1),
                            Value::edge(1),
                            Value::path({Value::node(1)}),
                            Value::date(3),
                            Value::local_datetime(4)};
    for (const auto& v : values) {
        EXPECT_FALSE(IndexKey::from_value(v).has_value()) << v.debug_string();
        EXPECT_FALSE(bound_to_key(Bound<Value>::included(v)).has_value()) << v.debug_string();
    }
}

// The doubles are listed ascending, with -0.0 below 0.0 and NaN above infinity, and each code must
// exceed the one before; every value but NaN decodes back with identical bits, so the sign of zero
// survives.
TEST(IndexKey, FloatCodeOrdersDoublesAndRoundTrips) {
    const double ascending[] = {-kInf, -1e308, -1.0, -std::numeric_limits<double>::denorm_min(), -0.0, 0.0,
                                std::numeric_limits<double>::denorm_min(), 1.0, 1e308, kInf, kNaN};
    for (std::size_t i = 0; i < std::size(ascending); ++i) {
        const double d = ascending[i];
        if (!std::isnan(d)) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(decode_float_code(float_code(d))), std::bit_cast<std::uint64_t>(d));
        }
        if (i > 0) {
            EXPECT_LT(float_code(ascending[i - 1]), float_code(d)) << d;
        }
    }
    // NaN only needs to decode to some NaN.
    EXPECT_TRUE(std::isnan(decode_float_code(float_code(kNaN))));
}

// One ascending list; every pair must compare by position, which checks the
// order is total, antisymmetric and transitive over the awkward boundaries.
TEST(IndexKey, OrderIsTotalAcrossNumbersStringsAndBools) {
    // At equal value an Int key sorts before a Float key, as with I(kMin) and F(-kTwo63) or I(3)
    // and F(3.0); NaN sorts above every number and below every string.
    const std::vector<IndexKey> ascending = {
        F(-kInf),
        F(-kTwo63 * 2),
        F(-1e19),
        I(kMin),
        F(-kTwo63),
        I(kMin + 1),
        F(-2.5),
        I(-2),
        I(0),
        F(-0.0),  // never made by from_value; equal in value to Int(0), sorts after it
        F(0.0),
        F(0.5),
        I(1),
        F(1.5),
        I(3),
        F(3.0),
        I(9007199254740992),
        I(9007199254740993),  // not representable as a double: an exact comparison keeps it apart
        F(9007199254740994.0),
        I(kMax - 1),
        I(kMax),
        F(kTwo63),
        F(1e19),
        F(kInf),
        F(kNaN),
        S(""),
        S("A"),
        S("a"),
        S("ab"),
        S("b"),
        S("\xc3\xa9"),  // bytes compare unsigned: above every ASCII string
        B(false),
        B(true),
    };
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            // The ordering of the positions i and j is the expected result, so a key compares
            // equal only to itself.
            EXPECT_EQ(IndexKey::cmp(ascending[i], ascending[j]), i <=> j)
                << ascending[i].debug_string() << " vs " << ascending[j].debug_string();
        }
    }
}

// kMax converts to the double 2^63, so ordering through doubles would merge the first and third
// keys; the map must keep three entries, in the order kMax - 1, kMax, 2^63.
TEST(IndexKey, KeysAroundTwoTo63StayDistinctInASortedMap) {
    std::map<IndexKey, int, IndexKeyLess> map;
    map[I(kMax)] = 1;
    map[I(kMax - 1)] = 2;
    map[*IndexKey::from_value(Value(kTwo63))] = 3;
    ASSERT_EQ(map.size(), 3U);
    std::vector<int> order;
    for (const auto& [k, v] : map) order.push_back(v);
    EXPECT_EQ(order, (std::vector<int>{2, 1, 3}));
    // Transparent lookup with a borrowed key.
    EXPECT_EQ(map.find(IndexKeyView{IndexKeyView::Kind::Int, static_cast<std::uint64_t>(kMax), {}})->second, 1);
}

TEST(IndexKey, BoundsAndEmptyRanges) {
    EXPECT_EQ(bound_to_key(Bound<Value>::unbounded()), Bound<IndexKey>::unbounded());
    EXPECT_EQ(bound_to_key(Bound<Value>::included(Value(3))), Bound<IndexKey>::included(I(3)));
    // A bound's value is normalized like a key, so an excluded 7.0 becomes an excluded Int(7).
    EXPECT_EQ(bound_to_key(Bound<Value>::excluded(Value(7.0))), Bound<IndexKey>::excluded(I(7)));
    EXPECT_EQ(bound_to_key(Bound<Value>::excluded(Value("x"))), Bound<IndexKey>::excluded(S("x")));

    using BK = Bound<IndexKey>;
    // A range is empty when its lower bound sorts above its upper one, as a string does above any
    // number, or when equal bounds exclude either end; excluded 3 to excluded 3.5 still holds
    // values between them, and an unbounded side leaves these ranges non-empty.
    const struct {
        BK lower, upper;
        bool empty;
    } cases[] = {
        {BK::included(I(5)), BK::included(I(3)), true},
        {BK::included(S("a")), BK::included(I(3)), true},
        {BK::included(I(3)), BK::included(I(3)), false},
        {BK::excluded(I(3)), BK::included(I(3)), true},
        {BK::included(I(3)), BK::excluded(I(3)), true},
        {BK::excluded(I(3)), BK::excluded(I(3)), true},
        {BK::excluded(I(3)), BK::excluded(F(3.5)), false},
        {BK::unbounded(), BK::included(I(3)), false},
        {BK::included(B(true)), BK::unbounded(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lower.value.debug_string() + " .. " + c.upper.value.debug_string());
        EXPECT_EQ(range_is_empty(bound_view(c.lower), bound_view(c.upper)), c.empty);
    }
}

TEST(IndexKey, DebugFormAndValue) {
    EXPECT_EQ(I(-3).debug_string(), "Int(-3)");
    EXPECT_EQ(F(2.5).debug_string(), "Float(2.5)");
    // The debug form escapes a quote inside a string with a backslash.
    EXPECT_EQ(S("a\"b").debug_string(), "Str(\"a\\\"b\")");
    EXPECT_EQ(B(true).debug_string(), "Bool(true)");
    // to_value turns a Float key back into a float value, and a Str key into a string.
    EXPECT_EQ(F(1e19).to_value(), Value(1e19));
    EXPECT_EQ(S("x").to_value(), Value("x"));
}

}  // namespace
}  // namespace kelvra::store
