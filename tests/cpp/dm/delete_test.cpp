// DELETE in its NODETACH and DETACH forms: what is deleted, each element
// counted once, and the refusals.
#include "dm_fixture.hpp"

namespace kelvra::testing {
namespace {

// Small graph: node 3 has only the directed self-loop 3; node 2 has the
// undirected edge 1 to node 1, the undirected self-loop 2 and the incoming
// edge 4 from node 0.
TEST_F(DmTest, NodetachRefusesNodesWithEdges) {
    // The first row deletes node 3 once its only edge is gone; the second
    // still finds the undirected edges 1 and 2 at node 2.
    const std::vector<Row> rows = {{{"n", PathValue::node(3)}, {"e", PathValue::directed_edge(3)}},
                                   {{"n", PathValue::node(2)}, {"e", PathValue::directed_edge(4)}}};
    auto r = run("MATCH (n)-[e]-() DELETE e, n", rows);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "DELETE (NODETACH) on node id 2: G1001 dependent object error — 2 edges still exist; use DETACH DELETE");
    EXPECT_TRUE(store().is_node_alive(3)) << "the first row's deletions are taken back";
    EXPECT_EQ(store().edges_directed(), ids({0, 3, 4}));

    auto ok = run("MATCH (n)-[e]-() NODETACH DELETE e, n", {rows[0]});
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(counts(*ok), (Counts{0, 0, 1, 1, 0, 0, 1}));
    EXPECT_FALSE(store().is_node_alive(3));
}

TEST_F(DmTest, DetachCountsEachElementOnce) {
    // Node 3's directed self-loop is both outgoing and incoming; node 2 is
    // matched in two rows and its edge 4 is also named directly.
    const Row with_edge = {{"n", PathValue::node(2)}, {"e", PathValue::directed_edge(4)}};
    auto r = run("MATCH (n)-[e]-() DETACH DELETE n, e",
                 {{{"n", PathValue::node(3)}, {"e", PathValue::directed_edge(3)}}, with_edge, with_edge});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(counts(*r), (Counts{0, 0, 2, 4, 0, 0, 3}));
    EXPECT_EQ(store().nodes(), ids({0, 1, 4}));
    EXPECT_EQ(store().edges_directed(), ids({0}));
    EXPECT_EQ(store().edges_undirected(), ids({5}));
}

TEST_F(DmTest, DeleteTargetsOtherThanElements) {
    auto nothing = run("MATCH (n) DELETE m, NULL", {{{"n", PathValue::node(0)}, {"m", PathValue::null()}}});
    ASSERT_TRUE(nothing) << nothing.error();
    EXPECT_EQ(counts(*nothing), (Counts{0, 0, 0, 0, 0, 0, 1}));

    auto r = run("MATCH (n) DETACH DELETE n, n.age", {node_row("n", 0)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "DELETE: target expression evaluated to Int(30), expected a node or edge reference");
    EXPECT_TRUE(store().is_node_alive(0));
    EXPECT_EQ(store().outgoing_edges(0), ids({0, 4}));
}

}  // namespace
}  // namespace kelvra::testing
