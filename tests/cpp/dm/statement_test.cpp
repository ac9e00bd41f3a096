// Whole statements: atomicity across statements, LIMIT on the rows an
// operation applies to, validation against the active graph type and the
// DEFAULT-stale mark.
#include "dm_fixture.hpp"

namespace kelvra::testing {
namespace {

// Builds a Schema from a CREATE GRAPH TYPE text by putting its node types and edge types into
// separate lists. It throws if parsing fails.
types::Schema schema_of(std::string_view create_text) {
    auto parsed = parser::parse_statement(create_text);
    if (!parsed) throw std::runtime_error(parsed.error());
    types::Schema::List nodes, edges;
    // as<> assumes the parsed statement is a CreateGraphType.
    for (const syntax::TypeElement& el : parsed->as<syntax::Statement::CreateGraphType>().elements) {
        (el.is(syntax::TypeElement::Kind::NodeType) ? nodes : edges).push_back(el.type());
    }
    return types::Schema::from_parts(std::move(nodes), std::move(edges));
}

// One Person node type with a STRING name, and a KNOWS edge type between two such Persons.
constexpr std::string_view kSocial =
    "CREATE GRAPH TYPE social AS { (:Person {name STRING}), (:Person {name STRING})-[:KNOWS]->(:Person {name STRING}) }";

TEST_F(DmTest, FailingStatementTakesBackOnlyItsOwnChanges) {
    // This commits node 5 (:A, k = 1) as its own statement before the failing one runs.
    ASSERT_TRUE(execute("INSERT (:A {k: 1})"));
    ASSERT_TRUE(run("MATCH (n) SET n.k = 2", {node_row("n", 0)}));
    // The second row fails after the first row's insert (node 1 has no age:
    // its value is null).
    auto r = run("MATCH (n) INSERT (n)-[:R]->(:B {v: 10 / (n.age - 30)})", {node_row("n", 1), node_row("n", 0)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "division by zero");
    // The :B node made by node 1's row is gone, while the earlier statements' node 5 and node 0's
    // k = 2 stay.
    EXPECT_EQ(store().nodes(), ids({0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(labels_of(5), "A");
    EXPECT_EQ(prop(0, "k"), Value(2));
    EXPECT_EQ(store().outgoing_edges(1), ids({}));
    // Ids of the taken-back inserts are handed out again.
    ASSERT_TRUE(execute("INSERT (:C)"));
    // The :C node takes id 6, the id the taken-back :B node had.
    EXPECT_EQ(labels_of(6), "C");
}

TEST_F(DmTest, LimitWithoutReturnBoundsTheRows) {
    const std::vector<Row> three = {node_row("n", 0), node_row("n", 1), node_row("n", 4)};
    struct Case {
        const char* text;
        std::size_t rows;
    };
    const Case cases[] = {
        {"MATCH (n) SET n.x = 1 LIMIT 2", 2},
        {"MATCH (n) SET n.x = 1 LIMIT 0", 0},
        {"MATCH (n) SET n.x = 1 LIMIT 7", 3},
        {"MATCH (n) SET n.x = 1 RETURN n LIMIT 1", 3},
        {"INSERT (:N) LIMIT 0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = run(c.text, three);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->rows(), c.rows);
        // Each SET row modifies one node, and the INSERT case modifies none.
        EXPECT_EQ(r->nodes_modified, c.text[0] == 'M' ? c.rows : 0u);
        // The session is rolled back so that each case starts from the same store.
        store().rollback_session();
    }
    ASSERT_TRUE(run("MATCH (n) DETACH DELETE n LIMIT 1", three));
    // Only the first row's node 0 is deleted.
    EXPECT_EQ(store().nodes(), ids({1, 2, 3, 4}));
}

TEST_F(DmTest, DeclaredGraphTypeValidatesInsertedAndChangedElements) {
    const types::Schema social = schema_of(kSocial);
    // Registering the type and making it active is what turns on validation in execute.
    ASSERT_TRUE(store().catalog_mut().register_type("social", social));
    ASSERT_TRUE(store().catalog_mut().set_active("social"));

    auto ok = execute("INSERT (a:Person {name: 'x'})-[:KNOWS]->(:Person {name: 'y'})");
    ASSERT_TRUE(ok) << ok.error();
    // Both Persons and their KNOWS edge fit the type. They become nodes 5 and 6 and edge 6, which
    // the cases below use.
    EXPECT_EQ(counts(*ok), (Counts{2, 1, 0, 0, 0, 0, 1}));

    struct Case {
        const char* text;
        std::vector<Row> rows;
        const char* message;
    };
    // Case by case: the Person&Admin node gets a name of the wrong type, LIKES is not a declared
    // edge type, and node 5 gets an undeclared age. The last two cases take node 5's name away and
    // give edge 6 an extra label.
    const Case cases[] = {
        {"INSERT (:Person {name: 'z'}), (:Person&Admin {name: 1})", {},
         "G2000 graph type violation: inserted node with labels {Admin,Person} does not match any node type in the "
         "active GRAPH TYPE"},
        {"INSERT (:Person {name: 'z'})-[:LIKES]->(:Person {name: 'w'})", {},
         "G2000 graph type violation: inserted edge with labels {LIKES} does not match any edge type in the active "
         "GRAPH TYPE"},
        {"MATCH (n) SET n.age = 3", {node_row("n", 5)},
         "G2000 graph type violation: inserted node with labels {Person} does not match any node type in the active "
         "GRAPH TYPE"},
        {"MATCH (n) REMOVE n.name", {node_row("n", 5)},
         "G2000 graph type violation: inserted node with labels {Person} does not match any node type in the active "
         "GRAPH TYPE"},
        {"MATCH ()-[e]->() SET e:Extra", {{{"e", PathValue::directed_edge(6)}}},
         "G2000 graph type violation: inserted edge with labels {Extra,KNOWS} does not match any edge type in the "
         "active GRAPH TYPE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = run(c.text, c.rows, &social);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.message);
        // Seven nodes means the 5 stored plus the two valid Persons. Each refused statement adds
        // nothing.
        EXPECT_EQ(store().nodes().size(), 7u);
        EXPECT_EQ(labels_of(5), "Person");
    }
    // DELETE validates nothing.
    EXPECT_TRUE(run("MATCH (n) DETACH DELETE n", {node_row("n", 0)}, &social));
}

TEST_F(DmTest, ExecuteSkipsValidationUnderDefaultAndMarksItStale) {
    // A default graph type is installed rather than one registered and set active.
    store().catalog_mut().install_default(schema_of(kSocial));
    ASSERT_FALSE(store().catalog().default_stale());
    // A statement that fails on its own value error must leave the stale mark unset.
    auto bad = execute("INSERT (:N {x: 1 / 0})");
    ASSERT_FALSE(bad);
    EXPECT_FALSE(store().catalog().default_stale()) << "a failed statement leaves the catalog alone";

    // A :Robot node matches no social node type, yet it is inserted, because validation is skipped
    // under DEFAULT.
    auto r = execute("INSERT (:Robot {serial: 7})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->nodes_inserted, 1u);
    EXPECT_TRUE(store().catalog().default_stale());
}

}  // namespace
}  // namespace kelvra::testing
