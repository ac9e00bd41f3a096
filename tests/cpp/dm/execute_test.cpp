// Statements through the connection layer's entry point, their MATCH part
// matched in the store. Their counts are in tests/statements/dm_match_counts.test,
// the statements it refuses in tests/statements/dm_refusals.test.
#include "dm_fixture.hpp"

#include <cstdint>
#include <memory>

#include "runtime/dm/execute.hpp"
#include "runtime/ltj/index_source.hpp"

namespace kelvra::testing {
namespace {

// A statement whose MATCH has an any-direction edge matches through the
// any-direction index it is given, as it is; given none, it hands back the
// one it built. Either way the effect is the matcher's.
TEST_F(DmTest, ExecuteMatchesThroughTheGivenAnyDirectionIndex) {
    using Index = std::shared_ptr<const runtime::ltj::TripleIndex>;
    const Index directed = runtime::ltj::load_or_build_triple_index(store());
    const char* const texts[] = {
        "MATCH (a:Person)-[]-(b:City) SET b.near = true",
        "MATCH (a:Person)-[e]-(b) SET e.seen = 1",
        "MATCH (a {name: 'Ann'})-[]-(b) INSERT (b)-[:BACK]->(a)",
        "MATCH (a)-[e]-(a) DELETE e",
        "MATCH (a)-[]-(b:City) DETACH DELETE b",
    };
    Index anydir;
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        Counts matcher;
        {
            EnvGuard off("KELVRA_DISABLE_ANYDIR_LTJ", "");
            auto r = runtime::dm::execute(store(), parse_dm(text), directed);
            ASSERT_TRUE(r) << r.error();
            matcher = counts(*r);
            store().rollback_session();
        }
        EXPECT_NE(matcher.rows, 0u);
        const Index given = anydir;
        auto r = runtime::dm::execute(store(), parse_dm(text), directed, &anydir);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(counts(*r), matcher);
        ASSERT_NE(anydir, nullptr);
        EXPECT_TRUE(anydir->any_direction);
        if (given) {
            EXPECT_EQ(anydir, given);
        }
        store().rollback_session();
    }
    // A statement that needs no such index leaves none.
    Index none;
    ASSERT_TRUE(runtime::dm::execute(store(), parse_dm("MATCH (a)-[e:KNOWS]->(b) SET e.k = 1"), directed, &none));
    EXPECT_EQ(none, nullptr);
}


// The subquery bodies in an operation's values are compiled once with the
// statement, its MATCH part or none: each row's evaluation runs them from
// those operators and gives the value the body has for that row.
TEST_F(DmTest, OperationSubqueriesRunFromTheStatementsCompiledOperators) {
    struct Case {
        const char* text;
        std::uint32_t node;
        const char* prop;
        model::Value want;
    };
    // Persons: node 0 Ann, age 30, KNOWS Bob (1) and node 4; no other ages.
    const Case cases[] = {
        {"MATCH (n:Person) SET n.k = VALUE { MATCH (m:Person) WHERE m.age >= n.age RETURN count(*) }", 0, "k",
         model::Value(1)},
        {"MATCH (n:Person) SET n.k = VALUE { MATCH (m:Person) WHERE m.age >= n.age RETURN count(*) }", 1, "k",
         model::Value(0)},
        {"MATCH (n:Person) SET n = {k: EXISTS { MATCH (m:Person) WHERE m.name = n.name AND m.age > 20 }}", 0, "k",
         model::Value(true)},
        // Nested: for Bob, the others who have someone at least their age
        // (Ann alone).
        {"MATCH (n:Person) SET n.k = VALUE { MATCH (m:Person) WHERE m.name <> n.name AND EXISTS { MATCH (o:Person) "
         "WHERE o.age >= m.age } RETURN count(*) }",
         1, "k", model::Value(1)},
        {"MATCH (n:City) INSERT (n)-[:R]->(:Y {c: VALUE { MATCH (m:Person) WHERE m.age > 1 RETURN count(*) }})", 5,
         "c", model::Value(1)},
        {"INSERT (:Y {c: VALUE { MATCH (m:Person) RETURN count(*) }})", 5, "c", model::Value(3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        runtime::dm::EngineRuntime rt(store());
        auto r = runtime::dm::run_dm(store(), parse_dm(c.text), nullptr, rt);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(prop(c.node, c.prop), c.want);
        EXPECT_EQ(rt.uncompiled_chain_runs(), 0u);
        store().rollback_session();
    }
}

}  // namespace
}  // namespace kelvra::testing
