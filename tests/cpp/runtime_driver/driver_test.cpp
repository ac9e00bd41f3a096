// The query driver: limits, the result variant, NEAREST without vector search.
#include <gtest/gtest.h>

#include <optional>

#include "driver_fixture.hpp"
#include "support/error.hpp"

namespace kelvra::testing {
namespace {

TEST(CombineLimits, QueryLimitCallerLimitAndBoth) {
    struct Case {
        std::optional<std::uint32_t> query;
        std::size_t caller;
        std::size_t want;
    };
    const Case cases[] = {
        {std::nullopt, 0, 0}, {std::nullopt, 7, 7}, {5, 0, 5}, {5, 3, 3}, {3, 5, 3}, {4, 4, 4}, {0, 9, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runtime::engine::combine_limits(c.query, c.caller), c.want)
            << (c.query ? std::to_string(*c.query) : "none") << " / " << c.caller;
    }
}

TEST_F(DriverTest, LimitZeroIsEmptyOfTheRightVariant) {
    const QueryOutput table = run("MATCH (a) RETURN a LIMIT 0", 3);
    ASSERT_TRUE(table.is_table());
    EXPECT_TRUE(table.table()->empty());
    const QueryOutput rows = run("MATCH (a) LIMIT 0");
    ASSERT_FALSE(rows.is_table());
    EXPECT_TRUE(rows.rows()->empty());
}

TEST_F(DriverTest, NearestWithoutVectorAttributesGivesNoRows) {
    Runtime rt(*store_);
    const QueryOutput out = rt.run_query(compile("MATCH (a:P) NEAREST 2 a.emb TO [1.0, 2.0] RETURN a"), 0);
    ASSERT_TRUE(out.is_table());
    EXPECT_TRUE(out.table()->empty());
    EXPECT_EQ(rt.nearest_outcome().arm, "none");
    EXPECT_EQ(rt.nearest_outcome().fallback, "no vector attribute `emb` loaded");
    // An aggregate over no NEAREST rows still gives its one row.
    const QueryOutput counted = rt.run_query(compile("MATCH (a:P) NEAREST 2 a.emb TO [1.0] RETURN COUNT(*) AS n"), 5);
    ASSERT_EQ(counted.size(), 1u);
    EXPECT_EQ(counted.table()->front().front(), Value(std::int64_t{0}));
}

TEST_F(DriverTest, ChainWithoutStatementsIsAnInternalError) {
    Runtime rt(*store_);
    syntax::Query empty;
    try {
        rt.run_match_chain(empty, 0);
        FAIL() << "no error";
    } catch (const support::InternalError& e) {
        EXPECT_NE(std::string(e.what()).find("Query::matches must be non-empty"), std::string::npos);
    }
}

}  // namespace
}  // namespace kelvra::testing
