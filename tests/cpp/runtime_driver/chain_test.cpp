// The MATCH chain as the driver runs it: the pushdown switch as the runtime
// reads it, and pinned runs while the join engine declines. OPTIONAL MATCH
// with and without matches, null shared bindings, caps, products, per-row
// correlation, subqueries and path search through the runtime are in
// tests/statements/query_driver.test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/dm/runtime_parts.hpp"
#include "driver_fixture.hpp"

namespace kelvra::testing {
namespace {

using Lines = std::vector<std::string>;

// A shared variable bound to null by an earlier OPTIONAL MATCH yields the
// row with nulls; the pushdown switch, read when the runtime is built, does
// not change any row.
TEST_F(DriverTest, NullSharedBindingAndPushdownSwitchGiveTheSameRows) {
    const char* query = "MATCH (a:P) OPTIONAL MATCH (a)-[:L]->(c) OPTIONAL MATCH (c)-[:K]->(d) RETURN a.x, c.x, d.x";
    const Lines want{"1, 3, 1", "2, NULL, NULL", "3, NULL, NULL", "4, NULL, NULL"};
    EXPECT_EQ(table(query), want);
    for (const char* value : {"", "1", "\xff"}) {  // the last is not valid UTF-8 and counts as unset
        EnvGuard guard("KELVRA_DISABLE_OPTIONAL_PUSHDOWN", value);
        Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
        EXPECT_EQ(rt.chain_settings().optional_pushdown, std::string(value) == "\xff") << value;
        EXPECT_EQ(show(rt.run_query(compile(query), 0)), want) << value;
    }
}

// Pinned runs are answered by the join engine alone: with the engine switched
// off they are declined; there is no fallback.
TEST_F(DriverTest, PinnedRunsGoThroughTheJoinEngineOnly) {
    Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
    const syntax::Query q = compile("MATCH (a:P)-[e:K]->(b) WHERE b.x > 1");
    const syntax::PathPattern& p = q.matches.front().pattern;
    const std::optional<runtime::IntermediateResult> one = rt.pinned_run(p, "a", 0);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->size(), 1u);
    const runtime::engine::Pin pins[] = {{"a", 0}, {"b", 1}};
    ASSERT_TRUE(rt.pinned_run_multi(p, pins, 1).has_value());
    rt.set_join_engine_enabled(false);
    EXPECT_FALSE(rt.pinned_run(p, "a", 0).has_value());
    EXPECT_FALSE(rt.pinned_run_multi(p, pins, 1).has_value());
}

}  // namespace
}  // namespace kelvra::testing
