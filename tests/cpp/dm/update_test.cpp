// SET and REMOVE: the changes on nodes and edges, counting each changed
// element once, and the refusals.
#include "dm_fixture.hpp"

namespace kelvra::testing {
namespace {

TEST_F(DmTest, SetAndRemoveChangeNodesAndEdges) {
    const Row ab = {{"n", PathValue::node(0)}, {"e", PathValue::directed_edge(0)}};
    auto set = run("MATCH (n)-[e]->() SET n.age = n.age + 1, n:Staff, e.since = 1999, e:OLD", {ab});
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(counts(*set), (Counts{0, 0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(prop(0, "age"), Value(31));
    EXPECT_EQ(labels_of(0), "Person,Staff");
    EXPECT_EQ(store().edge_props(0).at("since"), Value(1999));
    EXPECT_EQ(store().edge_labels(0), label_set({"KNOWS", "OLD"}));

    auto replace = run("MATCH (n) SET n = {x: 1, x: 2, y: NULL}", {node_row("n", 1)});
    ASSERT_TRUE(replace) << replace.error();
    // The null y is absent.
    model::PropertyMap props = store().node_props(1);
    EXPECT_EQ(props.size(), 1u);
    EXPECT_EQ(props.at("x"), Value(2));

    auto remove = run("MATCH (n)-[e]->() REMOVE n.name, n:Person, e.since, e:KNOWS", {ab});
    ASSERT_TRUE(remove) << remove.error();
    EXPECT_EQ(counts(*remove), (Counts{0, 0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(prop(0, "name"), Value());
    EXPECT_EQ(labels_of(0), "Staff");
    EXPECT_FALSE(store().edge_props(0).contains("since"));
    EXPECT_EQ(store().edge_labels(0), label_set({"OLD"}));
}

TEST_F(DmTest, ModifiedElementsCountOnceAcrossItemsAndRows) {
    // Two items on each of two nodes, and node 0 matched twice.
    auto r = run("MATCH (n) SET n.a = 1, n.b = 2", {node_row("n", 0), node_row("n", 4), node_row("n", 0)});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(counts(*r), (Counts{0, 0, 0, 0, 2, 0, 3}));
}

TEST_F(DmTest, ModifiedElementsCountOnceOverManyElements) {
    // More elements than a statement marks one by one: every node matched
    // twice, in two passes, still counts once, and each holds its value.
    std::vector<Row> rows;
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < 700; ++i) ids.push_back(store().insert_node(types::LabelType::label("M"), {}));
    for (int pass = 0; pass < 2; ++pass)
        for (const std::uint32_t id : ids) rows.push_back(node_row("n", id));
    rows.push_back(node_row("n", 0));
    auto r = run("MATCH (n) SET n.k = 1", rows);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(counts(*r), (Counts{0, 0, 0, 0, 701, 0, 1401}));
    for (const std::uint32_t id : {ids.front(), ids.back(), std::uint32_t{0}})
        EXPECT_EQ(prop(id, "k"), model::Value(std::int64_t{1}));
}

TEST_F(DmTest, SetAndRemoveRefusals) {
    struct Case {
        const char* text;
        Row row;
        const char* message;
    };
    const Case cases[] = {
        {"MATCH (n) SET m.a = 1", {{"n", PathValue::node(0)}}, "SET: variable m is not bound — needs a preceding MATCH"},
        {"MATCH (n) REMOVE m:A", {{"n", PathValue::node(0)}},
         "REMOVE: variable m is not bound — needs a preceding MATCH"},
        {"MATCH (n) SET n.a = 1", {{"n", PathValue::null()}}, "SET: variable n is not a node or edge reference"},
        {"MATCH (n) REMOVE n.a", {{"n", PathValue::null()}}, "REMOVE: variable n is not a node or edge reference"},
        // The value is evaluated before the binding's kind is looked at.
        {"MATCH (n) SET n.a = 1 / 0", {{"n", PathValue::null()}}, "division by zero"},
        {"MATCH (n) SET n.a = 1, n.b = MOD(5, 0)", {{"n", PathValue::node(0)}}, "MOD divisor must not be zero"},
        {"MATCH (n) SET n = {a: 1 / 0}", {{"n", PathValue::node(0)}}, "division by zero"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = run(c.text, {c.row});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.message);
        EXPECT_EQ(prop(0, "a"), Value()) << "no part of a failed statement stays";
    }
}

}  // namespace
}  // namespace kelvra::testing
