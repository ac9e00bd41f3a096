// The compile pipeline from query text: parser messages pass through, and the
// checker's verdicts on whole statements.
#include <gtest/gtest.h>

#include "compile.hpp"
#include "fixture.hpp"
#include "parser/grammar.hpp"

namespace {

using namespace typecheck_test;
using kelvra::CompileError;
using kelvra::compile_query_with_diagnostics_with;

// A node pattern with no closing parenthesis fails in the parser and in the compile entry point
// alike.
TEST(CompileText, ParserMessagesPassThroughUnchanged) {
    const char* text = "MATCH (a RETURN a";
    auto parsed = kelvra::parser::parse_query(text);
    ASSERT_FALSE(parsed);
    auto result = compile_query_with_diagnostics_with(text, Schema::star());
    ASSERT_FALSE(result);
    // The compile error equals CompileError::parse built from the parser's own string, so
    // compiling adds only the "Parse error: " prefix.
    EXPECT_EQ(result.error(), CompileError::parse(parsed.error()));
    EXPECT_EQ(result.error().message(), "Parse error: " + parsed.error());
}

TEST(CompileText, Verdicts) {
    Schema schema = people_schema();
    // Count-only aggregates over an unknown label are not statically empty because they still
    // answer one row. Bounds up to 10000 pass. The values 10001 and 2147483648, and 20000 inside
    // an EXISTS body, all give the same bound message.
    struct Case {
        const char* text;
        const char* error;  // empty: compiles
        bool statically_empty;
    } cases[] = {
        {"MATCH (n:Nope) RETURN count(*)", "", false},
        {"MATCH (n:Nope) RETURN n", "", true},
        {"MATCH (a:Person)-[e:KNOWS]->?(b) WHERE e.since > 1 RETURN a ORDER BY e.since", "", false},
        {"MATCH (a:Person)-[e:KNOWS]->(b) RETURN a.name, count(*)",
         "Type error: RETURN mixes aggregate and non-aggregate items but no GROUP BY clause is present. Add `GROUP BY "
         "<variable or expression>` after the RETURN list, e.g. `RETURN p.name, COUNT(*) GROUP BY p`.",
         false},
        {"MATCH (a:Person)-[e:KNOWS]->(b) RETURN a.name, count(*) GROUP BY a", "", false},
        {"MATCH (a) RETURN u, v", "Type error: Variable u not found in context; Variable v not found in context",
         false},
        // Repetition counts up to the largest bound compile as repetitions;
        // larger ones are refused, inside subqueries too.
        {"MATCH (a:Person)-[:KNOWS]->{10000}(b) RETURN a", "", false},
        {"MATCH (a:Person)-[:KNOWS]->{5000, 10000}(b) RETURN a", "", false},
        {"MATCH (a:Person)-[:KNOWS]->{10001}(b) RETURN a",
         "Type error: Repetition bound 10001 is larger than the largest supported bound, 10000.", false},
        {"MATCH (a:Person)-[:KNOWS]->{1, 2147483648}(b) RETURN a",
         "Type error: Repetition bound 2147483648 is larger than the largest supported bound, 10000.", false},
        {"MATCH (a) WHERE EXISTS { MATCH (a)((x)-[:KNOWS]->(y)){20000} } RETURN a",
         "Type error: Repetition bound 20000 is larger than the largest supported bound, 10000.",
         false},
    };
    for (const Case& c : cases) {
        auto result = compile_query_with_diagnostics_with(c.text, schema);
        // An empty error string marks a case that must compile. A non-empty one must match the
        // whole message, and its verdict is not checked.
        if (*c.error) {
            ASSERT_FALSE(result) << c.text;
            EXPECT_EQ(result.error().message(), c.error);
            continue;
        }
        ASSERT_TRUE(result) << c.text << ": " << result.error().message();
        EXPECT_EQ(result->statically_empty, c.statically_empty) << c.text;
    }
}

// Two plain MATCH statements compile to a single Join whose left node binds a and right node binds
// b, in statement order.
TEST(CompileText, PlainStatementsCollapseIntoOneJoin) {
    auto result = compile_query_with_diagnostics_with("MATCH (a) MATCH (b) RETURN a, b", Schema::star());
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_EQ(result->query.matches.size(), 1u);
    const PathPattern& p = result->query.matches[0].pattern;
    ASSERT_EQ(p.kind(), PK::Join);
    EXPECT_EQ(*p.as<PathPattern::Join>().left->element_desc()->value().var, "a");
    EXPECT_EQ(*p.as<PathPattern::Join>().right->element_desc()->value().var, "b");
}

}  // namespace
