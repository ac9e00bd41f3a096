// Which statements the frontier walk count takes: a count over a bounded
// repetition of one edge pattern whose walks nothing else reads, in its
// repetition form and in the unrolled alternation the optimizer makes of
// short bounds, and over a fixed chain of single edges whose inner nodes
// nothing reads. Every other shape must keep the matcher's route, since the
// frontier count would give it a wrong answer.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "compile.hpp"
#include "runtime/engine/walk_counts.hpp"
#include "types/variable_type.hpp"

namespace kelvra::testing {
namespace {

using runtime::engine::walk_count_shape;
using runtime::engine::WalkCountShape;

struct ShapeCase {
    const char* text;
    // Absent: the statement keeps the matcher's route.
    std::optional<std::pair<std::size_t, std::size_t>> bounds;
    bool distinct = false;
    // The steps of a fixed chain; 0 for a repetition.
    std::size_t chain = 0;
    // Of a chain: how many inner nodes filter by label.
    std::size_t inner_filters = 0;
};

const ShapeCase kCases[] = {
    {"MATCH (a)-[:R]->{1,3}(b) RETURN count(*)", {{1, 3}}},
    {"MATCH (a:L WHERE a.k < 5)<-[]-{2,4}(b:M) RETURN count(*) AS n", {{2, 4}}},
    {"MATCH (a)~[:R]~{0,2}(b) RETURN count(*)", {{0, 2}}},
    {"MATCH (a)-[:R]-{3,20}(b) RETURN count(*)", {{3, 20}}},
    {"MATCH (a)-[:R]->{1,3}(b) RETURN count(DISTINCT b)", {{1, 3}}, true},
    // Edges bound or walks read.
    {"MATCH (a)-[e:R]->{1,3}(b) RETURN count(*)", std::nullopt},
    {"MATCH p = (a)-[:R]->{1,3}(b) RETURN count(*)", std::nullopt},
    // Path modes and selectors keep their own searches.
    {"MATCH TRAIL (a)-[:R]->{1,3}(b) RETURN count(*)", std::nullopt},
    {"MATCH ANY SHORTEST (a)-[:R]->{1,3}(b) RETURN count(*)", std::nullopt},
    // Ends joined, conditions over both ends.
    {"MATCH (a)-[:R]->{1,3}(a) RETURN count(*)", std::nullopt},
    {"MATCH (a)-[:R]->{1,3}(b) WHERE a.k < b.k RETURN count(*)", std::nullopt},
    // One plain edge, a longer chain, other counts and more items.
    {"MATCH (a)-[:R]->(b) RETURN count(*)", std::nullopt},
    {"MATCH (a)-[:R]->{1,2}(b)-[:S]->(c) RETURN count(*)", std::nullopt},
    {"MATCH (a)-[:R]->{1,3}(b) RETURN count(DISTINCT a)", std::nullopt},
    {"MATCH (a)-[:R]->{1,3}(b) RETURN count(b)", std::nullopt},
    {"MATCH (a)-[:R]->{1,3}(b) RETURN count(*) AS n, count(*) AS m", std::nullopt},
    {"MATCH (a)-[:R]->{1,3}(b) RETURN a.k, count(*) GROUP BY a.k", std::nullopt},
    {"MATCH (a)-[:R]->{1,3}(b) RETURN count(*) + 1", std::nullopt},
    // Fixed chains: each step its own edge pattern, inner nodes named or not,
    // labelled or not.
    {"MATCH (a:V WHERE a.k < 100)-[:E]->(b)-[:E]->(c) RETURN count(DISTINCT c)", {{2, 2}}, true, 2},
    {"MATCH (a)-[:R]->(:L)<-[:S]-(x)~[]~(c:M) RETURN count(DISTINCT c)", {{3, 3}}, true, 3, 1},
    {"MATCH (a {k: 1})-[:R]-()-[:R]-(c) RETURN count(DISTINCT c) AS n", {{2, 2}}, true, 2},
    // A chain's count of walks stays with the join engine.
    {"MATCH (a)-[:R]->(b)-[:R]->(c) RETURN count(*)", std::nullopt},
    // Chains that join positions, read or constrain an inner node, bind an
    // edge, or take a path mode.
    {"MATCH (a)-[:R]->(b)-[:R]->(c:L) RETURN count(DISTINCT a)", std::nullopt},
    {"MATCH (a)-[:R]->(b)-[:R]->(c) RETURN count(DISTINCT b)", std::nullopt},
    {"MATCH (a)-[:R]->(b)-[:R]->(b) RETURN count(DISTINCT b)", std::nullopt},
    {"MATCH (a)-[:R]->(b)-[:R]->(c)-[:R]->(b) RETURN count(DISTINCT b)", std::nullopt},
    {"MATCH (a)-[:R]->(b {k: 1})-[:R]->(c) RETURN count(DISTINCT c)", std::nullopt},
    {"MATCH (a)-[:R]->(b WHERE b.k < 1)-[:R]->(c) RETURN count(DISTINCT c)", std::nullopt},
    {"MATCH (a)-[:R]->(b)-[:R]->(c) WHERE b.k < c.k RETURN count(DISTINCT c)", std::nullopt},
    {"MATCH (a)-[:R]->(b)-[:R]->(c) WHERE a <> c RETURN count(DISTINCT c)", std::nullopt},
    {"MATCH (a)-[:R]->(b)-[e:R]->(c) RETURN count(DISTINCT c)", std::nullopt},
    {"MATCH TRAIL (a)-[:R]->(b)-[:R]->(c) RETURN count(DISTINCT c)", std::nullopt},
    {"MATCH p = (a)-[:R]->(b)-[:R]->(c) RETURN count(DISTINCT c)", std::nullopt},
};

TEST(WalkCountShape, TakesOnlyCountsWhoseWalksNothingReads) {
    for (const ShapeCase& c : kCases) {
        SCOPED_TRACE(c.text);
        auto compiled = compile_query_with_diagnostics_with(c.text, types::Schema::star());
        ASSERT_TRUE(compiled.has_value());
        const std::optional<WalkCountShape> shape = walk_count_shape(compiled->query);
        ASSERT_EQ(shape.has_value(), c.bounds.has_value());
        if (!shape) continue;
        EXPECT_EQ(shape->lb, c.bounds->first);
        EXPECT_EQ(shape->ub, c.bounds->second);
        EXPECT_EQ(shape->distinct_ends, c.distinct);
        EXPECT_EQ(shape->chain.size(), c.chain);
        std::size_t filters = 0;
        for (const WalkCountShape::Step& step : shape->chain) filters += step.node != nullptr;
        EXPECT_EQ(filters, c.inner_filters);
    }
}

}  // namespace
}  // namespace kelvra::testing
