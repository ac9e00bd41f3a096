/*
 * Checks the JSON form of stored types. to_json writes compact text for Schema and each type, and
 * parse_schema and the read_* functions turn it back, reporting failures as a message with line
 * and column. Reading parses with the kStoredTypeJsonDepth nesting limit and then applies a reader
 * to the document root, which the read helper wraps. Tests cover the exact written forms, round
 * trips of every variant, the looser input forms the readers accept, the message for each kind of
 * bad input, and chains 4000 steps long.
 */
#include "typing/type_json.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"

namespace {

using namespace kelvra::types;
using namespace kelvra::typing;
using SK = SimpleType::Kind;
using VK = VariableType::Kind;

// This is the exact text to_json gives for Schema::star(). Star labels are bare strings, open
// properties are {"Open":{}}, and there is no whitespace.
const char* kStarSchema =
    "{\"nodes\":[{\"Node\":{\"label\":\"Star\",\"props\":{\"Open\":{}}}}],\"edges\":["
    "{\"EdgeDirectional\":{\"desc\":{\"label\":\"Star\",\"props\":{\"Open\":{}}},\"left\":{\"Node\":{\"label\":"
    "\"Star\",\"props\":{\"Open\":{}}}},\"right\":{\"Node\":{\"label\":\"Star\",\"props\":{\"Open\":{}}}}}},"
    "{\"EdgeNonDirectional\":{\"desc\":{\"label\":\"Star\",\"props\":{\"Open\":{}}},\"left\":{\"Node\":{\"label\":"
    "\"Star\",\"props\":{\"Open\":{}}}},\"right\":{\"Node\":{\"label\":\"Star\",\"props\":{\"Open\":{}}}}}}]}";

// Reads `text` as T with the stored-type nesting limit.
template <class T, class Read>
std::expected<T, kelvra::json::Error> read(std::string_view text, Read reader) {
    auto doc = kelvra::json::parse(text, kStoredTypeJsonDepth);
    // A JSON syntax error returns before the reader runs, so such cases see the parser's own
    // message.
    if (!doc) return std::unexpected(doc.error());
    return reader(doc->root());
}

// Most error cases go through this VariableType reader.
std::expected<VariableType, kelvra::json::Error> read_variable(std::string_view text) {
    return read<VariableType>(text, read_variable_type);
}

// The full error text, or "ok".
template <class T>
std::string error_text(const std::expected<T, kelvra::json::Error>& r) {
    // Comparing strings lets a failing case show the whole message, and "ok" flags an unexpected
    // success.
    return r ? "ok" : r.error().to_string();
}

// The node has a label and closed properties with one string field; the written-form checks reuse
// it.
VariableType person() {
    return VariableType::node(
        DescriptorType{LabelType::label("Person"), PropertyType::closed({{"name", SimpleType(SK::S)}})});
}

// Groups are written as a two-element array of element and count, and labels as {"Label":...}.
// Strings are escaped as in JSON.
TEST(TypeJson, WrittenForms) {
    EXPECT_EQ(to_json(Schema::star()), kStarSchema);
    EXPECT_EQ(to_json(Schema::from_parts({}, {})), "{\"nodes\":[],\"edges\":[]}");
    EXPECT_EQ(to_json(PropertyType::open()), "{\"Open\":{}}");
    // Fields given as name then age come out age first, sorted by name.
    EXPECT_EQ(to_json(PropertyType::open({{"name", SimpleType(SK::S)}, {"age", SimpleType(SK::Z)}})),
              "{\"Open\":{\"age\":\"Z\",\"name\":\"S\"}}");
    EXPECT_EQ(to_json(person()), "{\"Node\":{\"label\":{\"Label\":\"Person\"},\"props\":{\"Closed\":{\"name\":\"S\"}}}}");
    EXPECT_EQ(to_json(VariableType::group(person(), 2)), "{\"Group\":[" + to_json(person()) + ",2]}");
    EXPECT_EQ(to_json(VariableType::group(VariableType::path(), 0)), "{\"Group\":[\"Path\",0]}");
    // The count is written in full as an integer, even at this size.
    EXPECT_EQ(to_json(VariableType::group(VariableType::path(), 18446744073709551615u)),
              "{\"Group\":[\"Path\",18446744073709551615]}");
    std::vector<std::string> abc{"A", "B", "C"};
    EXPECT_EQ(to_json(LabelType::from_list(abc)),
              "{\"And\":[{\"Label\":\"A\"},{\"And\":[{\"Label\":\"B\"},{\"Label\":\"C\"}]}]}");
    // The quote and the newline in the label are both escaped.
    EXPECT_EQ(to_json(LabelType::label("a\"b\n")), "{\"Label\":\"a\\\"b\\n\"}");
    // A default SimpleType is written as Zero, and record fields come out sorted.
    EXPECT_EQ(to_json(SimpleType::record({{"b", SimpleType::list(SimpleType(SK::LocalDatetime))}, {"a", SimpleType()}})),
              "{\"Record\":{\"a\":\"Zero\",\"b\":{\"List\":\"LocalDatetime\"}}}");
}

// Builds one value per SimpleType kind, one label of each form, three property forms, and nodes
// and edges from them. The whole schema must write without whitespace, read back equal, and write
// again to the same text. Each reader is then also checked on its own.
TEST(TypeJson, EveryVariantRoundTrips) {
    std::vector<SimpleType> simples;
    // Every Kind index below kind_count is cast back to a kind, so each kind gets a value.
    for (std::size_t k = 0; k < SimpleType::kind_count; ++k) {
        auto kind = static_cast<SK>(k);
        // Kinds that need operands get fixed small ones; for Union this is required, since the
        // bare kind would throw.
        if (kind == SK::Union) simples.push_back(SimpleType::make_union(SimpleType(SK::Z), SimpleType(SK::Star)));
        else if (kind == SK::Group) simples.push_back(SimpleType::group(SimpleType(SK::Date)));
        else if (kind == SK::List) simples.push_back(SimpleType::list(SimpleType(SK::Null)));
        else if (kind == SK::Record) simples.push_back(SimpleType::record({{"x", SimpleType(SK::B)}, {"\xC3\xA9", SimpleType()}}));
        else simples.push_back(SimpleType(kind));
    }
    // The empty record is added beyond the per-kind values.
    simples.push_back(SimpleType::record({}));
    std::vector<LabelType> labels{LabelType::label("L"), LabelType::star(), LabelType::top(), LabelType::empty(),
                                  LabelType::and_(LabelType::label("A"), LabelType::top()),
                                  LabelType::or_(LabelType::empty(), LabelType::label("B")),
                                  LabelType::neg(LabelType::label("C"))};
    std::vector<PropertyType> props{PropertyType::open({{"a", simples[10]}}), PropertyType::closed(),
                                    PropertyType::zero()};
    std::vector<VariableType> nodes, edges;
    // Properties cycle through the three forms by index, so each form appears with several labels.
    for (std::size_t i = 0; i < labels.size(); ++i)
        nodes.push_back(VariableType::node(DescriptorType{labels[i], props[i % props.size()]}));
    for (const SimpleType& s : simples) nodes.push_back(VariableType::scalar(s));
    // The variable is a copy so it can be pushed. The group with count 7 and the union with Null
    // add the remaining variants.
    for (VariableType v : {VariableType::null(), VariableType::path(), VariableType::zero(),
                           VariableType::group(nodes[0], 7), VariableType::make_union(nodes[1], VariableType::null())})
        nodes.push_back(v);
    edges.push_back(VariableType::make_edge(VK::EdgeDirectional, DescriptorType{labels[4], props[0]}, nodes[0], nodes[1]));
    // The right end is Path rather than a node, and it must still round-trip.
    edges.push_back(VariableType::make_edge(VK::EdgeNonDirectional, DescriptorType::any(), nodes[2], VariableType::path()));
    Schema schema = Schema::from_parts(nodes, edges);  // any variant is stored in either list

    std::string text = to_json(schema);
    // No space, tab, carriage return or newline may appear anywhere in the written text.
    EXPECT_EQ(text.find_first_of(" \t\r\n"), std::string::npos);
    auto back = parse_schema(text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, schema);
    // Writing the read-back value must give the same text, so nothing the writer emits is lost on
    // reading.
    EXPECT_EQ(to_json(*back), text);

    // Each reader on its own.
    for (const SimpleType& s : simples) EXPECT_EQ(read<SimpleType>(to_json(s), read_simple_type), s);
    for (const LabelType& l : labels) EXPECT_EQ(read<LabelType>(to_json(l), read_label_type), l);
    for (const PropertyType& p : props) EXPECT_EQ(read<PropertyType>(to_json(p), read_property_type), p);
    DescriptorType d{labels[6], props[1]};
    EXPECT_EQ(read<DescriptorType>(to_json(d), read_descriptor_type), d);
    EXPECT_EQ(read_variable(to_json(edges[0])), edges[0]);
}

TEST(TypeJson, AcceptedInputForms) {
    // White space, unit variants as {"Name":null}, members in any order,
    // unknown members skipped, array forms of records and struct variants.
    auto schema = parse_schema(
        " { \"comment\" : [1, {\"x\": null}], \"edges\" : [ {\"EdgeDirectional\": [ [\"Star\", {\"Zero\":null}],"
        " {\"Zero\":null}, \"Zero\" ] } ],\n\t\"nodes\":[{\"Node\":{\"props\":{\"Closed\":{\"a\":\"Z\",\"a\":\"S\"}},"
        "\"label\":\"Top\",\"label2\":5}}]}\r\n");
    ASSERT_TRUE(schema) << schema.error().to_string();
    ASSERT_EQ(schema->nodes->size(), 1u);
    // The duplicate key a in Closed keeps the last value, S. The unknown label2 member and the
    // top-level comment member are ignored.
    EXPECT_EQ((*schema->nodes)[0],
              VariableType::node(DescriptorType{LabelType::top(), PropertyType::closed({{"a", SimpleType(SK::S)}})}));
    ASSERT_EQ(schema->edges->size(), 1u);
    // The edge came in array form: desc as [label, props], then left and right in order, with
    // props read as the Zero property form.
    EXPECT_EQ((*schema->edges)[0],
              VariableType::make_edge(VK::EdgeDirectional, DescriptorType{LabelType::star(), PropertyType::zero()},
                                      VariableType::zero(), VariableType::zero()));
    // A schema may also be the two-element array [nodes, edges].
    EXPECT_EQ(parse_schema("[[],[]]"), Schema::from_parts({}, {}));
    EXPECT_EQ(read_variable("{\"Zero\":null}"), VariableType::zero());
    // A duplicate record key keeps its last value, and the result is still sorted by name.
    EXPECT_EQ(read<SimpleType>("{\"Record\":{\"b\":\"Z\",\"a\":\"F\",\"b\":\"S\"}}", read_simple_type),
              SimpleType::record({{"a", SimpleType(SK::F)}, {"b", SimpleType(SK::S)}}));
    // A count this large reads back as an integer.
    EXPECT_EQ(read_variable("{\"Group\":[\"Null\",18446744073709551615]}"),
              VariableType::group(VariableType::null(), 18446744073709551615u));
}

// Each row pairs one bad input with the exact message text, including the line and column at which
// reading stopped. An object standing for a variant must have exactly one key: "{}" and a second
// key both give "expected value". One past the largest accepted count is read as floating point
// and rejected as a type mismatch.
TEST(TypeJson, ReaderErrors) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"\"Node\"", "invalid type: unit variant, expected newtype variant at line 1 column 6"},
        {"{\"Union\":[\"Null\"]}", "invalid length 1, expected tuple variant VariableType::Union with 2 elements at line 1 column 17"},
        {"\"Union\"", "invalid type: unit variant, expected tuple variant at line 1 column 7"},
        {"\"EdgeDirectional\"", "invalid type: unit variant, expected struct variant at line 1 column 17"},
        {"\"Nope\"",
         "unknown variant `Nope`, expected one of `Node`, `EdgeDirectional`, `EdgeNonDirectional`, `Union`, `Group`, "
         "`Null`, `Path`, `Scalar`, `Zero` at line 1 column 6"},
        {"{\"Scalar\":{\"Maybe\":null}}",
         "unknown variant `Maybe`, expected one of `Z`, `F`, `B`, `S`, `Star`, `Null`, `Zero`, `Union`, `Group`, `List`, "
         "`Record`, `Node`, `Edge`, `Path`, `Date`, `LocalDatetime` at line 1 column 18"},
        {"{\"Node\":{\"label\":\"Star\",\"props\":\"Opened\"}}",
         "unknown variant `Opened`, expected one of `Open`, `Closed`, `Zero` at line 1 column 40"},
        {"{\"Node\":{\"label\":\"Any\",\"props\":\"Zero\"}}",
         "unknown variant `Any`, expected one of `Label`, `Star`, `Top`, `Empty`, `And`, `Or`, `Neg` at line 1 column 22"},
        {"{\"Node\":{\"label\":\"Star\",\"label\":\"Star\",\"props\":\"Zero\"}}", "duplicate field `label` at line 1 column 31"},
        {"{\"Node\":{\"props\":\"Zero\"}}", "missing field `label` at line 1 column 24"},
        {"{\"Node\":[\"Star\"]}", "invalid length 1, expected struct DescriptorType with 2 elements at line 1 column 16"},
        {"{\"Node\":\"x\"}", "invalid type: string \"x\", expected struct DescriptorType at line 1 column 11"},
        {"{\"Node\":null}", "invalid type: null, expected struct DescriptorType at line 1 column 12"},
        {"{\"Union\":{\"a\":1}}", "invalid type: map, expected tuple variant VariableType::Union at line 1 column 16"},
        {"{\"Union\":[\"Null\",\"Null\",\"Null\"]}", "trailing characters at line 1 column 25"},
        {"{\"Group\":5}", "invalid type: integer `5`, expected tuple variant VariableType::Group at line 1 column 10"},
        {"{\"Group\":[\"Null\"]}", "invalid length 1, expected tuple variant VariableType::Group with 2 elements at line 1 column 17"},
        {"{\"Group\":[\"Null\",-1]}", "invalid value: integer `-1`, expected u64 at line 1 column 19"},
        {"{\"Group\":[\"Null\",1.5]}", "invalid type: floating point `1.5`, expected u64 at line 1 column 20"},
        {"{\"Group\":[\"Null\",18446744073709551616]}",
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 37"},
        {"{\"EdgeDirectional\":{\"desc\":[\"Star\",\"Zero\"],\"left\":\"Zero\"}}", "missing field `right` at line 1 column 57"},
        {"{\"EdgeNonDirectional\":[]}",
         "invalid length 0, expected struct variant VariableType::EdgeNonDirectional with 3 elements at line 1 column 24"},
        {"{\"EdgeDirectional\":7}",
         "invalid type: integer `7`, expected struct variant VariableType::EdgeDirectional at line 1 column 20"},
        {"{\"Scalar\":{\"Union\":\"Z\"}}",
         "invalid type: string \"Z\", expected tuple variant SimpleType::Union at line 1 column 22"},
        {"{\"Node\":{\"label\":{\"And\":[\"Star\"]},\"props\":\"Zero\"}}",
         "invalid length 1, expected tuple variant LabelType::And with 2 elements at line 1 column 32"},
        {"{\"Node\":{\"label\":{\"Or\":true},\"props\":\"Zero\"}}",
         "invalid type: boolean `true`, expected tuple variant LabelType::Or at line 1 column 27"},
        {"{\"Node\":{\"label\":{\"Label\":1},\"props\":\"Zero\"}}", "invalid type: integer `1`, expected a string at line 1 column 27"},
        {"{\"Node\":{\"label\":\"Star\",\"props\":{\"Open\":[]}}}", "invalid type: sequence, expected a map at line 1 column 42"},
        {"{\"Zero\":1}", "invalid type: integer `1`, expected unit variant at line 1 column 9"},
        {"{\"Zero\":null,\"Null\":null}", "expected value at line 1 column 14"},
        {"{}", "expected value at line 1 column 2"},
        {"5", "expected value at line 1 column 1"},
        {"{\"Null\":null", "EOF while parsing an object at line 1 column 13"},
        {"{\"Scalar\":\n  [\"Z\"]}", "expected value at line 2 column 3"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_text(read_variable(c.text)), c.error) << c.text;

    // Both schema members are required; the column is at the closing brace, where the object
    // ended.
    EXPECT_EQ(error_text(parse_schema("{\"nodes\":[]}")), "missing field `edges` at line 1 column 12");
    EXPECT_EQ(error_text(parse_schema("{\"edges\":[]}")), "missing field `nodes` at line 1 column 12");
    EXPECT_EQ(error_text(parse_schema("{\"nodes\":{},\"edges\":[]}")), "invalid type: map, expected a sequence at line 1 column 11");
    EXPECT_EQ(error_text(parse_schema("[[]]")), "invalid length 1, expected struct Schema with 2 elements at line 1 column 4");
    EXPECT_EQ(error_text(parse_schema("\"Star\"")), "invalid type: string \"Star\", expected struct Schema at line 1 column 6");
    // The number 5 in the node list is not a variant and gives "expected value" at its own
    // position.
    EXPECT_EQ(error_text(parse_schema("{\"nodes\":[\"Zero\",5],\"edges\":[]}")), "expected value at line 1 column 18");
    // The first error in document order wins.
    EXPECT_EQ(error_text(parse_schema("{\"nodes\":[\"Bad\"]}")),
              "unknown variant `Bad`, expected one of `Node`, `EdgeDirectional`, `EdgeNonDirectional`, `Union`, "
              "`Group`, `Null`, `Path`, `Scalar`, `Zero` at line 1 column 15");
}

// Builds a conjunction of 4000 labels and two union chains 4000 steps long, then checks that the
// schema writes and reads back equal.
TEST(TypeJson, LongChainsRoundTrip) {
    constexpr int kCount = 4000;
    std::vector<std::string> names;
    for (int i = 0; i < kCount; ++i) names.push_back("L" + std::to_string(i));
    VariableType labelled = VariableType::node(DescriptorType{LabelType::from_list(names), PropertyType::open()});

    SimpleType chain(SK::Z);
    for (int i = 0; i < kCount; ++i)
        chain = SimpleType::make_union(std::move(chain), SimpleType(i % 2 ? SK::S : SK::F));
    VariableType unions = VariableType::scalar(SimpleType(SK::Z));
    // Here each step puts the chain on the right, so this union nests in the other direction.
    for (int i = 0; i < kCount; ++i) unions = VariableType::make_union(VariableType::null(), std::move(unions));

    Schema schema = Schema::from_parts({labelled, VariableType::scalar(chain), unions}, {});
    auto back = parse_schema(to_json(schema));
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, schema);
}

}  // namespace
