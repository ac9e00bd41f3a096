// Validation of whole graphs and of single elements against a graph type.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../common/fake_graph.hpp"
#include "typing/infer.hpp"
#include "typing/validate.hpp"

namespace {

using namespace kelvra;
using namespace kelvra::types;
using namespace kelvra::typing;
using model::Value;
using test::FakeGraph;
using test::Props;
using SK = SimpleType::Kind;

// Builds a node type with one label and a closed property record; a case below shows that an extra
// property such as z is then refused.
VariableType node_type(const char* label, std::vector<PropertyType::Entry> props) {
    return VariableType::node({LabelType::label(label), PropertyType::closed(std::move(props))});
}

// Builds an edge type with one label, a closed empty property record and the given endpoint node
// types; directed picks the directional kind.
VariableType edge_type(bool directed, const char* label, VariableType left, VariableType right) {
    return VariableType::make_edge(
        directed ? VariableType::Kind::EdgeDirectional : VariableType::Kind::EdgeNonDirectional,
        {LabelType::label(label), PropertyType::closed()}, std::move(left), std::move(right));
}

// With no node or edge types, every element violates; samples list the nodes in id order and then
// the edges, each with its sorted labels, property types, id and kind.
TEST(Validation, EmptyGraphTypeAdmitsNothing) {
    FakeGraph g;
    std::uint32_t a = g.add_node({"A"});
    g.add_node({});
    g.add_edge(a, a, false, {"R"});
    ValidationReport r = validate_against_data(g, Schema{});
    EXPECT_EQ(r.nodes_checked, 2u);
    EXPECT_EQ(r.edges_checked, 1u);
    EXPECT_EQ(r.node_violations, 2u);
    EXPECT_EQ(r.edge_violations, 1u);
    ASSERT_EQ(r.samples.size(), 3u);
    // Node 1 has no labels and no properties, so both of its sets are empty.
    EXPECT_EQ(r.samples[1], (Violation{{}, {}, 1, Violation::kNode}));
    EXPECT_EQ(r.samples[2], (Violation{{"R"}, {}, 0, Violation::kEdge}));
}

// Only node 0, labeled A with no properties, matches: the twenty B&A nodes violate, and the schema
// has no edge types, so all three self-loops violate too.
TEST(Validation, CountsAndBoundedSamples) {
    FakeGraph g;
    std::uint32_t ok = g.add_node({"A"});
    for (int i = 0; i < 20; ++i) g.add_node({"B", "A"}, {{"y", i}, {"x", Value()}});
    for (int i = 0; i < 3; ++i) g.add_edge(ok, ok, true, {"R"});
    Schema schema = Schema::from_parts({node_type("A", {})}, {});
    ValidationReport r = validate_against_data(g, schema);
    EXPECT_EQ(r.nodes_checked, 21u);
    EXPECT_EQ(r.edges_checked, 3u);
    EXPECT_EQ(r.node_violations, 20u);
    EXPECT_EQ(r.edge_violations, 3u);
    // Nineteen samples: here only the first sixteen node violations are kept, and the three edge
    // violations follow them.
    ASSERT_EQ(r.samples.size(), 19u);
    for (std::uint32_t i = 0; i < 16; ++i) {
        // Node samples follow id order, from 1 to 16.
        EXPECT_EQ(r.samples[i].id, i + 1);
        EXPECT_EQ(r.samples[i].kind, Violation::kNode);
    }
    // Labels sorted; a null property is absent.
    EXPECT_EQ(r.samples[0], (Violation{{"A", "B"}, {{"y", SimpleType(SK::Z)}}, 1, Violation::kNode}));
    // Edge samples take ids 0, 1 and 2, in insertion order.
    for (std::uint32_t i = 16; i < 19; ++i) EXPECT_EQ(r.samples[i], (Violation{{"R"}, {}, i - 16, Violation::kEdge}));
}

// Validates single nodes, given as labels and properties, against one node type A with a required
// integer x and a nullable integer y.
TEST(Validation, SingleNodeChecksAndMessages) {
    const SimpleType optional_int = SimpleType::union_(SimpleType(SK::Z), SimpleType(SK::Null));
    Schema schema = Schema::from_parts({node_type("A", {{"x", SimpleType(SK::Z)}, {"y", optional_int}})}, {});
    struct Case {
        LabelType labels;
        Props props;
        std::optional<std::string> braces;  // what the message shows between its braces; none when admitted
    };
    // The refusals cover a missing x, a y of the wrong type, an extra z outside the closed record,
    // and an extra label B; the message lists the labels sorted and joined by commas.
    std::vector<Case> cases = {
        // y is nullable: absent, null or an integer.
        {LabelType::label("A"), {{"x", 1}}, std::nullopt},
        {LabelType::label("A"), {{"x", 1}, {"y", Value()}}, std::nullopt},
        {LabelType::label("A"), {{"x", 1}, {"y", 2}}, std::nullopt},
        // x is not: a null x is an absent one.
        {LabelType::label("A"), {{"x", Value()}}, "A"},
        {LabelType::label("A"), {}, "A"},
        {LabelType::label("A"), {{"x", 1}, {"y", "s"}}, "A"},
        {LabelType::label("A"), {{"x", 1}, {"z", 2}}, "A"},
        {LabelType::from_list(std::vector<std::string>{"B", "A"}), {{"x", 1}}, "A,B"},
        // No labels: Star, which every label expression admits, so only the record decides.
        {LabelType::star(), {{"x", 1}}, std::nullopt},
        {LabelType::star(), {}, ""},
    };
    for (const Case& c : cases) {
        auto result = validate_node_against_schema(c.labels, c.props, schema);
        if (!c.braces) {
            EXPECT_TRUE(result.has_value()) << c.labels.debug_string();
            continue;
        }
        ASSERT_FALSE(result.has_value()) << c.labels.debug_string();
        // The message puts the labels between braces, with nothing between them for a node without
        // labels.
        EXPECT_EQ(result.error(), "G2000 graph type violation: inserted node with labels {" + *c.braces +
                                      "} does not match any node type in the active GRAPH TYPE");
    }
}

// The schema has an undirected U type and a directed D type, both from A to B.
TEST(Validation, EdgesMatchDirectionAndEndpoints) {
    VariableType a = node_type("A", {});
    VariableType b = node_type("B", {});
    Schema schema = Schema::from_parts({a, b}, {edge_type(false, "U", a, b), edge_type(true, "D", a, b)});
    FakeGraph g;
    std::uint32_t na = g.add_node({"A"});
    std::uint32_t nb = g.add_node({"B"});
    std::uint32_t u_forward = g.add_edge(na, nb, false, {"U"});
    std::uint32_t u_backward = g.add_edge(nb, na, false, {"U"});
    std::uint32_t d_forward = g.add_edge(na, nb, true, {"D"});
    std::uint32_t d_backward = g.add_edge(nb, na, true, {"D"});
    std::uint32_t d_undirected = g.add_edge(na, nb, false, {"D"});
    EXPECT_TRUE(validate_edge_against_schema(g, u_forward, schema).has_value());
    // An undirected U edge stored from B to A still matches the A to B type.
    EXPECT_TRUE(validate_edge_against_schema(g, u_backward, schema).has_value());
    EXPECT_TRUE(validate_edge_against_schema(g, d_forward, schema).has_value());
    // A directed D edge from B to A has the wrong orientation, and the refusal names its label.
    EXPECT_EQ(validate_edge_against_schema(g, d_backward, schema).error(),
              "G2000 graph type violation: inserted edge with labels {D} does not match any edge type in the "
              "active GRAPH TYPE");
    // An undirected D edge matches no type, since the only D type is directional.
    EXPECT_FALSE(validate_edge_against_schema(g, d_undirected, schema).has_value());
    ValidationReport r = validate_against_data(g, schema);
    // The two refused D edges are the only violations; every node matches its type.
    EXPECT_EQ(r.edge_violations, 2u);
    // Directed edges are checked before undirected ones.
    ASSERT_EQ(r.samples.size(), 2u);
    EXPECT_EQ(r.samples[0].id, d_backward);
    EXPECT_EQ(r.samples[1].id, d_undirected);
}

// Type A has a nullable a and type B a required b; each edge type carries a nullable w and goes
// from A to B, so an edge is checked together with its endpoints' properties.
TEST(Validation, AbsentNullablePropertiesOfEdgesAndEndpoints) {
    const SimpleType optional_int = SimpleType::union_(SimpleType(SK::Z), SimpleType(SK::Null));
    VariableType a = node_type("A", {{"a", optional_int}});
    VariableType b = node_type("B", {{"b", SimpleType(SK::Z)}});
    auto edges = [&](bool directed) {
        return VariableType::make_edge(
            directed ? VariableType::Kind::EdgeDirectional : VariableType::Kind::EdgeNonDirectional,
            {LabelType::label(directed ? "D" : "U"), PropertyType::closed({{"w", optional_int}})}, a, b);
    };
    Schema schema = Schema::from_parts({a, b}, {edges(false), edges(true)});
    FakeGraph g;
    std::uint32_t bare_a = g.add_node({"A"});
    std::uint32_t full_a = g.add_node({"A"}, {{"a", 1}});
    std::uint32_t nb = g.add_node({"B"}, {{"b", 2}});
    std::uint32_t bare_b = g.add_node({"B"});
    struct Case {
        std::uint32_t edge;
        bool admitted;
    };
    // Each edge is created while the list is built, so its id is known to its case.
    const std::vector<Case> cases = {
        {g.add_edge(bare_a, nb, true, {"D"}), true},
        {g.add_edge(full_a, nb, true, {"D"}, {{"w", 3}}), true},
        // An undirected edge stored from B to A is completed against the
        // type's endpoints in the other orientation.
        {g.add_edge(nb, bare_a, false, {"U"}), true},
        {g.add_edge(nb, full_a, false, {"U"}, {{"w", Value()}}), true},
        // A directed edge has one orientation; b is not nullable; w must be an integer.
        {g.add_edge(nb, bare_a, true, {"D"}), false},
        {g.add_edge(bare_a, bare_b, true, {"D"}), false},
        {g.add_edge(bare_a, nb, true, {"D"}, {{"w", "s"}}), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(validate_edge_against_schema(g, c.edge, schema).has_value(), c.admitted) << c.edge;
    }
    ValidationReport r = validate_against_data(g, schema);
    EXPECT_EQ(r.node_violations, 1u);  // bare_b
    // The three refused cases account for every edge violation.
    EXPECT_EQ(r.edge_violations, 3u);
}

TEST(Validation, AgainstInferredTypeAndAfterNodeChange) {
    FakeGraph g;
    std::uint32_t ann = g.add_node({"Person"}, {{"name", "Ann"}, {"age", 30}});
    std::uint32_t bob = g.add_node({"Person"}, {{"name", "Bob"}});
    std::uint32_t eve = g.add_node({"Person"}, {{"name", "Eve"}, {"age", 41}});
    std::uint32_t to_bob = g.add_edge(ann, bob, true, {"KNOWS"});
    std::uint32_t to_eve = g.add_edge(ann, eve, true, {"KNOWS"});
    Schema inferred = infer_simple_schema(g);
    // Bob lacks the age the others have, which the inferred type lists as
    // nullable: his absent age reads as null, so the data conforms.
    ValidationReport r = validate_against_data(g, inferred);
    EXPECT_EQ(r.node_violations, 0u);
    EXPECT_EQ(r.edge_violations, 0u);
    EXPECT_TRUE(r.samples.empty());
    // A property the type does not list is a violation, of Bob and of the
    // edge that reaches him.
    g.set_node_prop(bob, "nick", "B");
    r = validate_against_data(g, inferred);
    EXPECT_EQ(r.node_violations, 1u);
    EXPECT_EQ(r.edge_violations, 1u);
    ASSERT_EQ(r.samples.size(), 2u);
    // The node sample comes before the edge sample, as in the other reports.
    EXPECT_EQ(r.samples[0].id, bob);
    EXPECT_EQ(r.samples[1].id, to_bob);
    // The edge to Eve has unchanged endpoints and still matches.
    EXPECT_TRUE(validate_edge_against_schema(g, to_eve, inferred).has_value());
    // Changing an endpoint changes the edge's instance type.
    g.set_node_prop(eve, "age", "old");
    // Eve's string age no longer fits INT | NULL, so the edge that reaches her is refused too.
    EXPECT_FALSE(validate_edge_against_schema(g, to_eve, inferred).has_value());
}

}  // namespace
