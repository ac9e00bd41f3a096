// INSERT: created elements, their labels, properties and endpoints, reuse of
// bound nodes, and the refusals of bindings that cannot be reused. The
// refusals of statement texts alone (label forms, failing values) are in
// tests/statements/dm_refusals.test.
#include "dm_fixture.hpp"

namespace kelvra::testing {
namespace {

using runtime::dm::FlatEl;

TEST_F(DmTest, InsertCreatesTheWrittenShape) {
    // Stored graph: 5 nodes, 6 edges, so new ids start at 5 and 6.
    auto r = run("INSERT (a:X {v: 1 + 1, v: 3, w: 'x'})-[:R {k: true}]->(a), (b:Y&Z&Y), (b)<-[:L]-(:W), (b)~[:U]~(a)");
    // Without a MATCH part the statement runs once, so the counts below come from a single row.
    ASSERT_TRUE(r) << r.error();
    // Three nodes (a, b and the unnamed :W) and three edges (:R, :L and :U) are created.
    EXPECT_EQ(counts(*r), (Counts{3, 3, 0, 0, 0, 0, 1}));

    // The store holds nodes 0 to 4, so a, the first node written, takes id 5.
    EXPECT_EQ(labels_of(5), "X");
    EXPECT_EQ(prop(5, "v"), Value(3)) << "a later entry of the same name wins";
    EXPECT_EQ(prop(5, "w"), Value("x"));
    // Edge 6 is the :R self-loop on a, so both of its endpoints are node 5.
    EXPECT_EQ(store().src(6), 5u);
    EXPECT_EQ(store().tgt(6), 5u);
    EXPECT_TRUE(store().is_directed(6));
    EXPECT_EQ(store().edge_props(6).at("k"), Value(true));

    // A repeated label is kept once, in written order.
    EXPECT_EQ(store().node_labels(6), label_set({"Y", "Z"}));
    // (b)<-[:L]-(w): the edge runs from the new node w to b.
    EXPECT_EQ(store().src(7), 7u);
    // The nodes take ids in written order (a is 5, b is 6, the :W node is 7), so edge 7 runs 7 to
    // 6.
    EXPECT_EQ(store().tgt(7), 6u);
    // Edge 8 is the ~[:U]~ edge, stored undirected, with b (6) as its source and a (5) as its
    // target, in written order.
    EXPECT_FALSE(store().is_directed(8));
    EXPECT_EQ(store().src(8), 6u);
    EXPECT_EQ(store().tgt(8), 5u);

    // The created variables are bound in the row's assignment.
    ASSERT_EQ(r->bindings.size(), 1u);
    // Only the named variables a and b are counted here; the unnamed :W node and the edges add
    // nothing.
    EXPECT_EQ(r->bindings[0].assignment.elements().size(), 2u);
}

TEST_F(DmTest, InsertAfterMatchReusesBoundNodesPerRow) {
    // Each row reuses its bound a and creates its own :Y node. Row 1 (a = 0) makes node 5 and
    // edges 6 (0 to 5) and 7 (5 to 0). Row 2 (a = 2) makes node 6 and edges 8 and 9.
    auto r = run("MATCH (a) INSERT (a)-[e:R]->(b:Y), (b)-[:S]->(a)", {node_row("a", 0), node_row("a", 2)});
    ASSERT_TRUE(r) << r.error();
    // Two rows, each adding one node and two edges, give 2 nodes and 4 edges.
    EXPECT_EQ(counts(*r), (Counts{2, 4, 0, 0, 0, 0, 2}));
    EXPECT_EQ(store().outgoing_edges(0), ids({0, 4, 6}));
    EXPECT_EQ(store().incoming_edges(0), ids({7}));
    EXPECT_EQ(store().src(8), 2u);

    // With no binding rows nothing runs, so every counter, including the row count, stays zero.
    auto none = run("MATCH (a) INSERT (a)-[:R]->(:Y)", {});
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(counts(*none), Counts{});
}

// Scripted rows bind a and e; the statements may not reuse them so.
TEST_F(DmTest, InsertRefusalsLeaveNoChange) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Binding e to an edge is what makes (e) in a node position fail as "not a node reference".
    const Row a_and_e = {{"a", PathValue::node(0)}, {"e", PathValue::directed_edge(0)}};
    const Case cases[] = {
        {"MATCH (a) INSERT (a:Z)",
         "INSERT: variable a is already bound; bound IEPs cannot carry labels or property sets (§16.5 GR10 a.iii)"},
        {"MATCH (a) INSERT (a {k: 1})",
         "INSERT: variable a is already bound; bound IEPs cannot carry labels or property sets (§16.5 GR10 a.iii)"},
        {"MATCH (a) INSERT (e)", "INSERT: variable e is not a node reference"},
        {"MATCH (a) INSERT (a)-[e:R]->(:N)",
         "INSERT: edge variable e is already bound; insert edge patterns are always defining (§16.5 GR10 a.i)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = run(c.text, {a_and_e});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.message);
        // After each refusal the store still has its 5 nodes and its 6 edges, counting directed
        // and undirected together.
        EXPECT_EQ(store().nodes().size(), 5u);
        EXPECT_EQ(store().edges_directed().size() + store().edges_undirected().size(), 6u);
    }
}

TEST_F(DmTest, InsertEdgeToDeadEndpointFails) {
    // Node 3 is deleted on the store before the statement, so the scripted row binds a node that
    // is no longer live.
    store().detach_delete_node(3);
    auto r = run("MATCH (a) INSERT (a)-[:R]->(:N)", {node_row("a", 3)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "INSERT edge: endpoint node id 3 is not in the current working graph (G1003)");
    // The :N node is created before the endpoint check. Once it is taken back, only the four nodes
    // left after removing node 3 remain.
    EXPECT_EQ(store().nodes().size(), 4u) << "the new node of the failed statement is gone";
}

// Exercises the pattern-flattening and label-conversion helpers directly, with no store involved.
TEST(InsertPattern, FlattenAndLabelForms) {
    // Parses the text and takes the first path pattern of its INSERT operation.
    auto pattern = [](std::string_view text) {
        syntax::DmStatement s = parse_dm(text);
        return std::move(std::get<syntax::DmOp::Insert>(s.op.node).patterns.front());
    };
    const syntax::PathPattern chain = pattern("INSERT (a)-[:R]->(b)<-[]-(c)~[]~(d)");
    auto flat = runtime::dm::flatten_insert_pattern(chain);
    ASSERT_TRUE(flat) << flat.error();
    std::string shape;
    // Writes "n" for each node and the edge's direction number for each edge. As asserted, ->
    // gives 0, <- gives 1 and ~ gives 2.
    for (const FlatEl& el : *flat) shape += el.is_node() ? std::string("n") : std::to_string(el.direction);
    EXPECT_EQ(shape, "n0n1n2n");

    // A lone edge element has no endpoint nodes, which flattening refuses.
    const syntax::PathPattern edge_only = syntax::PathPattern::element(syntax::PathPattern::Kind::EdgeRight, {});
    EXPECT_EQ(runtime::dm::flatten_insert_pattern(edge_only).error(), "INSERT path pattern must start and end with a node");
    // An any-direction edge -[]- cannot be created, so it is refused as an unsupported construct.
    const syntax::PathPattern any_dir = syntax::PathPattern::element(syntax::PathPattern::Kind::EdgeAnyDirection, {});
    EXPECT_EQ(runtime::dm::flatten_insert_pattern(any_dir).error(),
              "INSERT path pattern contains an unsupported construct: " + any_dir.debug_string());

    EXPECT_EQ(runtime::dm::labels_from_dtype(LabelType::empty()).error(), "INSERT: empty label set rejected");
    // The top label type is accepted and maps to the star label set.
    EXPECT_EQ(*runtime::dm::labels_from_dtype(LabelType::top()), LabelType::star());
    const LabelType with_top = LabelType::and_(LabelType::label("A"), LabelType::top());
    EXPECT_EQ(runtime::dm::labels_from_dtype(with_top).error(),
              "INSERT: label expression " + with_top.to_string() +
                  " is not allowed in element creation; use a label or labels joined by &");
    // Nested & conjunctions are flattened into one set of three labels.
    const LabelType nested = LabelType::and_(LabelType::and_(LabelType::label("A"), LabelType::label("B")),
                                             LabelType::label("C"));
    EXPECT_EQ(*runtime::dm::labels_from_dtype(nested), label_set({"A", "B", "C"}));
}

}  // namespace
}  // namespace kelvra::testing
