// Property columns: the kind a column takes from the values read, the values
// it gives back, and the cache's byte cap with least-recently-used eviction.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/columns/property_column.hpp"

namespace kelvra::runtime::columns {
namespace {

using model::Value;
using Kind = PropertyColumn::Kind;

// A column over nodes 0..n-1 whose values are `values`, read in chunks.
PropertyColumn column_of(const std::vector<Value>& values) {
    std::vector<std::uint32_t> nodes(values.size());
    for (std::uint32_t i = 0; i < nodes.size(); ++i) nodes[i] = i;
    return PropertyColumn::build(nodes, [&](std::span<const std::uint32_t> ids, std::span<Value> out) {
        for (std::size_t i = 0; i < ids.size(); ++i) out[i] = values[ids[i]];
    });
}

TEST(PropertyColumn, TakesOneKindOrFallsBackToValues) {
    struct Case {
        std::vector<Value> values;
        Kind kind;
    };
    const std::vector<Case> cases = {
        {{Value(), Value(), Value()}, Kind::Null},
        {{Value(), Value(std::int64_t{7}), Value(), Value(std::int64_t{-1})}, Kind::Int},
        {{Value(1.5), Value(), Value(-0.0)}, Kind::Float},
        {{Value("b"), Value(), Value("a"), Value("b")}, Kind::Str},
        {{Value(), Value(true), Value(false)}, Kind::Bool},
        // One Int among floats: 1 and 1.0 stay apart.
        {{Value(1.5), Value(std::int64_t{1}), Value()}, Kind::Mixed},
        {{Value(), Value("x"), Value(true), Value(std::int64_t{2})}, Kind::Mixed},
        {{Value(), Value::date(3)}, Kind::Mixed},
    };
    for (const Case& c : cases) {
        const PropertyColumn col = column_of(c.values);
        EXPECT_EQ(col.kind(), c.kind) << c.values.size();
        ASSERT_EQ(col.size(), c.values.size());
        for (std::size_t r = 0; r < c.values.size(); ++r) EXPECT_EQ(col.value(r), c.values[r]) << r;
    }
}

TEST(PropertyColumn, StringsAreKeptOncePerDistinctValue) {
    std::vector<Value> values;
    for (int i = 0; i < 10000; ++i) values.emplace_back(i % 3 == 0 ? "Oslo" : "Rome");
    const PropertyColumn col = column_of(values);
    ASSERT_EQ(col.kind(), Kind::Str);
    EXPECT_EQ(col.dict(), (std::vector<std::string>{"Oslo", "Rome"}));
    EXPECT_EQ(col.str_ids()[9999], 0u);
}

TEST(ColumnCache, EvictsTheLeastRecentlyUsedPastItsCap) {
    const auto make = [] { return std::make_shared<const PropertyColumn>(column_of(std::vector<Value>(1000, Value(std::int64_t{1})))); };
    const std::size_t one = make()->bytes();
    ColumnCache cache(2 * one + one / 2);
    cache.keep("P", "a", make());
    cache.keep("P", "b", make());
    // Reading a marks it used: b goes first.
    EXPECT_NE(cache.find("P", "a"), nullptr);
    cache.keep("P", "c", make());
    EXPECT_EQ(cache.columns(), 2u);
    EXPECT_EQ(cache.find("P", "b"), nullptr);
    EXPECT_NE(cache.find("P", "a"), nullptr);
    EXPECT_NE(cache.find("P", "c"), nullptr);
    EXPECT_EQ(cache.find("Q", "a"), nullptr);
    // A column alone past the cap stays.
    ColumnCache small(1);
    small.keep("P", "a", make());
    EXPECT_NE(small.find("P", "a"), nullptr);
    cache.keep_rows("P", 1000);
    cache.clear();
    EXPECT_EQ(cache.columns(), 0u);
    EXPECT_EQ(cache.bytes(), 0u);
    EXPECT_FALSE(cache.rows("P").has_value());
}

}  // namespace
}  // namespace kelvra::runtime::columns
