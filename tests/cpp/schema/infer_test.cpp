// Inference of a graph type from data: grouping and order, property types,
// edge types with their endpoint types, and the bounds that keep inferred
// types small and non-empty.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/fake_graph.hpp"
#include "typing/format.hpp"
#include "typing/infer.hpp"
#include "typing/type_json.hpp"

namespace {

using namespace kelvra;
using namespace kelvra::types;
using namespace kelvra::typing;
using model::Value;
using test::FakeGraph;
using test::Props;

std::string property_type_of(const std::vector<std::vector<Value>>& members) {
    inference::Group group;
    for (const auto& values : members) {
        Props props;
        for (const Value& v : values) props.emplace("p", v);  // an empty member lacks the property
        group.update(props);
    }
    auto types = group.property_types();
    if (types.size() != 1) return "<none>";
    return types[0].second.debug_string();
}

// Wraps the items in a list value, moving them rather than copying.
Value list(std::vector<Value> items) { return Value(model::List(std::move(items))); }

TEST(Inference, EmptyGraph) {
    Schema s = infer_simple_schema(FakeGraph{});
    EXPECT_TRUE(s.nodes->empty());
    EXPECT_TRUE(s.edges->empty());
}

// Labels {B, A} and {A, B} land in one group, written A&B, whose two x values merge into INT; {A,
// A} keeps its repeat and forms its own group A&A. Groups are listed by their label text compared
// byte by byte: the unlabeled group first, uppercase before lowercase, and the label with bytes
// above 0x7F last.
TEST(Inference, NodeGroupsBySortedLabelNames) {
    FakeGraph g;
    g.add_node({"B", "A"}, {{"x", 1}});
    g.add_node({"\xC3\xA9"});
    g.add_node({"a"});
    g.add_node({"A", "B"}, {{"x", 2}});
    g.add_node({"Z"});
    g.add_node({"A", "A"});
    g.add_node({"A"});
    std::uint32_t gone = g.add_node({"Gone"});
    // A deleted node adds no group, so no Gone type appears.
    g.delete_node(gone);
    g.add_node({});
    EXPECT_EQ(format::format_schema(infer_simple_schema(g)),
              "Node types:\n"
              "    ({})\n"
              "    (:A {})\n"
              "    (:A&A {})\n"
              "    (:A&B {x INT})\n"
              "    (:Z {})\n"
              "    (:a {})\n"
              "    (:\xC3\xA9 {})\n");
}

// Each case lists the members' values for p in order. Unions grow left to right in member order,
// node and edge values read as Star, and a list's type comes from its elements. A Star or
// List(Star) that comes first absorbs what follows, but the same types in the other order form a
// union.
TEST(Inference, PropertyTypes) {
    Value null;
    // Inside a record, a null field keeps its own Null type instead of counting as absent.
    model::Record rec{{"a", Value()}, {"b", 1}};
    struct Case {
        std::vector<std::vector<Value>> members;
        const char* type;
    };
    std::vector<Case> cases = {
        {{{1}, {2}}, "Z"},
        {{{1}, {}}, "Union(Z, Null)"},
        {{{1}, {2.5}}, "Union(Z, F)"},
        {{{2.5}, {1}}, "Union(F, Z)"},
        // A member type already included adds nothing, so the union stops growing.
        {{{1}, {2.5}, {3}, {"s"}, {4.5}, {"t"}, {5}}, "Union(Union(Z, F), S)"},
        // A null property is an absent one.
        {{{null}, {1}}, "Union(Z, Null)"},
        {{{null}, {null}}, "<none>"},
        {{{null}, {}}, "<none>"},
        {{{true}, {Value::date(3)}, {Value::local_datetime(4)}}, "Union(Union(B, Date), LocalDatetime)"},
        {{{Value::node(1)}, {Value::edge(2)}, {1}}, "Star"},
        {{{1}, {Value::node(1)}}, "Union(Z, Star)"},
        {{{list({})}}, "List(Star)"},
        {{{list({1, 2})}}, "List(Z)"},
        {{{list({1, "a", 2, "b", 3})}}, "List(Union(Z, S))"},
        {{{list({null, 1})}}, "List(Z)"},
        {{{list({null})}}, "List(Null)"},
        {{{list({})}, {list({1})}}, "List(Star)"},
        {{{list({1})}, {list({})}}, "Union(List(Z), List(Star))"},
        {{{rec}}, "Record({\"a\": Null, \"b\": Z})"},
    };
    for (const Case& c : cases) EXPECT_EQ(property_type_of(c.members), c.type);
}

// Sixty-four distinct record types still yield a union, while a sixty-fifth collapses the type to
// Star; the deep and mixed values below must then survive a round trip through the JSON form.
TEST(Inference, WideUnionsAndDeepValuesStayStorable) {
    auto distinct_records = [](int n) {
        std::vector<std::vector<Value>> members;
        // Each record has its own field name, k0 to k(n-1), so every member adds a record type the
        // union does not yet hold.
        for (int i = 0; i < n; ++i) members.push_back({Value(model::Record{{"k" + std::to_string(i), 1}})});
        return members;
    };
    EXPECT_NE(property_type_of(distinct_records(64)), "Star");
    EXPECT_EQ(property_type_of(distinct_records(65)), "Star");

    // Each level is a list whose first element is the next level, followed by
    // six scalars of distinct types: seven type levels per value level, more
    // than the stored form admits over a thousand levels.
    // Built by moving, so that building stays linear.
    Value deep = 1;
    for (int i = 0; i < 1000; ++i) {
        model::List level;
        level.push_back(std::move(deep));
        for (Value v : {Value(1), Value(2.5), Value("a"), Value(true), Value::date(1), Value::local_datetime(2)})
            level.push_back(std::move(v));
        deep = Value(std::move(level));
    }
    FakeGraph g;
    std::uint32_t a = g.add_node({"A"}, {{"deep", deep}});
    for (int i = 0; i < 300; ++i) {
        std::vector<Value> mixed;
        // Node i's list holds i % 70 + 1 records with fields k0, k1 and so on, so element types
        // differ in width both within and across nodes.
        for (int j = 0; j <= i % 70; ++j) mixed.push_back(Value(model::Record{{"k" + std::to_string(j), j}}));
        // Odd i gives an integer and even i a string; i = 0 comes first, which is why S precedes Z
        // in the expected union.
        g.add_node({"A"}, {{"n", i % 2 ? Value(i) : Value(std::to_string(i))}, {"mixed", list(mixed)}});
    }
    // The self-loop carries the same deep value, so edge property types are bounded as well.
    g.add_edge(a, a, true, {"R"}, {{"deep", deep}});
    Schema s = infer_simple_schema(g);
    std::string text = to_json(s);
    // On failure, parse_schema's error message is printed with the assertion.
    auto back = parse_schema(text);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, s);
    // Every node has the label A, so there is one node type; its n gains Null because node a
    // carries only deep.
    EXPECT_EQ(PropertyType::get(s.nodes->at(0).desc().props, "n").debug_string(), "Union(Union(S, Z), Null)");
}

// The two directed KNOWS edges, one each way between persons, share one edge type, while the
// undirected KNOWS with since forms another. The labels WORKS and AT print sorted, as AT&WORKS,
// and Bob's missing age makes age INT | NULL.
TEST(Inference, EdgeTypesWithEndpointNodeTypes) {
    FakeGraph g;
    std::uint32_t ann = g.add_node({"Person"}, {{"name", "Ann"}, {"age", 30}});
    std::uint32_t bob = g.add_node({"Person"}, {{"name", "Bob"}});
    std::uint32_t acme = g.add_node({"Company"});
    g.add_edge(ann, bob, true, {"KNOWS"});
    g.add_edge(bob, ann, true, {"KNOWS"});
    g.add_edge(ann, bob, false, {"KNOWS"}, {{"since", 2001}});
    g.add_edge(ann, acme, true, {"WORKS", "AT"});
    g.add_edge(acme, acme, true, {});
    Schema s = infer_simple_schema(g);
    EXPECT_EQ(format::format_schema(s),
              "Node types:\n"
              "    company = (:Company {})\n"
              "    person = (:Person {age INT | NULL, name STRING})\n"
              "\n"
              "Edge types:\n"
              "    (company)-[{}]->(company)\n"
              "    (person)-[:AT&WORKS {}]->(company)\n"
              "    (person)~[:KNOWS {since INT}]~(person)\n"
              "    (person)-[:KNOWS {}]->(person)\n");
    ASSERT_EQ(s.edges->size(), 4u);
    // Edge type 1 is the AT&WORKS one: its endpoints equal the stored node types, person at index
    // 1 and company at index 0 of their sorted list.
    EXPECT_EQ(s.edges->at(1).left(), s.nodes->at(1));
    EXPECT_EQ(s.edges->at(1).right(), s.nodes->at(0));
}

}  // namespace
