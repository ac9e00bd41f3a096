// Column statistics: COUNT, MIN and MAX of a whole column must be what the
// set functions give when they fold the column's values in row order, for
// every kind of column; and the cache must drop a column's statistics with
// the column.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "runtime/columns/property_column.hpp"
#include "runtime/value_compare.hpp"

namespace kelvra::runtime::columns {
namespace {

using model::Value;

PropertyColumn stats_column(const std::vector<Value>& values) {
    std::vector<std::uint32_t> nodes(values.size());
    for (std::uint32_t i = 0; i < nodes.size(); ++i) nodes[i] = i;
    return PropertyColumn::build(nodes, [&](std::span<const std::uint32_t> ids, std::span<Value> out) {
        for (std::size_t i = 0; i < ids.size(); ++i) out[i] = values[ids[i]];
    });
}

// The set function's fold: the first value, replaced by each later one
// strictly before (MIN) or after (MAX) it.
Value folded(const std::vector<Value>& values, bool least) {
    Value best;
    bool has = false;
    for (const Value& v : values) {
        if (v.is_null()) continue;
        if (!has) {
            best = v;
            has = true;
            continue;
        }
        const std::partial_ordering ord = value_cmp(v, best);
        if (least ? ord == std::partial_ordering::less : ord == std::partial_ordering::greater) best = v;
    }
    return best;
}

// The same value: same kind, floats by their bits (NaN, -0.0).
bool same(const Value& a, const Value& b) {
    if (a.kind() != b.kind()) return false;
    if (a.is_float()) return std::bit_cast<std::uint64_t>(a.as_float()) == std::bit_cast<std::uint64_t>(b.as_float());
    return a == b;
}

TEST(ColumnStats, AgreeWithTheSetFunctionsFold) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    const double nan = std::nan("");
    const Value null;
    const std::vector<std::vector<Value>> cases = {
        {},
        {null, null},
        {null, Value(kMax), Value(std::int64_t{0}), Value(kMin), null},
        {Value(kMin), Value(kMin)},
        // A NaN kept first stays; a later NaN is passed over.
        {null, Value(nan), Value(1.5), Value(-2.0)},
        {Value(1.5), Value(nan), Value(-2.0), Value(nan)},
        // 0.0 and -0.0 compare equal: the earlier row's stays.
        {Value(0.5), Value(-0.0), Value(0.0), Value(-0.0)},
        {Value(0.0), Value(-0.0), null},
        {Value(-std::numeric_limits<double>::infinity()), Value(std::numeric_limits<double>::infinity())},
        // Byte order: "B" before "a", "" before both.
        {Value("a"), null, Value("B"), Value(""), Value("a")},
        {Value(true), null, Value(true)},
        {Value(false), Value(true)},
        // Mixed kinds: a value without an order against the one kept is
        // passed over, so the answer depends on the row order.
        {Value("b"), Value(std::int64_t{2}), Value("a")},
        {Value(std::int64_t{2}), Value("b"), Value("a"), Value(1.5)},
        {Value(std::int64_t{1}), Value(1.0), Value(nan), Value(true), null},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const std::vector<Value>& values = cases[c];
        const ColumnStats stats = ColumnStats::of(stats_column(values));
        std::int64_t present = 0;
        for (const Value& v : values) present += v.is_null() ? 0 : 1;
        EXPECT_EQ(stats.present, present) << "case " << c;
        EXPECT_TRUE(same(stats.min, folded(values, true))) << "case " << c << ": min " << stats.min.to_string();
        EXPECT_TRUE(same(stats.max, folded(values, false))) << "case " << c << ": max " << stats.max.to_string();
    }
}

TEST(ColumnStats, CacheDropsThemWithTheirColumn) {
    ColumnCache cache;
    EXPECT_EQ(cache.stats("L", "x"), nullptr);
    const auto kept = [&](std::int64_t v) {
        cache.keep("L", "x", std::make_shared<const PropertyColumn>(stats_column({Value(v)})));
    };
    kept(1);
    ASSERT_NE(cache.stats("L", "x"), nullptr);
    EXPECT_EQ(cache.stats("L", "x")->min, Value(std::int64_t{1}));
    // A column kept again for the same property replaces the statistics.
    kept(5);
    EXPECT_EQ(cache.stats("L", "x")->min, Value(std::int64_t{5}));
    cache.clear();
    EXPECT_EQ(cache.stats("L", "x"), nullptr);
    kept(7);
    EXPECT_EQ(cache.stats("L", "x")->max, Value(std::int64_t{7}));
}

}  // namespace
}  // namespace kelvra::runtime::columns
