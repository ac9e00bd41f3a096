// The query driver: limits, the result variant, NEAREST without vector search.
// Query-and-rows cases of the driver are in tests/statements/query_driver.test,
// the caller's limit beside the query's LIMIT in tests/statements/caller_limits.test.
#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "runtime/dm/runtime_parts.hpp"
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
        EXPECT_EQ(runtime::plan::combine_limits(c.query, c.caller), c.want)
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

// An aggregate over a variable bound under a repetition folds inside each
// row (the rows are in the statement files); a later query of the same
// runtime without repetition aggregates across rows again.
TEST_F(DriverTest, GroupVariablesOfTheRunningQueryMakeAggregatesElementWise) {
    Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
    EXPECT_EQ(show(rt.run_query(compile("MATCH (a:P)-[e:K]->{2,2}(b:P) RETURN COUNT(e) AS n"), 0)),
              (std::vector<std::string>{"2", "2", "2"}));
    EXPECT_EQ(show(rt.run_query(compile("MATCH (a:P)-[e:K]->(b:P) RETURN COUNT(e) AS n"), 0)),
              (std::vector<std::string>{"3"}));
}

TEST_F(DriverTest, RunMatchesOnePatternWithoutLimit) {
    Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
    const syntax::Query q = compile("MATCH (a)-[e:K]->(b)");
    EXPECT_EQ(rt.run(q.matches.front().pattern).size(), 3u);
}

// Without vector attributes NEAREST answers no rows, recording the first reason
// the NEAREST path meets; the cap and the aggregate still apply.
TEST_F(DriverTest, NearestWithoutVectorAttributesGivesNoRows) {
    struct Case {
        const char* query;
        const char* reason;
    };
    const Case cases[] = {
        {"MATCH (a:P) NEAREST 2 a.emb TO [1.0, 2] RETURN a", "no vector attribute `emb` loaded"},
        {"MATCH (a:P), (b:P) NEAREST 2 a.emb TO VECTOR(b, 'emb') RETURN a", "no vector attribute `emb` loaded"},
        {"MATCH (a:P) NEAREST 2 a.emb TO [1, 'x'] RETURN a",
         "NEAREST ... TO must be a vector (a list of numbers), got a list containing non-numbers"},
        {"MATCH (a:P) NEAREST 2 a.emb TO [1.0]", "no vector attribute `emb` loaded"},
    };
    for (const Case& c : cases) {
        Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
        EXPECT_EQ(rt.run_query(compile(c.query), 1).size(), 0u) << c.query;
        EXPECT_EQ(runtime::dm::vec_stats(rt)->arm, "none");
        EXPECT_EQ(runtime::dm::vec_stats(rt)->fallback, c.reason) << c.query;
    }
    // TO values the type checker refuses, as a query built without it has them.
    const std::pair<syntax::Expr, const char*> unchecked[] = {
        {syntax::Expr::constant(Value()), "NEAREST ... TO must be a vector (a list of numbers), got null"},
        {syntax::Expr::constant(Value(std::int64_t{3})),
         "NEAREST ... TO must be a vector (a list of numbers), got Int(3)"},
        {syntax::Expr::binop(syntax::BinOp::Div, syntax::Expr::constant(Value(std::int64_t{1})),
                             syntax::Expr::constant(Value(std::int64_t{0}))),
         "NEAREST query vector could not be evaluated: division by zero"},
    };
    for (const auto& [to, reason] : unchecked) {
        syntax::Query q = compile("MATCH (a:P) NEAREST 2 a.emb TO [1.0] RETURN a");
        q.nearest->query = to.clone();
        Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
        EXPECT_EQ(rt.run_query(q, 0).size(), 0u);
        EXPECT_EQ(runtime::dm::vec_stats(rt)->fallback, reason);
    }
    // An aggregate over no NEAREST rows still gives its one row.
    EXPECT_EQ(table("MATCH (a:P) NEAREST 2 a.emb TO [1.0] RETURN COUNT(*) AS n", 5), std::vector<std::string>{"0"});
}

TEST_F(DriverTest, ChainWithoutStatementsIsAnInternalError) {
    Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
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
