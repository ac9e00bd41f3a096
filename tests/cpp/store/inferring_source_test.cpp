// DEFAULT inferred from the elements as the writer reads them is the one
// inferred from the database written, and the file with its catalog written
// in place is the file a store opened on it writes.
#include "store/inferring_source.hpp"

#include "store_fixture.hpp"
#include "store/catalog_io.hpp"
#include "store/graph_writer.hpp"
#include "store/json_database.hpp"
#include "store/lazy_graph_store.hpp"
#include "typing/format.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace inferring_source_test {
namespace {

using namespace kelvra;

// Writes the same document two ways and requires the same result. In the first, the file is
// written plainly and then reopened so the store infers DEFAULT. In the second, the write goes
// through InferringSource, which infers while the writer reads. Every failure is tagged with what
// through SCOPED_TRACE.
void expect_same_default(const std::string& doc, const std::string& what) {
    SCOPED_TRACE(what);
    kelvra::testing::TempDir dir;

    // Written, then opened to infer DEFAULT from its records and store it in place.
    auto plain = store::JsonGraphSource::from_text(doc);
    ASSERT_TRUE(plain) << plain.error().to_string();
    ASSERT_TRUE(store::io::save_graph(*plain, dir.file("opened.db")));
    types::Schema opened_schema;
    {
        // The store lives only inside this block, so it is gone before the file bytes are read and
        // compared below.
        auto opened = store::LazyGraphStore::open(dir.file("opened.db"));
        ASSERT_TRUE(opened) << opened.error().message;
        opened_schema = opened->infer_schema();
        // install_default puts the inferred schema into the store's catalog as its default, and
        // save_catalog then writes that catalog back into the same file.
        opened->catalog_mut().install_default(opened_schema);
        ASSERT_TRUE(opened->save_catalog());
    }

    // Inferred while written, the catalog written into the closed file.
    auto source = store::JsonGraphSource::from_text(doc);
    ASSERT_TRUE(source) << source.error().to_string();
    // The wrapper is handed to save_graph in place of the plain source, so it sees each element
    // exactly as the writer reads it.
    store::InferringSource inferring(*source);
    ASSERT_TRUE(store::io::save_graph(inferring, dir.file("inferred.db")));
    // The schema is only compared after complete() reports that inference reached the end of the
    // input.
    ASSERT_TRUE(inferring.complete());
    EXPECT_TRUE(inferring.schema() == opened_schema)
        << typing::format::format_schema(inferring.schema()) << "\n vs \n" << typing::format::format_schema(opened_schema);
    // This catalog is built from the inferred schema the same way the opened store built its own.
    // Writing it into the closed file must therefore give bytes equal to the first file's.
    store::GraphTypeCatalog catalog;
    catalog.install_default(inferring.schema());
    ASSERT_TRUE(store::catalog_io::write_catalog_to_file(dir.file("inferred.db"), catalog));
    // Each write draws its own graph id, so both files are compared with the id bytes masked out.
    EXPECT_TRUE(kelvra::testing::file_bytes_without_graph_id(dir.file("opened.db")) == kelvra::testing::file_bytes_without_graph_id(dir.file("inferred.db")));

    // The label sets the edges were written with are those the store reads back.
    auto reopened = store::LazyGraphStore::open(dir.file("inferred.db"));
    ASSERT_TRUE(reopened) << reopened.error().message;
    // Edge numbers run from 0 to edge_count - 1. For each edge, the label set the inferring source
    // recorded must equal the one the reopened store reads from the file.
    for (std::uint32_t e = 0; e < source->edge_count(); ++e)
        EXPECT_TRUE(inferring.edge_labels(e) == reopened->edge_labels(e))
            << "edge " << e << ": " << inferring.edge_labels(e).to_string() << " vs " << reopened->edge_labels(e).to_string();
}

// Property types that widen member by member, in a group of many elements.
std::string many_elements() {
    std::string doc = R"({"nodes": [)";
    // There are eight value kinds, and index (i * 7 / 5) % 8 spreads them unevenly over the nodes,
    // so property v is met with changing types. For example, i = 0 gives "1", i = 1 gives 7 / 5 =
    // 1 ("2.5"), and i = 3 gives 21 / 5 = 4 (a mixed list).
    const char* values[] = {"1", "2.5", "\"s\"", "null", "[1, \"x\"]", "{\"a\": 1}", "true", "[]"};
    for (int i = 0; i < 2000; ++i) {
        if (i > 0) doc += ",";
        // Every third node has only P. The other two thirds list P and Q, half of them in each
        // order.
        const char* labels = i % 3 == 0 ? R"(["P"])" : i % 3 == 1 ? R"(["Q", "P"])" : R"(["P", "Q"])";
        // w is left out on every fourth node (i % 4 == 0), so only some nodes with the same labels
        // carry it.
        doc += "{\"id\": \"n" + std::to_string(i) + "\", \"labels\": " + labels + ", \"props\": {\"v\": " +
               values[(i * 7 / 5) % 8] + (i % 4 == 0 ? "" : ", \"w\": " + std::to_string(i)) + "}}";
    }
    doc += R"(], "edges": [)";
    for (int e = 0; e < 3000; ++e) {
        if (e > 0) doc += ",";
        // Every fifth edge has the extra label L, every third is undirected ("~~"), and every
        // eleventh has a string since instead of an integer. The endpoints e * 7 and e * 13 modulo
        // 2000 make edge 0 a self-loop on n0.
        doc += "{\"id\": \"e" + std::to_string(e) + "\", \"labels\": " + (e % 5 == 0 ? "[\"K\", \"L\"]" : "[\"K\"]") +
               ", \"endpoints\": [\"n" + std::to_string(e * 7 % 2000) + "\", \"n" + std::to_string(e * 13 % 2000) +
               "\"], \"directionality\": \"" + (e % 3 == 0 ? "~~" : "->") + "\", \"props\": {\"since\": " +
               (e % 11 == 0 ? std::string("\"old\"") : std::to_string(2000 + e % 25)) + "}}";
    }
    return doc + "]}";
}

// More label sets than one byte numbers, the first ones met again after.
std::string many_label_sets() {
    std::string doc = R"({"nodes": [)";
    for (int i = 0; i < 300; ++i) {
        if (i > 0) doc += ",";
        // i % 280 gives 280 distinct node labels, so nodes 280 to 299 carry L0 to L19 again.
        doc += "{\"id\": \"n" + std::to_string(i) + "\", \"labels\": [\"L" + std::to_string(i % 280) + "\"]}";
    }
    doc += R"(], "edges": [)";
    for (int e = 0; e < 600; ++e) {
        if (e > 0) doc += ",";
        // e % 270 gives 270 edge labels, and edges from 270 onward repeat the first ones. The
        // endpoints e % 300 and e * 7 % 300 always name one of the 300 nodes.
        doc += "{\"id\": \"e" + std::to_string(e) + "\", \"labels\": [\"R" + std::to_string(e % 270) +
               "\"], \"endpoints\": [\"n" + std::to_string(e % 300) + "\", \"n" + std::to_string(e * 7 % 300) +
               "\"], \"directionality\": \"->\"}";
    }
    return doc + "]}";
}

// The cases cover an empty graph, repeated and reordered labels, self-loops in both directions,
// and mixed property values, including an integer one past the int64 range. The two generated
// large documents are also included.
TEST(InferringSource, InfersTheDefaultOfTheFileWritten) {
    const std::vector<std::pair<std::string, std::string>> docs = {
        {"empty graph", R"({"nodes": [], "edges": []})"},
        {"elements without properties",
         R"({"nodes": [{"id": "a", "labels": ["A"]}, {"id": "b", "labels": ["A"]}],
             "edges": [{"id": "e", "labels": ["R"], "endpoints": ["a", "b"], "directionality": "->"}]})"},
        {"repeated and reordered labels, self-loops both ways",
         R"({"nodes": [{"id": "a", "labels": ["A"]}, {"id": "b", "labels": ["B", "A"]}, {"id": "c", "labels": ["A", "B"]},
                       {"id": "d", "labels": ["A", "A"]}],
             "edges": [{"id": "u1", "labels": ["NEAR", "NEAR"], "endpoints": ["a", "b"], "directionality": "~~"},
                       {"id": "u2", "labels": ["LOOP"], "endpoints": ["b", "b"], "directionality": "~~"},
                       {"id": "d1", "labels": ["KNOWS", "NEAR"], "endpoints": ["b", "c"], "directionality": "->",
                        "props": {"since": 3}},
                       {"id": "d2", "labels": ["KNOWS"], "endpoints": ["d", "d"], "directionality": "->"},
                       {"id": "u3", "labels": ["NEAR"], "endpoints": ["c", "a"], "directionality": "~~",
                        "props": {"since": null}}]})"},
        {"property values",
         R"({"nodes": [{"id": "n1", "labels": ["A"], "props": {"i": 3, "f": 3.0, "big": 9223372036854775808,
                 "s": "x", "t": true, "z": null, "list": [1, 2.5, "s", [null]], "rec": {"b": {"c": []}, "a": 1}}},
                {"id": "n2", "labels": ["A"], "props": {"s": 5, "i": "now a string"}},
                {"id": "n3", "labels": ["A"], "props": null},
                {"id": "n4", "labels": ["B"], "props": {"z": null}}],
             "edges": [{"id": "e1", "labels": ["R"], "endpoints": ["n1", "n4"], "directionality": "->",
                        "props": {"w": 0.5, "a": [], "b": {}}},
                       {"id": "e2", "labels": ["R"], "endpoints": ["n4", "n1"], "directionality": "->"}]})"},
        {"many elements", many_elements()},
        {"many label sets", many_label_sets()},
    };
    for (const auto& [what, doc] : docs) expect_same_default(doc, what);
}

}  // namespace
}  // namespace inferring_source_test
