// The user-facing listing of graph types: layout, node-type names and the
// formatters of each type structure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "typing/format.hpp"

namespace {

using namespace kelvra::types;
using namespace kelvra::typing;
using namespace kelvra::typing::format;
using SK = SimpleType::Kind;

// These shorthands keep each expected case below on one line.
SimpleType st(SK k) { return SimpleType(k); }
SimpleType uni(SimpleType a, SimpleType b) { return SimpleType::make_union(std::move(a), std::move(b)); }
LabelType lab(const char* name) { return LabelType::label(name); }

// Builds a Node variable from a label and a property record.
VariableType node(LabelType label, PropertyType props) {
    return VariableType::node({std::move(label), std::move(props)});
}
// Edges get a closed empty record, which is why every edge prints "{}" after its label. directed
// defaults to true, which prints "->" rather than "~...~".
VariableType edge(const char* label, VariableType left, VariableType right, bool directed = true) {
    return VariableType::make_edge(
        directed ? VariableType::Kind::EdgeDirectional : VariableType::Kind::EdgeNonDirectional,
        {lab(label), PropertyType::closed()}, std::move(left), std::move(right));
}

TEST(SchemaFormat, EmptySchemaAndNodeTypesWithoutEdges) {
    // An empty schema prints a single placeholder line instead of empty sections.
    EXPECT_EQ(format_schema(Schema{}), "(empty schema)\n");
    Schema s = Schema::from_parts(
        {node(lab("Person"), PropertyType::closed({{"name", st(SK::S)}})),
         node(LabelType::star(), PropertyType::open())},
        {});
    // With no edge types the node types get no names, so each prints as a bare descriptor; the
    // Star label with an open record prints as "()".
    EXPECT_EQ(format_schema(s), "Node types:\n    (:Person {name STRING})\n    ()\n");
}

TEST(SchemaFormat, InferredPersonKnowsSchema) {
    VariableType person = node(lab("Person"), PropertyType::closed({{"name", st(SK::S)},
                                                                     {"age", uni(st(SK::Z), st(SK::Null))}}));
    Schema s = Schema::from_parts({person}, {edge("KNOWS", person, person)});
    // Fields print sorted by key, so age comes before name even though it is listed second. Both
    // edge endpoints use the name derived from the Person label.
    EXPECT_EQ(format_schema(s),
              "Node types:\n"
              "    person = (:Person {age INT | NULL, name STRING})\n"
              "\n"
              "Edge types:\n"
              "    (person)-[:KNOWS {}]->(person)\n");
}

TEST(SchemaFormat, NodeTypeNamesAndEndpoints) {
    VariableType a = node(lab("Person"), PropertyType::closed());
    VariableType b = node(lab("Person"), PropertyType::closed({{"x", st(SK::Z)}}));
    VariableType any = node(LabelType::star(), PropertyType::closed());
    VariableType not_a = node(LabelType::neg(lab("A")), PropertyType::open());
    VariableType unknown = node(lab("Other"), PropertyType::open());
    // Positions count every entry, the non-Node one at 2 included; the
    // repeated descriptor at 5 shares the first name.
    Schema s = Schema::from_parts({a, VariableType::null(), any, b, a, not_a},
                                  {edge("R", a, b), edge("S", any, unknown, false),
                                   edge("T", not_a, VariableType::null())});
    // There are four names, for a, any, b and not_a; the Null entry gets none, and the second a
    // reuses "person".
    NodeTypeNames names = NodeTypeNames::of(s);
    EXPECT_EQ(names.size(), 4u);
    EXPECT_EQ(names.get(a.desc()), "person");
    // b has the same label as a but a different record, so it gets a numeric suffix instead of a
    // second "person".
    EXPECT_EQ(names.get(b.desc()), "person_2");
    // Star, negated or disjunctive labels give no name (see NamesFromLabels), so the fallback is
    // "t" plus the entry's position counted from 1: any sits at 3 and not_a at 6.
    EXPECT_EQ(names.get(any.desc()), "t3");
    EXPECT_EQ(names.get(not_a.desc()), "t6");
    // unknown appears only as an edge endpoint, not among the node types, so it is unnamed and
    // prints in full in the S edge.
    EXPECT_EQ(names.get(unknown.desc()), std::nullopt);
    EXPECT_EQ(format_schema(s),
              "Node types:\n"
              "    person = (:Person {})\n"
              "    Null\n"
              "    t3 = ({})\n"
              "    person_2 = (:Person {x INT})\n"
              "    person = (:Person {})\n"
              "    t6 = (:!A)\n"
              "\n"
              "Edge types:\n"
              "    (person)-[:R {}]->(person_2)\n"
              "    (t3)~[:S {}]~(:Other)\n"
              "    (t6)-[:T {}]->(Null)\n");
    EXPECT_EQ(format_endpoint_with(a, &names), "(person)");
    // Passing nullptr for the names prints the full descriptor, as outside a schema listing.
    EXPECT_EQ(format_endpoint_with(a, nullptr), "(:Person {})");
    // A union endpoint prints in full even when its parts have names.
    EXPECT_EQ(format_endpoint_with(VariableType::make_union(a, any), &names), "(((:Person {})) | (({})))");
    // Names appear only for endpoints of a top-level edge; nested ones print in full.
    EXPECT_EQ(format_variable_with(VariableType::group(edge("R", a, a), 1), &names),
              "group<(:Person {})-[:R {}]->(:Person {})>");
}

TEST(SchemaFormat, EdgeTypesWithoutNodeTypesHaveNoNames) {
    VariableType a = node(lab("A"), PropertyType::open());
    VariableType b = node(lab("B"), PropertyType::open());
    Schema s = Schema::from_parts({}, {edge("R", a, b)});
    // Without node types nothing is named, so endpoints print as descriptors; an open record adds
    // nothing after the label.
    EXPECT_EQ(format_schema(s), "Edge types:\n    (:A)-[:R {}]->(:B)\n");
}

TEST(SchemaFormat, NamesFromLabels) {
    struct Case {
        LabelType label;
        std::optional<std::string> name;
    };
    std::vector<Case> cases = {
        {LabelType::and_(lab("Big Company"), lab("Person")), "big_company_person"},
        {lab("Stra\xC3\x9F" "e-1"), "stra\xC3\x9F" "e_1"},       // ß is kept, '-' becomes '_'
        {lab("\xC4\xB0stanbul"), "i\xCC\x87stanbul"},             // U+0130 lowers to "i" U+0307
        {lab("\xCE\xA3\xCE\xA3"), "\xCF\x83\xCF\x83"},            // per code point: no final sigma
        {lab("x\xD9\xA3!"), "x\xD9\xA3_"},                       // Arabic-Indic digit three is alphanumeric
        {LabelType::and_(lab("A"), LabelType::and_(lab("B"), lab("C"))), "a_b_c"},
        {LabelType::or_(lab("A"), lab("B")), std::nullopt},
        {LabelType::star(), std::nullopt},
        {LabelType::neg(lab("A")), std::nullopt},
    };
    // Labels are lowercased per code point, and conjunctions join their parts with "_" in
    // left-to-right order. Any other non-alphanumeric character becomes "_". Disjunction, Star and
    // negation yield no name.
    for (const Case& c : cases) EXPECT_EQ(name_from_labels(c.label), c.name) << c.label.debug_string();
}

TEST(SchemaFormat, SimpleTypes) {
    struct Case {
        SimpleType type;
        const char* text;
    };
    std::vector<Case> cases = {
        {st(SK::Z), "INT"},
        {st(SK::F), "FLOAT"},
        {st(SK::B), "BOOL"},
        {st(SK::S), "STRING"},
        {st(SK::Star), "ANY"},
        {st(SK::Null), "NULL"},
        {st(SK::Zero), "⊥"},
        {st(SK::Node), "NODE"},
        {st(SK::Edge), "EDGE"},
        {st(SK::Path), "PATH"},
        {st(SK::Date), "DATE"},
        {st(SK::LocalDatetime), "LOCAL DATETIME"},
        {uni(uni(st(SK::Z), st(SK::F)), st(SK::S)), "(INT | FLOAT) | STRING"},
        {uni(st(SK::S), uni(st(SK::Z), st(SK::F))), "STRING | (INT | FLOAT)"},
        {SimpleType::list(uni(st(SK::Z), st(SK::S))), "LIST<INT | STRING>"},
        {SimpleType::group(st(SK::Z)), "group<INT>"},
        {SimpleType::record({{"b", SimpleType::list(st(SK::Star))}, {"a b", st(SK::Z)}}), "{a b INT, b LIST<ANY>}"},
        {SimpleType::record({}), "{}"},
    };
    // A nested union is parenthesized on either side, but a union inside LIST<...> is not. Record
    // fields print sorted by key with keys unquoted, so "a b" precedes "b".
    for (const Case& c : cases) EXPECT_EQ(format_simple_type(c.type), c.text) << c.type.debug_string();
}

TEST(SchemaFormat, Labels) {
    struct Case {
        LabelType label;
        const char* text;
    };
    std::vector<Case> cases = {
        {lab("My \"odd\" label"), "My \"odd\" label"},  // names are written unchanged
        {LabelType::and_(lab("A"), LabelType::and_(lab("B"), lab("C"))), "A&(B&C)"},
        {LabelType::or_(LabelType::and_(lab("A"), lab("B")), lab("C")), "(A&B)|C"},
        {LabelType::neg(lab("A")), "!A"},
        {LabelType::neg(LabelType::or_(lab("A"), lab("B"))), "!(A|B)"},
        {LabelType::neg(LabelType::neg(lab("A"))), "!!A"},
        {LabelType::empty(), "ε"},
        {LabelType::star(), ""},
        {LabelType::top(), ""},
    };
    // Nested conjunctions and disjunctions are parenthesized, and negation adds parentheses only
    // around a compound label. Star and Top both print as nothing.
    for (const Case& c : cases) EXPECT_EQ(format_label(c.label), c.text) << c.label.debug_string();
}

TEST(SchemaFormat, RecordsAndDescriptors) {
    PropertyType fields = PropertyType::closed({{"b", st(SK::S)}, {"a", st(SK::Z)}});
    // An open record with no fields prints nothing, while an open record with fields ends in ",
    // *".
    EXPECT_EQ(format_property_record(PropertyType::open()), "");
    EXPECT_EQ(format_property_record(PropertyType::open({{"age", st(SK::Z)}})), "{age INT, *}");
    EXPECT_EQ(format_property_record(PropertyType::closed()), "{}");
    EXPECT_EQ(format_property_record(fields), "{a INT, b STRING}");
    EXPECT_EQ(format_property_record(PropertyType::zero()), "⊥");
    // format_field_map writes the same sorted fields without braces.
    EXPECT_EQ(format_field_map(fields.entries()), "a INT, b STRING");

    struct Case {
        DescriptorType desc;
        const char* node;
        const char* edge;
    };
    std::vector<Case> cases = {
        {{lab("A"), fields}, "(:A {a INT, b STRING})", ":A {a INT, b STRING}"},
        {{lab("A"), PropertyType::open()}, "(:A)", ":A"},
        {{LabelType::star(), fields}, "({a INT, b STRING})", "{a INT, b STRING}"},
        {{LabelType::top(), PropertyType::open()}, "()", ""},
        {{LabelType::empty(), PropertyType::zero()}, "(:ε ⊥)", ":ε ⊥"},
    };
    // Node descriptors add parentheses and edge descriptors do not. The ":" goes only before a
    // printable label, and an empty open record is left out, so Top with an open record prints
    // "()" as a node and "" as an edge.
    for (const Case& c : cases) {
        EXPECT_EQ(format_node_descriptor(c.desc), c.node);
        EXPECT_EQ(format_edge_descriptor(c.desc), c.edge);
    }
}

TEST(SchemaFormat, VariableTypes) {
    VariableType a = node(lab("A"), PropertyType::open());
    VariableType b = node(lab("B"), PropertyType::open());
    struct Case {
        VariableType type;
        const char* text;
    };
    std::vector<Case> cases = {
        {VariableType::make_union(a, b), "((:A)) | ((:B))"},
        {VariableType::make_union(VariableType::make_union(a, b), VariableType::null()), "(((:A)) | ((:B))) | (Null)"},
        {VariableType::group(a, 3), "group<(:A)>"},
        {VariableType::null(), "Null"},
        {VariableType::path(), "PATH"},
        {VariableType::scalar(uni(st(SK::Z), st(SK::Null))), "INT | NULL"},
        {VariableType::zero(), "⊥"},
        {edge("R", a, b, false), "(:A)~[:R {}]~(:B)"},
        {VariableType::edge_directional(DescriptorType::any()), "()-[]->()"},
        {edge("R", VariableType::make_union(a, b), VariableType::group(a, 1)),
         "(((:A)) | ((:B)))-[:R {}]->(group<(:A)>)"},
    };
    // Each union member is parenthesized and a node adds its own parentheses, hence "((:A))".
    // group drops its count, and a directional edge with an any descriptor prints empty brackets
    // and empty endpoints.
    for (const Case& c : cases) EXPECT_EQ(format_variable_with(c.type, nullptr), c.text);
}

TEST(SchemaFormat, DeepTypesPrintWithoutRecursion) {
    // Types nested this deep print to about a million characters, so the checks below compare
    // lengths, a prefix and a suffix instead of whole strings.
    constexpr int kDepth = 100000;
    SimpleType s(SK::Z);
    LabelType l = lab("A");
    VariableType v = VariableType::null();
    for (int i = 0; i < kDepth; ++i) {
        s = uni(std::move(s), st(SK::F));
        l = LabelType::and_(lab("A"), std::move(l));
        v = VariableType::make_union(VariableType::null(), std::move(v));
    }
    // For example, depth 2 gives "(INT | FLOAT) | FLOAT", 21 characters, and 1 + 10 * 2 = 21. Each
    // level adds "(", ")" and " | FLOAT".
    const std::size_t s_len = 1 + 10 * kDepth;  // "INT | FLOAT", then "(...) | FLOAT" per level
    // Depth 1 is 3 characters and depth 2 is 7, since each level adds "A&(" and ")".
    const std::size_t l_len = 4 * kDepth - 1;   // "A&A", then "A&(...)" per level
    // Depth 1 is "(Null) | (Null)", 15 characters, and each further level adds 11.
    const std::size_t v_len = 4 + 11 * kDepth;  // "Null", then "(Null) | (...)" per level
    // "LIST<" and ">" account for the 6.
    EXPECT_EQ(format_simple_type(SimpleType::list(s)).size(), 6 + s_len);
    EXPECT_EQ(format_label(l).size(), l_len);
    EXPECT_EQ(format_variable_with(v, nullptr).size(), v_len);
    VariableType e = edge("R", node(l, PropertyType::closed({{"p", s}})), v);
    std::string text = format_schema(Schema::from_parts({}, {e}));
    // 16 is "Edge types:\n" plus the four-space indent. The node endpoint is "(:", the label, " {p
    // ", the type and "})". 10 is "-[:R {}]->", the right endpoint adds its own parentheses, and
    // the final 1 is the newline.
    EXPECT_EQ(text.size(), 16 + (2 + l_len + 4 + s_len + 2) + 10 + (2 + v_len) + 1);
    EXPECT_EQ(text.substr(0, 24), "Edge types:\n    (:A&(A&(");
    // The innermost "Null" is closed by one parenthesis per union level plus one for the endpoint,
    // hence kDepth + 1.
    EXPECT_TRUE(text.ends_with("| (Null" + std::string(kDepth + 1, ')') + "\n"));
}

}  // namespace
