/*
 * Exercises VariableType, the graph-level type covering nodes and edges with descriptors, groups
 * with a count, unions, scalars and the Null, Path and Zero variants, together with Schema, which
 * lists node and edge types. The helpers build labelled nodes with open properties, and directed
 * or undirected edges with an any descriptor unless one is given. The tests check text forms,
 * subtyping, collapsing join, meet, emptiness, attribute lookup and refinement against a schema.
 * Several expected values are computed by calling meet on schema entries. Those tests pin down
 * which schema types refine keeps and in what order, not what meet itself produces.
 */
#include "types/variable_type.hpp"

#include <gtest/gtest.h>

namespace {

using namespace kelvra::types;
using VK = VariableType::Kind;
using SK = SimpleType::Kind;

// Builds a descriptor with one label. Properties default to open with no fields, which prints as
// {*}.
DescriptorType desc(std::string label, PropertyType props = PropertyType::open()) {
    return DescriptorType{LabelType::label(std::move(label)), std::move(props)};
}
// The node carries the given label and open properties.
VariableType N(std::string label) { return VariableType::node(desc(std::move(label))); }
// The edge kind is passed explicitly. The descriptor defaults to any, which prints as [*] between
// the endpoints.
VariableType directed(VariableType l, VariableType r, DescriptorType d = DescriptorType::any()) {
    return VariableType::make_edge(VK::EdgeDirectional, std::move(d), std::move(l), std::move(r));
}
VariableType undirected(VariableType l, VariableType r, DescriptorType d = DescriptorType::any()) {
    return VariableType::make_edge(VK::EdgeNonDirectional, std::move(d), std::move(l), std::move(r));
}
// Builds the union with no collapsing; join below is the form that collapses.
VariableType U(VariableType a, VariableType b) { return VariableType::make_union(std::move(a), std::move(b)); }
VariableType scalar(SK k) { return VariableType::scalar(SimpleType(k)); }

// A group count prints as [n..] only when it is nonzero, and unions flatten with " + " however
// they are nested. The Null variant prints as "Null" and the scalar Null as "null", which keeps
// the two apart in text.
TEST(VariableType, TextForms) {
    struct Case {
        VariableType type;
        const char* text;
    } cases[] = {
        {VariableType::any_node(), "\xE2\xB8\xA8*\xE2\xB8\xA9"},
        {N("Person"), "\xE2\xB8\xA8Person {*}\xE2\xB8\xA9"},
        {VariableType::node(DescriptorType{LabelType::star(), PropertyType::closed()}), "\xE2\xB8\xA8* {}\xE2\xB8\xA9"},
        {VariableType::edge_directional(DescriptorType::any()), "\xE2\xB8\xA8*\xE2\xB8\xA9-[*]->\xE2\xB8\xA8*\xE2\xB8\xA9"},
        {undirected(N("A"), N("B"), desc("K")),
         "\xE2\xB8\xA8" "A {*}\xE2\xB8\xA9-[K {*}]-\xE2\xB8\xA8" "B {*}\xE2\xB8\xA9"},
        {VariableType::group(VariableType::any_node(), 1), "group<\xE2\xB8\xA8*\xE2\xB8\xA9>[1..]"},
        {VariableType::group(scalar(SK::Z), 0), "group<int>"},
        {VariableType::group(scalar(SK::Z), 18446744073709551615u), "group<int>[18446744073709551615..]"},
        {U(U(N("A"), N("B")), VariableType::null()), "\xE2\xB8\xA8" "A {*}\xE2\xB8\xA9 + \xE2\xB8\xA8" "B {*}\xE2\xB8\xA9 + Null"},
        {U(VariableType::path(), U(scalar(SK::Null), VariableType::zero())), "path + null + \xE2\x8A\xA5"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.type.to_string(), c.text);
    // The any descriptor's debug form shows a Star label and open properties with an empty field
    // map.
    EXPECT_EQ(DescriptorType::any().debug_string(), "DescriptorType { label: Star, props: Open({}) }");
}

// U(A, Zero) fits Zero through its Zero branch. Undirected edges also match with their ends
// swapped, but directed edges match only in order, and a directed edge never fits an undirected
// one. group(A, 2) fits group(A, 1) but not the reverse, so the larger count is the subtype.
TEST(VariableType, IsSubtype) {
    VariableType A = N("A"), B = N("B");
    VariableType g = VariableType::group(A, 2), g1 = VariableType::group(A, 1);
    struct Case {
        VariableType p, q;
        bool expected;
    } cases[] = {
        {VariableType::zero(), VariableType::zero(), true},
        {VariableType::zero(), A, true},
        {A, VariableType::zero(), false},
        {U(A, VariableType::zero()), VariableType::zero(), true},
        {U(A, B), A, true},
        {A, U(B, A), true},
        {A, B, false},
        {undirected(A, B), undirected(B, A), true},
        {directed(A, B), directed(B, A), false},
        {directed(A, B), undirected(A, B), false},
        {directed(A, B), directed(A, B), true},
        {directed(A, B), directed(VariableType::any_node(), VariableType::any_node()), true},
        {directed(A, VariableType::null()), directed(A, VariableType::null()), false},  // endpoints must be nodes
        {g, g1, true},
        {g1, g, false},
        {VariableType::null(), VariableType::null(), true},
        {VariableType::null(), scalar(SK::Null), false},
        {VariableType::path(), VariableType::path(), true},
        {scalar(SK::Z), scalar(SK::Star), true},
        {A, VariableType::node(desc("A", PropertyType::closed())), true},  // open {*} fits every record
    };
    for (const Case& c : cases)
        EXPECT_EQ(VariableType::is_subtype(c.p, c.q), c.expected) << c.p.to_string() << " <: " << c.q.to_string();
}

// join drops a Zero operand and returns a single copy of two equal operands; anything else becomes
// a union in argument order. So join(A, B) and join(B, A) print differently, and U(A, B) joined
// with A keeps a third branch, because equality compares whole values.
TEST(VariableType, JoinCollapsesOnlyWholeEqualOperands) {
    VariableType A = N("A"), B = N("B");
    EXPECT_EQ(VariableType::join(VariableType::zero(), A), A);
    EXPECT_EQ(VariableType::join(A, VariableType::zero()), A);
    EXPECT_EQ(VariableType::join(A, A), A);
    EXPECT_EQ(VariableType::join(A, B).to_string(), "\xE2\xB8\xA8" "A {*}\xE2\xB8\xA9 + \xE2\xB8\xA8" "B {*}\xE2\xB8\xA9");
    EXPECT_EQ(VariableType::join(B, A).to_string(), "\xE2\xB8\xA8" "B {*}\xE2\xB8\xA9 + \xE2\xB8\xA8" "A {*}\xE2\xB8\xA9");
    EXPECT_EQ(VariableType::join(U(A, B), A), U(U(A, B), A));
    // The group count takes part in equality.
    EXPECT_NE(VariableType::group(A, 1), VariableType::group(A, 2));
}

// Null met with Null, and Path met with Path, return themselves. Null with a scalar, Zero with
// anything, a node with an edge, and a directed edge with an undirected one all give Zero. Two
// labelled nodes combine their labels with And in argument order, printing as "(A & B)".
TEST(VariableType, Meet) {
    VariableType A = N("A"), B = N("B"), any = VariableType::any_node();
    EXPECT_EQ(VariableType::meet(VariableType::null(), VariableType::null()), VariableType::null());
    EXPECT_EQ(VariableType::meet(VariableType::null(), scalar(SK::S)), VariableType::zero());
    EXPECT_EQ(VariableType::meet(scalar(SK::S), VariableType::null()), VariableType::zero());
    EXPECT_EQ(VariableType::meet(VariableType::path(), VariableType::path()), VariableType::path());
    EXPECT_EQ(VariableType::meet(VariableType::zero(), A), VariableType::zero());
    EXPECT_EQ(VariableType::meet(A, directed(A, B)), VariableType::zero());
    EXPECT_EQ(VariableType::meet(directed(A, B), undirected(A, B)), VariableType::zero());
    EXPECT_EQ(VariableType::meet(scalar(SK::Star), scalar(SK::F)), scalar(SK::F));
    EXPECT_EQ(VariableType::meet(A, B).to_string(), "\xE2\xB8\xA8(A & B) {*}\xE2\xB8\xA9");

    // Groups: element met, the larger count kept.
    VariableType gm = VariableType::meet(VariableType::group(A, 1), VariableType::group(any, 3));
    // Counts 1 and 3 meet to 3.
    EXPECT_EQ(gm.count(), 3u);
    EXPECT_EQ(gm.element().to_string(), "\xE2\xB8\xA8(A & *) {*}\xE2\xB8\xA9");

    // A union on the right: its branch is the first operand of each meet.
    EXPECT_EQ(VariableType::meet(A, U(B, any)).to_string(),
              "\xE2\xB8\xA8(B & A) {*}\xE2\xB8\xA9 + \xE2\xB8\xA8(* & A) {*}\xE2\xB8\xA9");
    // With the union on the left, its branch already leads, so both argument orders print the same
    // text.
    EXPECT_EQ(VariableType::meet(U(B, any), A).to_string(),
              "\xE2\xB8\xA8(B & A) {*}\xE2\xB8\xA9 + \xE2\xB8\xA8(* & A) {*}\xE2\xB8\xA9");

    // Directed edges: every part met, a side first.
    VariableType de = VariableType::meet(directed(A, any, desc("K")), directed(any, B));
    EXPECT_EQ(de.to_string(),
              "\xE2\xB8\xA8(A & *) {*}\xE2\xB8\xA9-[(K & *) {*}]->\xE2\xB8\xA8(* & B) {*}\xE2\xB8\xA9");
    // The right endpoints Null and B cannot meet, so the whole edge meets to Zero rather than to
    // an edge with an empty end.
    EXPECT_EQ(VariableType::meet(directed(A, VariableType::null()), directed(A, B)), VariableType::zero());

    // Undirected edges: equal orientations collapse, else a union of both.
    VariableType same = VariableType::meet(undirected(any, any), undirected(any, any));
    EXPECT_TRUE(same.is(VK::EdgeNonDirectional));
    // The straight alignment comes first: A with Star, and B with B, which prints as plain B
    // because equal labels meet to one. The second alignment pairs A with B and B with Star.
    VariableType both = VariableType::meet(undirected(A, B), undirected(any, B));
    ASSERT_TRUE(both.is(VK::Union));
    EXPECT_EQ(both.first().to_string(), "\xE2\xB8\xA8(A & *) {*}\xE2\xB8\xA9-[*]-\xE2\xB8\xA8" "B {*}\xE2\xB8\xA9");
    EXPECT_EQ(both.second().to_string(), "\xE2\xB8\xA8(A & B) {*}\xE2\xB8\xA9-[*]-\xE2\xB8\xA8(B & *) {*}\xE2\xB8\xA9");
    // Path as an endpoint fails in both alignments, so no union is built and the result is Zero.
    EXPECT_EQ(VariableType::meet(undirected(A, VariableType::path()), undirected(A, B)), VariableType::zero());
}

// Zero properties make a node empty, and also any edge that uses such a node. A group of Zero is
// empty at count 1 but not at count 0. A union is not empty while one branch is not.
TEST(VariableType, EmptinessAndAttributes) {
    VariableType zero_props = VariableType::node(DescriptorType{LabelType::label("A"), PropertyType::zero()});
    VariableType contradictory =
        VariableType::node(DescriptorType{LabelType::and_(LabelType::label("A"), LabelType::neg(LabelType::label("A"))),
                                          PropertyType::open()});
    EXPECT_TRUE(VariableType::is_empty(zero_props));
    EXPECT_FALSE(VariableType::is_empty(contradictory));  // labels are not consulted
    EXPECT_FALSE(VariableType::is_empty(VariableType::group(VariableType::zero(), 0)));
    EXPECT_TRUE(VariableType::is_empty(VariableType::group(VariableType::zero(), 1)));
    EXPECT_TRUE(VariableType::is_empty(directed(N("A"), zero_props)));
    EXPECT_FALSE(VariableType::is_empty(U(VariableType::zero(), VariableType::null())));
    EXPECT_TRUE(VariableType::is_empty(scalar(SK::Zero)));
    EXPECT_FALSE(VariableType::is_empty(VariableType::path()));

    // get_attribute returns a SimpleType. Path gives Zero and Null gives Null. A group wraps the
    // element's result in a simple group, and a union combines the results of its branches.
    VariableType person = VariableType::node(desc("P", PropertyType::closed({{"age", SimpleType(SK::Z)}})));
    EXPECT_EQ(VariableType::get_attribute(VariableType::path(), "age"), SimpleType(SK::Zero));
    EXPECT_EQ(VariableType::get_attribute(VariableType::null(), "age"), SimpleType(SK::Null));
    EXPECT_EQ(VariableType::get_attribute(VariableType::group(person, 1), "age").to_string(), "group<int>");
    // The open node A has no age field and gives Star, so the combined result prints as "int | *".
    EXPECT_EQ(VariableType::get_attribute(U(person, N("A")), "age").to_string(), "int | *");
    // A closed record without the name gives Null; the two equal branch results collapse to a
    // single Null.
    EXPECT_EQ(VariableType::get_attribute(U(person, person), "name"), SimpleType(SK::Null));
    // The edge lookup gives Star, which the closed endpoints could not produce, so the answer
    // comes from the edge's own open descriptor.
    EXPECT_EQ(VariableType::get_attribute(directed(person, person, desc("K")), "w"), SimpleType(SK::Star));
}

// m3 has Zero properties and is never kept. Expected values use meet(schema type, pattern) with
// the schema type first, so the operand order inside each label conjunction is part of what is
// checked.
TEST(VariableType, RefineFollowsSchemaOrder) {
    VariableType m1 = N("A"), m2 = N("B"), m3 = VariableType::node(desc("C", PropertyType::zero()));
    VariableType m4 = N("D");
    Schema s = Schema::from_parts({m1, m2, m3, m4}, {directed(m1, m2), undirected(m1, m2)});

    // The any-node pattern: every non-empty schema node type, left-nested.
    VariableType any = VariableType::any_node();
    VariableType r = VariableType::refine(s, any);
    auto met = [&](const VariableType& m) { return VariableType::meet(m, any); };
    EXPECT_EQ(r, U(U(met(m1), met(m2)), met(m4)));
    // refine_to_nodes returns the same surviving node types as a vector, in schema order, instead
    // of a left-nested union.
    std::vector<VariableType> nodes = VariableType::refine_to_nodes(s, any);
    EXPECT_EQ(nodes, (std::vector<VariableType>{met(m1), met(m2), met(m4)}));

    // A pattern node type keeps only schema types included in it.
    EXPECT_EQ(VariableType::refine(s, m2), VariableType::meet(m2, m2));
    // An empty schema gives Zero from refine and an empty vector from refine_to_nodes.
    EXPECT_EQ(VariableType::refine(Schema::from_parts({}, {}), any), VariableType::zero());
    EXPECT_TRUE(VariableType::refine_to_nodes(Schema::from_parts({}, {}), any).empty());

    // Directed and undirected edges never cross.
    VariableType rd = VariableType::refine(s, VariableType::edge_directional(DescriptorType::any()));
    // Only one directed schema edge survives, so the result is that single edge rather than a
    // union.
    EXPECT_TRUE(rd.is(VK::EdgeDirectional));
    VariableType ru = VariableType::refine(s, VariableType::edge_non_directional(DescriptorType::any()));
    EXPECT_TRUE(ru.is(VK::EdgeNonDirectional));

    // Union, group and the other variants.
    EXPECT_EQ(VariableType::refine(s, VariableType::group(m4, 2)), VariableType::group(VariableType::meet(m4, m4), 2));
    EXPECT_EQ(VariableType::refine(s, U(m4, VariableType::null())), U(VariableType::meet(m4, m4), VariableType::null()));
    EXPECT_EQ(VariableType::refine(s, scalar(SK::Z)), scalar(SK::Z));
    EXPECT_TRUE(VariableType::refine_to_nodes(s, scalar(SK::Z)).empty());
}

// The star schema holds one any node and one edge of each direction, all with any descriptors. The
// lists are held through handles: a copy shares them, and schema equality compares contents, so a
// fresh star() still equals the copy.
TEST(VariableType, StarSchema) {
    Schema s = Schema::star();
    ASSERT_EQ(s.nodes->size(), 1u);
    ASSERT_EQ(s.edges->size(), 2u);
    EXPECT_EQ((*s.nodes)[0].to_string(), "\xE2\xB8\xA8*\xE2\xB8\xA9");
    EXPECT_EQ((*s.edges)[0].to_string(), "\xE2\xB8\xA8*\xE2\xB8\xA9-[*]->\xE2\xB8\xA8*\xE2\xB8\xA9");
    EXPECT_EQ((*s.edges)[1].to_string(), "\xE2\xB8\xA8*\xE2\xB8\xA9-[*]-\xE2\xB8\xA8*\xE2\xB8\xA9");
    Schema copy = s;
    EXPECT_EQ(copy.nodes, s.nodes);  // copies share the lists
    EXPECT_EQ(copy, Schema::star());
}

}  // namespace
