// The in-memory graph: construction from columns, the JSON graph import with
// its messages in check order, property value conversion, file reading and the
// save's error.
#include "model/graph.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "json/reader.hpp"

namespace kelvra::model {
namespace {

using types::LabelType;
using Ids = std::vector<std::uint32_t>;

// Builds an expected label set with LabelType::from_list, the same constructor the long-list and
// label_strings cases use, so comparisons with imported sets need no hand-built expression trees.
LabelType labels(std::vector<std::string> names) { return LabelType::from_list(names); }

// Imports text that is meant to be valid. A failure is recorded as a non-fatal failure carrying
// the message and the input, and a default-constructed store is returned so the caller still gets
// a value. Callers that index columns assert num_nodes first.
MemoryGraphStore import(std::string_view text) {
    auto g = MemoryGraphStore::from_json_str(text);
    if (!g) ADD_FAILURE() << g.error().to_string() << "\n  for " << text;
    return g ? std::move(*g) : MemoryGraphStore{};
}

// Returns the error's full text, or the marker "(imported)" when the import succeeds, so one
// string comparison covers both outcomes and a wrongly accepted document shows up plainly in the
// output.
std::string import_error(std::string_view text) {
    auto g = MemoryGraphStore::from_json_str(text);
    if (g) return "(imported)";
    return g.error().to_string();
}

// Looks up a label's id list without throwing. A missing label yields {99999}, which none of these
// expected lists equals, so an absent key fails as a mismatch rather than as an exception from
// at().
Ids index_of(const LabelIndex& index, const std::string& label) {
    auto it = index.find(label);
    return it == index.end() ? Ids{99999} : it->second;
}

// A temporary file removed at the end of the test.
class TempFile {
public:
    // The name joins the process id with a per-process counter, so two TempFiles in one run, or
    // runs in parallel processes, get distinct paths. Binary mode writes the bytes unchanged,
    // which the case with the lone \xE4 byte relies on.
    explicit TempFile(std::string_view contents) {
        path_ = std::filesystem::temp_directory_path() /
                ("kelvra_graph_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
        std::ofstream(path_, std::ios::binary) << contents;
    }
    // std::filesystem::remove returns false, rather than reporting an error, when the file is
    // already gone.
    ~TempFile() { std::filesystem::remove(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    // Shared by every TempFile in the process and bumped once per construction.
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

// Each kind puts its own prefix, "parse error: " or "I/O error: ", ahead of the message, which is
// left unchanged.
TEST(GraphErrorText, PrefixesTheKind) {
    EXPECT_EQ(GraphError::parse("missing 'nodes' array").to_string(), "parse error: missing 'nodes' array");
    EXPECT_EQ(GraphError::io("boom").to_string(), "I/O error: boom");
}

// Traces the columns. e0 "a"->"b" gives src 0 and tgt 1, and is listed in out_edges[0] and
// in_edges[1]. e1 is "~~", so it is undirected; its third endpoint is dropped and it appears under
// both nodes 1 and 2 in undirected_edges. e2 "b"->"a" fills out_edges[1] and in_edges[0]. Unknown
// keys such as "extra" and "meta" are skipped, and a null props gives an empty map.
TEST(JsonImport, BuildsColumnsIndexesAndAdjacency) {
    auto g = import(R"({
      "nodes": [
        {"id": "a", "labels": ["Person", "Employee"], "props": {"name": "Ann", "age": 31}},
        {"id": "b", "labels": ["Person"]},
        {"id": "c", "labels": ["City"], "props": null, "extra": [1, 2]}
      ],
      "edges": [
        {"id": "e0", "labels": ["KNOWS"], "endpoints": ["a", "b"], "directionality": "->", "props": {"since": 2020}},
        {"id": "e1", "labels": ["NEAR"], "endpoints": ["b", "c", "ignored"], "directionality": "~~"},
        {"id": "e2", "labels": ["KNOWS"], "endpoints": ["b", "a"], "directionality": "->"}
      ],
      "meta": {"ignored": true}
    })");
    EXPECT_EQ(g.num_nodes, 3u);
    EXPECT_EQ(g.num_edges, 3u);
    EXPECT_EQ(g.node_names, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(g.edge_names, (std::vector<std::string>{"e0", "e1", "e2"}));
    EXPECT_EQ(g.edge_src, (Ids{0, 1, 1}));
    EXPECT_EQ(g.edge_tgt, (Ids{1, 2, 0}));
    EXPECT_EQ(g.edge_directed, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(g.node_label_sets[0], labels({"Person", "Employee"}));
    EXPECT_EQ(g.node_label_sets[2], labels({"City"}));
    EXPECT_EQ(g.node_properties[0], (PropertyMap{{"name", Value("Ann")}, {"age", Value(31)}}));
    EXPECT_TRUE(g.node_properties[1].empty());
    EXPECT_TRUE(g.node_properties[2].empty());
    EXPECT_EQ(g.edge_properties[0], (PropertyMap{{"since", Value(2020)}}));

    EXPECT_EQ(index_of(g.node_label_index, "Person"), (Ids{0, 1}));
    EXPECT_EQ(index_of(g.node_label_index, "Employee"), (Ids{0}));
    // Edges are indexed by label in two maps split by direction: KNOWS holds the directed e0 and
    // e2, while NEAR lands only in the undirected map.
    EXPECT_EQ(index_of(g.directed_edge_label_index, "KNOWS"), (Ids{0, 2}));
    EXPECT_EQ(index_of(g.undirected_edge_label_index, "NEAR"), (Ids{1}));
    EXPECT_EQ(g.directed_edge_label_index.count("NEAR"), 0u);
    EXPECT_EQ(g.out_edges, (std::vector<Ids>{{0}, {2}, {}}));
    EXPECT_EQ(g.in_edges, (std::vector<Ids>{{2}, {0}, {}}));
    EXPECT_EQ(g.undirected_edges, (std::vector<Ids>{{}, {1}, {1}}));
    EXPECT_EQ(g.node_ids_by_name.at("c"), 2u);
}

// With no nodes, the per-node adjacency lists are sized zero, so out_edges is empty too.
TEST(JsonImport, EmptyGraph) {
    auto g = import(R"({"nodes": [], "edges": []})");
    EXPECT_EQ(g.num_nodes, 0u);
    EXPECT_EQ(g.num_edges, 0u);
    EXPECT_TRUE(g.out_edges.empty());
}

// Both nodes named "a" are kept as separate rows, but the name map points at the later one, index
// 1. Each edge naming "a" therefore attaches there, and node 0 gets no edges. The undirected
// self-loop u (edge 0) is listed twice under node 1, once per endpoint, while the directed loop d
// (edge 1) appears once in out_edges and once in in_edges.
TEST(JsonImport, SharedNodeIdsMapToTheLastNodeAndSelfLoopsStandTwice) {
    auto g = import(R"({"nodes": [{"id": "a", "labels": ["A", "A"]}, {"id": "a", "labels": ["B"]}],
                        "edges": [{"id": "u", "labels": ["L"], "endpoints": ["a", "a"], "directionality": "~~"},
                                  {"id": "d", "labels": ["L"], "endpoints": ["a", "a"], "directionality": "->"}]})");
    ASSERT_EQ(g.num_nodes, 2u);
    EXPECT_EQ(g.node_ids_by_name.at("a"), 1u);
    EXPECT_EQ(g.edge_src, (Ids{1, 1}));
    EXPECT_EQ(g.edge_tgt, (Ids{1, 1}));
    EXPECT_EQ(g.undirected_edges[1], (Ids{0, 0}));
    EXPECT_EQ(g.out_edges[1], (Ids{1}));
    EXPECT_EQ(g.in_edges[1], (Ids{1}));
    EXPECT_TRUE(g.undirected_edges[0].empty());
    // A repeated label lists the node twice and stays twice in the label set.
    EXPECT_EQ(index_of(g.node_label_index, "A"), (Ids{0, 0}));
    EXPECT_EQ(g.node_label_sets[0], labels({"A", "A"}));
    EXPECT_EQ(MemoryGraphStore::label_strings(g.node_label_sets[0]), (std::vector<std::string>{"A", "A"}));
}

// Each document fails exactly one check, or an earlier one than a later
// fault it also has; the table runs in check order.
TEST(JsonImport, MessagesInCheckOrder) {
    // A valid node named n, so edge rows can get past the node checks and name n as an endpoint.
    const std::string node = R"({"id": "n", "labels": ["N"]})";
    // Wraps the node and edge texts into a full document with both arrays present.
    auto doc = [&](std::string nodes, std::string edges) {
        return R"({"nodes": [)" + nodes + R"(], "edges": [)" + edges + "]}";
    };
    // Gives each edge the id e, which the edge messages then quote.
    auto edge = [](std::string body) { return R"({"id": "e", )" + body + "}"; };
    // Every edge field is valid here: a directed self-loop on n.
    const std::string good_edge_tail = R"("labels": ["L"], "endpoints": ["n", "n"], "directionality": "->")";
    struct Case {
        std::string text;
        std::string message;
    };
    // Patterns in the table: a non-object root, an absent nodes key and a non-array value all read
    // as missing 'nodes'. A non-string id gives a message without a name, and labels must be a
    // non-empty array of strings. Edge endpoints fail when there are fewer than two or when one of
    // the first two is not a string. An unknown name reports the first such endpoint, and only
    // "->" and "~~" pass as directionality.
    const Case cases[] = {
        {"[]", "missing 'nodes' array"},
        {R"({"edges": []})", "missing 'nodes' array"},
        {R"({"nodes": {}, "edges": []})", "missing 'nodes' array"},
        // Both arrays are tested before any node is read.
        {R"({"nodes": [7]})", "missing 'edges' array"},
        {R"({"nodes": [], "edges": null})", "missing 'edges' array"},
        {doc("7", ""), "node missing 'id'"},
        {doc(R"({"id": 3, "labels": ["N"]})", ""), "node missing 'id'"},
        {doc(R"({"id": "x"})", ""), "node x missing 'labels'"},
        {doc(R"({"id": "x", "labels": "N"})", ""), "node x missing 'labels'"},
        {doc(R"({"id": "x", "labels": ["N", 1]})", ""), "node x missing 'labels'"},
        {doc(R"({"id": "x", "labels": []})", ""), "node x missing 'labels'"},
        // Nodes are read before edges.
        {doc(R"({"id": "x", "labels": []})", "7"), "node x missing 'labels'"},
        {doc(node, "7"), "edge missing 'id'"},
        {doc(node, R"({"labels": ["L"]})"), "edge missing 'id'"},
        {doc(node, edge(R"("endpoints": ["n", "n"], "directionality": "->")")), "edge e missing 'labels'"},
        {doc(node, edge(R"("labels": [null], "endpoints": ["n", "n"], "directionality": "->")")),
         "edge e missing 'labels'"},
        {doc(node, edge(R"("labels": ["L"], "directionality": "->")")), "edge e missing 'endpoints'"},
        {doc(node, edge(R"("labels": ["L"], "endpoints": ["n"], "directionality": "->")")), "edge e missing 'endpoints'"},
        {doc(node, edge(R"("labels": ["L"], "endpoints": ["n", 1], "directionality": "->")")),
         "edge e missing 'endpoints'"},
        {doc(node, edge(R"("labels": ["L"], "endpoints": "nn", "directionality": "->")")), "edge e missing 'endpoints'"},
        {doc(node, edge(R"("labels": ["L"], "endpoints": ["zz", "yy"], "directionality": "->")")),
         "edge e endpoint 'zz' names no node"},
        {doc(node, edge(R"("labels": ["L"], "endpoints": ["n", "yy"], "directionality": "->")")),
         "edge e endpoint 'yy' names no node"},
        {doc(node, edge(R"("labels": ["L"], "endpoints": ["n", "n"])")), "edge e missing 'directionality'"},
        {doc(node, edge(R"("labels": ["L"], "endpoints": ["n", "n"], "directionality": 1)")),
         "edge e missing 'directionality'"},
        {doc(node, edge(R"("labels": ["L"], "endpoints": ["n", "n"], "directionality": "<-")")),
         "unknown directionality '<-'"},
        // Empty edge labels are tested after endpoints and directionality.
        {doc(node, edge(R"("labels": [], "endpoints": ["n", "n"], "directionality": "<-")")),
         "unknown directionality '<-'"},
        {doc(node, edge(R"("labels": [], "endpoints": ["n"], "directionality": "->")")), "edge e missing 'endpoints'"},
        {doc(node, edge(R"("labels": [], "endpoints": ["n", "n"], "directionality": "->")")), "edge e missing 'labels'"},
        // The first failing edge stops the import.
        {doc(node, edge(good_edge_tail) + "," + R"({"id": "f"})"), "edge f missing 'labels'"},
    };
    // Every message gains the parse-error prefix. The document is streamed on failure to tell the
    // rows apart.
    for (const auto& c : cases) EXPECT_EQ(import_error(c.text), "parse error: " + c.message) << c.text;
}

TEST(JsonImport, SyntaxErrorsNameLineAndColumn) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"{\"nodes\": [], \"edges\": []} x", "parse error: trailing characters at line 1 column 28"},
        {"{\"nodes\": [],\n \"edges\": [}", "parse error: expected value at line 2 column 12"},
        {"", "parse error: EOF while parsing a value at line 1 column 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(import_error(c.text), c.message) << c.text;
    // White space after the document is fine.
    EXPECT_EQ(import_error("{\"nodes\": [], \"edges\": []} \n\t "), "(imported)");
}

// A document 100000 levels deep must come back as the recursion-limit message; only the message's
// prefix is pinned.
TEST(JsonImport, DeepNestingIsAnErrorNotACrash) {
    const std::size_t depth = 100000;
    std::string text = R"({"nodes": [{"id": "n", "labels": ["N"], "props": {"p": )";
    text += std::string(depth, '[') + std::string(depth, ']') + "}}], \"edges\": []}";
    std::string error = import_error(text);
    EXPECT_EQ(error.rfind("parse error: recursion limit exceeded at line 1 column ", 0), 0u) << error;

    // 512 levels in all are accepted: the document, "nodes", one node, "props"
    // and a list property nested 508 deep; one more level is refused.
    auto nested = [](std::size_t lists) {
        return R"({"nodes": [{"id": "n", "labels": ["N"], "props": {"p": )" + std::string(lists, '[') +
               std::string(lists, ']') + "}}], \"edges\": []}";
    };
    // The fixed text before the lists is 55 characters long, so 509 opening brackets fill columns
    // 56 to 564. The one refused is therefore the last bracket, level 513.
    EXPECT_EQ(import_error(nested(509)), "parse error: recursion limit exceeded at line 1 column 564");
    auto g = import(nested(508));
    ASSERT_EQ(g.num_nodes, 1u);
    const Value* p = &g.node_properties[0].at("p");
    // Steps from the outermost list, level 1, down 507 times to level 508, which must be the empty
    // innermost list.
    for (int level = 1; level < 508; ++level) p = &p->as_list().at(0);
    EXPECT_TRUE(p->as_list().empty());
}

// A hundred thousand copies of one label are all kept: the index lists node 0 that many times, and
// label_strings gives back every copy.
TEST(JsonImport, LongLabelListsAreSafe) {
    std::string text = R"({"nodes": [{"id": "n", "labels": [)";
    for (int i = 0; i < 100000; ++i) text += i ? ",\"L\"" : "\"L\"";
    text += R"(]}], "edges": []})";
    auto g = import(text);
    ASSERT_EQ(g.num_nodes, 1u);
    EXPECT_EQ(g.node_label_index.at("L").size(), 100000u);
    EXPECT_EQ(MemoryGraphStore::label_strings(g.node_label_sets[0]).size(), 100000u);
}

// JSON integers that fit int64 become integer values, "-0" included, as 0. A fraction or an
// exponent makes a float. Integers past the int64 range become the nearest double, so
// -9223372036854775809 comes out as -9223372036854775808.0, and 1e400 overflows to infinity.
// Duplicate object keys keep the later value, so b becomes 2, and record members compare by name.
TEST(JsonToValue, ConvertsNumbersAndContainers) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string json;
        Value expected;
    };
    const Case cases[] = {
        {"3", Value(3)},
        {"-0", Value(0)},
        {"3.0", Value(3.0)},
        {"1e2", Value(100.0)},
        {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
        {"9223372036854775807", Value(std::numeric_limits<std::int64_t>::max())},
        {"9223372036854775808", Value(9223372036854775808.0)},
        {"18446744073709551615", Value(18446744073709551615.0)},
        {"18446744073709551616", Value(18446744073709551616.0)},
        {"-9223372036854775809", Value(-9223372036854775808.0)},
        {"1e400", Value(inf)},
        {"-1e400", Value(-inf)},
        {"null", Value()},
        {"true", Value(true)},
        {R"("x\n")", Value("x\n")},
        {"[1, 2.5]", Value(List{Value(1), Value(2.5)})},
        {R"({"b": 1, "a": {"c": [null]}, "b": 2})",
         Value(Record{{"a", Value(Record{{"c", Value(List{Value()})}})}, {"b", Value(2)}})},
    };
    for (const auto& c : cases) {
        auto doc = json::parse(c.json, 64);
        ASSERT_TRUE(doc) << c.json;
        Value got = MemoryGraphStore::json_to_value(doc->root());
        EXPECT_EQ(got, c.expected) << c.json << " gave " << got;
    }
    // A negative zero written with a fraction stays a float and keeps its sign bit, unlike the
    // integer "-0" above.
    auto neg_zero = json::parse("-0.0", 4);
    EXPECT_TRUE(std::signbit(MemoryGraphStore::json_to_value(neg_zero->root()).as_float()));
}

// Only an object supplies properties: absent, null, an array and a string all give an empty map.
// Within an object the later duplicate key wins, so k becomes 2, and a nested object becomes a
// Record value.
TEST(JsonImport, PropsAbsentNullOrNotAnObjectGiveNoProperties) {
    auto g = import(R"({"nodes": [
        {"id": "a", "labels": ["N"]},
        {"id": "b", "labels": ["N"], "props": null},
        {"id": "c", "labels": ["N"], "props": [1]},
        {"id": "d", "labels": ["N"], "props": "x"},
        {"id": "e", "labels": ["N"], "props": {"k": 1, "k": 2, "r": {"x": 1}}}
      ], "edges": []})");
    ASSERT_EQ(g.num_nodes, 5u);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(g.node_properties[i].empty()) << i;
    EXPECT_EQ(g.node_properties[4], (PropertyMap{{"k", Value(2)}, {"r", Value(Record{{"x", Value(1)}})}}));
}

// The JSON ids "a", "a", "c" resolve "a" to node 1 through the name map, so the raw columns give
// edge e the endpoints 1 and 2. Edge f is an undirected self-loop on node 2 and is listed twice
// there. Every derived column, indexes and adjacency alike, must then agree with the import.
TEST(FromRaw, MatchesTheJsonImportOfTheSameColumns) {
    const char* text = R"({"nodes": [{"id": "a", "labels": ["A", "B"], "props": {"x": 1}},
                                     {"id": "a", "labels": ["B"]}, {"id": "c", "labels": ["C"]}],
                           "edges": [{"id": "e", "labels": ["L"], "endpoints": ["a", "c"], "directionality": "->"},
                                     {"id": "f", "labels": ["L", "M"], "endpoints": ["c", "c"], "directionality": "~~"}]})";
    auto from_json = import(text);
    auto raw = MemoryGraphStore::from_raw(
        {"a", "a", "c"}, {labels({"A", "B"}), labels({"B"}), labels({"C"})},
        {PropertyMap{{"x", Value(1)}}, {}, {}}, {"e", "f"},
        {labels({"L"}), labels({"L", "M"})}, {{}, {}}, {1, 2}, {2, 2}, {true, false});
    ASSERT_TRUE(raw) << raw.error().to_string();
    EXPECT_EQ(raw->node_names, from_json.node_names);
    EXPECT_EQ(raw->edge_src, from_json.edge_src);
    EXPECT_EQ(raw->edge_tgt, from_json.edge_tgt);
    EXPECT_EQ(raw->edge_directed, from_json.edge_directed);
    EXPECT_EQ(raw->node_label_sets, from_json.node_label_sets);
    EXPECT_EQ(raw->edge_label_sets, from_json.edge_label_sets);
    EXPECT_EQ(raw->node_properties, from_json.node_properties);
    EXPECT_EQ(raw->node_label_index, from_json.node_label_index);
    EXPECT_EQ(raw->directed_edge_label_index, from_json.directed_edge_label_index);
    EXPECT_EQ(raw->undirected_edge_label_index, from_json.undirected_edge_label_index);
    EXPECT_EQ(raw->out_edges, from_json.out_edges);
    EXPECT_EQ(raw->in_edges, from_json.in_edges);
    EXPECT_EQ(raw->undirected_edges, from_json.undirected_edges);
    EXPECT_EQ(raw->node_ids_by_name, from_json.node_ids_by_name);
    EXPECT_EQ(raw->num_nodes, 3u);
    EXPECT_EQ(raw->undirected_edges[2], (Ids{1, 1}));

    // Nine empty columns are accepted and give an empty graph.
    auto empty = MemoryGraphStore::from_raw({}, {}, {}, {}, {}, {}, {}, {}, {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->num_nodes, 0u);
    EXPECT_EQ(empty->num_edges, 0u);
}

// from_raw checks its columns. An endpoint index must be below the node count, and the node
// columns must share one length, with each length named in the message.
TEST(FromRaw, RefusesColumnsThatBreakTheInvariants) {
    auto one = [] { return std::vector<LabelType>{labels({"N"})}; };
    auto bad_target = MemoryGraphStore::from_raw({"a"}, one(), {{}}, {"e"}, one(), {{}}, {0}, {1}, {true});
    ASSERT_FALSE(bad_target);
    EXPECT_EQ(bad_target.error().to_string(), "parse error: edge e joins node 0 to node 1, but the graph has 1 nodes");

    auto short_props = MemoryGraphStore::from_raw({"a"}, one(), {}, {}, {}, {}, {}, {}, {});
    ASSERT_FALSE(short_props);
    EXPECT_EQ(short_props.error().to_string(),
              "parse error: node columns differ in length: 1 names, 1 label sets, 0 property maps");

    // A directed-flag column shorter than the other edge columns is refused as a parse error too;
    // only its kind is pinned.
    auto short_flags = MemoryGraphStore::from_raw({"a"}, one(), {{}}, {"e"}, one(), {{}}, {0}, {0}, {});
    ASSERT_FALSE(short_flags);
    EXPECT_EQ(short_flags.error().kind, GraphError::Kind::Parse);
}

// label_strings flattens a conjunction of plain labels in order; a wildcard or a disjunction
// yields no names.
TEST(LabelStrings, FlattensLabelSetsAndIgnoresOtherExpressions) {
    EXPECT_EQ(MemoryGraphStore::label_strings(labels({"A", "B", "C"})),
              (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_TRUE(MemoryGraphStore::label_strings(LabelType::star()).empty());
    EXPECT_TRUE(MemoryGraphStore::label_strings(LabelType::or_(LabelType::label("A"), LabelType::label("B"))).empty());
    // A left operand's names come first, whatever the nesting.
    auto left_nested = LabelType::and_(LabelType::and_(LabelType::label("A"), LabelType::label("B")),
                                           LabelType::and_(LabelType::neg(LabelType::label("X")), LabelType::label("C")));
    // In left_nested the negated X yields nothing, while its sibling C is still collected, giving
    // A, B, C.
    EXPECT_EQ(MemoryGraphStore::label_strings(left_nested), (std::vector<std::string>{"A", "B", "C"}));
    // A 5000-name set flattens back to all 5000 names.
    std::vector<std::string> many(5000, "L");
    EXPECT_EQ(MemoryGraphStore::label_strings(LabelType::from_list(many)).size(), 5000u);
}

// from_file needs UTF-8 text, so a lone \xE4 byte is reported as an I/O error, not a parse error.
// A missing path carries the operating system's message and code. A directory yields an Io error
// whose text is not pinned. A truncated document fails at column 13, just past its twelve
// characters.
TEST(FromFile, ReadsUtf8FilesAndReportsIoErrors) {
    TempFile good(R"({"nodes": [{"id": "ä", "labels": ["N"]}], "edges": []})");
    auto g = MemoryGraphStore::from_file(good.path());
    ASSERT_TRUE(g) << g.error().to_string();
    EXPECT_EQ(g->node_names, (std::vector<std::string>{"ä"}));

    TempFile latin1(std::string("{\"nodes\": [{\"id\": \"\xE4\", \"labels\": [\"N\"]}], \"edges\": []}"));
    auto bad = MemoryGraphStore::from_file(latin1.path());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "I/O error: stream did not contain valid UTF-8");

    auto missing = MemoryGraphStore::from_file(good.path().string() + ".missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "I/O error: No such file or directory (os error 2)");

    auto directory = MemoryGraphStore::from_file(std::filesystem::temp_directory_path());
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().kind, GraphError::Kind::Io);

    TempFile broken("{\"nodes\": []");
    EXPECT_EQ(MemoryGraphStore::from_file(broken.path()).error().to_string(),
              "parse error: EOF while parsing an object at line 1 column 13");
}

// A failed save must report the Io kind and leave the file already at that path as it was, still
// holding "keep me".
TEST(Save, FailureIsAnIoErrorAndLeavesAnExistingFileAlone) {
    auto g = import(R"({"nodes": [], "edges": []})");
    TempFile existing("keep me");
    auto saved = g.save(existing.path());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, GraphError::Kind::Io);
    std::ifstream in(existing.path());
    std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(contents, "keep me");
}

}  // namespace
}  // namespace kelvra::model
