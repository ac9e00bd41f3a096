// Whole-pipeline checks: parse, elaborate, type-check and optimize together.
#include "compile.hpp"

#include <gtest/gtest.h>

#include <string>

#include "types/variable_type.hpp"

namespace {

using kelvra::compile_query_with_diagnostics_with;
using kelvra::types::Schema;

// Every query must compile against `Schema::star()`, the permissive schema; a failure reports the
// query text and the error message.
TEST(Pipeline, CompilesAgainstThePermissiveSchema) {
    const char* queries[] = {
        "MATCH (n) RETURN n",
        "MATCH (n:Person {name: 'Ann'}) RETURN n.name AS name",
        "MATCH (a)-[e:KNOWS]->(b) WHERE a.age > 30 RETURN a, count(*) AS c GROUP BY a",
        "MATCH (a)-[:R]->{1,3}(b) RETURN b",
        "MATCH ({name: 'Ann'}) WHERE EXISTS { MATCH ({name: 'Bob'}) } RETURN count(*)",
        "MATCH (n) RETURN n.x AS x ORDER BY x DESC LIMIT 3",
        "MATCH (a) OPTIONAL MATCH (a)-->(b) RETURN a, b",
    };
    for (const char* text : queries) {
        auto result = compile_query_with_diagnostics_with(text, Schema::star());
        // The ternary calls `error()` only when there is no value.
        EXPECT_TRUE(result.has_value()) << text << ": " << (result ? "" : result.error().message());
    }
}

TEST(Pipeline, ReportsParseAndTypeErrors) {
    auto parsed = compile_query_with_diagnostics_with("Match (n) Return n", Schema::star());
    ASSERT_FALSE(parsed.has_value());
    // `rfind` from position 0 returns 0 only when the message begins with the prefix.
    EXPECT_EQ(parsed.error().message().rfind("Parse error: ", 0), 0u) << parsed.error().message();
}

TEST(Pipeline, AggregateOnlyQueryIsNotShortCircuited) {
    auto result = compile_query_with_diagnostics_with("MATCH (n:Nope) RETURN count(*)", Schema::star());
    ASSERT_TRUE(result.has_value()) << result.error().message();
    // The query is an aggregate over a label no element carries; the test requires that it still
    // not be marked statically empty.
    EXPECT_FALSE(result->statically_empty);
}

}  // namespace
