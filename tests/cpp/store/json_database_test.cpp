// A database file written straight from a JSON graph document: the bytes are
// those the in-memory graph of the same document writes, and a document the
// import refuses is refused with the same error, before any file is created.
#include "store/json_database.hpp"

#include "../pager/temp_dir.hpp"
#include "model/graph.hpp"
#include "store/graph_writer.hpp"
#include "store/lazy_storage_error.hpp"
#include "support/file_text.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace json_database_test {
namespace {

using namespace kelvra;
using model::GraphError;
using model::MemoryGraphStore;
using store::JsonGraphSource;

// Where the header keeps the graph id, which every write draws afresh.
constexpr std::size_t kGraphIdAt = 0x6c;

// Reads the whole file and zeroes the eight graph-id bytes, so two files written from the same
// graph compare equal byte for byte.
std::vector<std::uint8_t> file_bytes_without_graph_id(const std::string& path) {
    std::vector<std::uint8_t> bytes = kelvra::testing::read_bytes(path);
    // A file too short to hold the id fails the test here but is still returned unmasked, so the
    // comparison that follows reports the mismatch as well.
    EXPECT_GT(bytes.size(), kGraphIdAt + 8) << path;
    if (bytes.size() > kGraphIdAt + 8) std::fill_n(bytes.begin() + kGraphIdAt, 8, std::uint8_t{0});
    return bytes;
}

void write_text(const std::string& path, std::string_view text) {
    // Opened in binary mode so no newline translation alters the bytes. Byte-order marks and
    // invalid UTF-8 bytes reach the file unchanged.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Window sizes for reading a file: tiny ones cut every token somewhere.
constexpr std::size_t kWindows[] = {1, 2, 3, 7, 64, 4096, JsonGraphSource::kWindow};

// Writes the document both ways and compares the files.
void expect_same_file(const std::string& doc, const std::string& what) {
    SCOPED_TRACE(what);
    kelvra::testing::TempDir dir;
    // The in-memory import is the reference: every streamed write below must match the file it
    // saves.
    auto graph = MemoryGraphStore::from_json_str(doc);
    ASSERT_TRUE(graph) << graph.error().to_string();
    ASSERT_TRUE(graph->save(dir.file("memory.db")));

    auto source = JsonGraphSource::from_text(doc);
    ASSERT_TRUE(source) << source.error().to_string();
    // The source must count the same nodes and edges as the in-memory graph before anything is
    // written.
    EXPECT_EQ(source->node_count(), graph->num_nodes);
    EXPECT_EQ(source->edge_count(), graph->num_edges);
    auto saved = store::io::save_graph(*source, dir.file("text.db"));
    ASSERT_TRUE(saved) << saved.error().message;

    // The masked reference bytes are computed once and reused for the text write and for every
    // window size below.
    const std::vector<std::uint8_t> expected = file_bytes_without_graph_id(dir.file("memory.db"));
    EXPECT_TRUE(expected == file_bytes_without_graph_id(dir.file("text.db")));

    // From a file, read in windows of every size down to a byte.
    write_text(dir.file("doc.json"), "\xEF\xBB\xBF" + doc);
    for (const std::size_t window : kWindows) {
        SCOPED_TRACE(window);
        const std::string db = dir.file("file" + std::to_string(window) + ".db");
        // Windows of 1, 2, 3 or 7 bytes split tokens, escapes and multi-byte characters across
        // refills. The last size is JsonGraphSource::kWindow itself.
        auto from_file = JsonGraphSource::from_file(dir.file("doc.json"), window);
        ASSERT_TRUE(from_file) << from_file.error().to_string();
        saved = store::io::save_graph(*from_file, db);
        ASSERT_TRUE(saved) << saved.error().message;
        EXPECT_TRUE(expected == file_bytes_without_graph_id(db));
    }
}

TEST(JsonDatabase, WritesTheFileTheInMemoryGraphWrites) {
    // Each document exercises JSON the streamed import must treat as the in-memory import does.
    // This includes unrelated and repeated top-level members, shared ids, an edge with three
    // endpoints, numbers beyond int64, duplicate keys, empty keys, escapes, non-ASCII text, and
    // props that are null or an array.
    const std::vector<std::pair<std::string, std::string>> docs = {
        {"empty graph", R"({"nodes": [], "edges": []})"},
        {"members around and repeated",
         R"({"x": {"nodes": 1}, "nodes": 5, "edges": [], "nodes": [{"id": "a", "labels": ["A"]}], "y": [[]]})"},
        {"shared ids, self-loops both ways",
         R"({"nodes": [{"id": "a", "labels": ["A"]}, {"id": "a", "labels": ["B", "A"]}, {"id": "b", "labels": ["B"]}],
             "edges": [{"id": "e", "labels": ["R"], "endpoints": ["a", "a"], "directionality": "~~"},
                       {"id": "e", "labels": ["R", "S"], "endpoints": ["a", "b", "c"], "directionality": "->"},
                       {"id": "a", "labels": ["R"], "endpoints": ["b", "b"], "directionality": "->"}]})"},
        {"property values",
         R"({"nodes": [{"id": "n1", "labels": ["A"], "props": {"i": 3, "f": 3.0, "e": 1e2, "big": 9223372036854775808,
                 "huge": 18446744073709551616, "neg": -9223372036854775808, "s": "x", "t": true, "z": null,
                 "list": [1, 2.5, "s", [null]], "rec": {"b": {"c": []}, "a": 1}, "": 0}},
                {"id": "n2", "labels": ["A"], "props": {"s": 5, "i": "now a string"}},
                {"id": "n3", "labels": ["A"], "props": null},
                {"id": "n4", "labels": ["A"], "props": [1]},
                {"id": "n5", "labels": ["A"], "props": {"s": "a much longer string than fits inline", "i": 1}}],
             "edges": [{"id": "e1", "labels": ["R"], "endpoints": ["n1", "n2"], "directionality": "->",
                        "props": {"w": 0.5, "w": "last wins", "a": [], "b": {}}}]})"},
        {"escaped and non-ASCII names",
         R"({"n\u006fdes": [{"id": "caf\u00e9 \"q\"", "labels": ["L\u00e4bel", "\ud83d\ude00"], "props": {"k\\ey": "v\n"}},
                           {"id": "日本", "labels": ["ラベル"]}],
             "edges": [{"id": "\t", "labels": ["\/"], "endpoints": ["日本", "café \"q\""], "directionality": "~~"}]})"},
        {"repeated members of elements",
         R"({"nodes": [{"id": 1, "id": "a", "labels": 5, "labels": ["A", "A"], "props": {"p": 1}, "props": {"q": 2}}],
             "edges": [{"id": "e", "labels": ["R"], "endpoints": ["x"], "endpoints": ["a", "a"],
                        "directionality": "<-", "directionality": "->", "props": {"p": 1}, "props": 3}]})"},
    };
    for (const auto& [what, doc] : docs) expect_same_file(doc, what);
}

TEST(JsonDatabase, ManyElementsWithStrings) {
    // Long enough for the writer's look-ahead and for name repeats between
    // nodes and edges.
    std::string doc = R"({"nodes": [)";
    for (int i = 0; i < 3000; ++i) {
        if (i > 0) doc += ",";
        // Ids repeat modulo 2500, so nodes 2500 to 2999 reuse the ids of earlier nodes, while
        // every name string is different.
        doc += "{\"id\": \"" + std::to_string(i % 2500) + "\", \"labels\": [\"P\"], \"props\": {\"name\": \"Person " +
               std::to_string(i) + "\", \"age\": " + std::to_string(i % 90) + "}}";
    }
    doc += R"(], "edges": [)";
    for (int e = 0; e < 5000; ++e) {
        // Edges are separated by a comma and a newline, so the document spans thousands of lines.
        if (e > 0) doc += ",\n";
        // Endpoints are taken modulo 2500, so each one names an id that some node has.
        doc += "{\"id\": \"" + std::to_string(e) + "\", \"labels\": [\"K\"], \"endpoints\": [\"" +
               std::to_string(e * 7 % 2500) + "\", \"" + std::to_string(e * 13 % 2500) +
               "\"], \"directionality\": \"" + (e % 3 == 0 ? "~~" : "->") + "\", \"props\": {\"since\": " +
               std::to_string(2000 + e % 25) + "}}";
    }
    doc += "]}";
    expect_same_file(doc, "many elements");
}

TEST(JsonDatabase, RefusesWhatTheInMemoryImportRefuses) {
    // Each bad document is paired with the exact message the in-memory import gives, and the pairs
    // show the order of checks. An empty labels list on a node is reported as missing 'labels'. On
    // an edge, the endpoints are resolved and the directionality is checked before the empty
    // labels list is reported.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[1, 2", "parse error: EOF while parsing a list at line 1 column 6"},
        {"{\"nodes\": [],\n \"edges\": [] } x", "parse error: trailing characters at line 2 column 16"},
        {"{\"nodes\": [{\"id\": \"\\ud800\"}], \"edges\": []}",
         "parse error: unexpected end of hex escape at line 1 column 26"},
        {std::string(513, '[') + std::string(513, ']'), "parse error: recursion limit exceeded at line 1 column 513"},
        {"[]", "parse error: missing 'nodes' array"},
        {R"({"nodes": [], "nodes": 1, "edges": []})", "parse error: missing 'nodes' array"},
        {R"({"nodes": [{"id": 1}], "edges": {}})", "parse error: missing 'edges' array"},
        {R"({"nodes": [{"labels": ["A"]}], "edges": [{}]})", "parse error: node missing 'id'"},
        {R"({"nodes": [{"id": "a", "labels": []}], "edges": [{}]})", "parse error: node a missing 'labels'"},
        {R"({"nodes": [{"id": "a", "labels": ["A", 1]}], "edges": []})", "parse error: node a missing 'labels'"},
        {R"({"nodes": [{"id": "a", "labels": ["A"]}, 7], "edges": []})", "parse error: node missing 'id'"},
        {R"({"nodes": [], "edges": [{"labels": []}]})", "parse error: edge missing 'id'"},
        {R"({"nodes": [], "edges": [{"id": "e", "labels": "R"}]})", "parse error: edge e missing 'labels'"},
        {R"({"nodes": [{"id": "a", "labels": ["A"]}], "edges": [{"id": "e", "labels": [], "endpoints": ["a"]}]})",
         "parse error: edge e missing 'endpoints'"},
        {R"({"nodes": [{"id": "a", "labels": ["A"]}], "edges": [{"id": "e", "labels": [], "endpoints": ["a", 1]}]})",
         "parse error: edge e missing 'endpoints'"},
        {R"({"nodes": [{"id": "a", "labels": ["A"]}], "edges": [{"id": "e", "labels": [], "endpoints": ["b", "a"]}]})",
         "parse error: edge e endpoint 'b' names no node"},
        {R"({"nodes": [{"id": "a", "labels": ["A"]}], "edges": [{"id": "e", "labels": [], "endpoints": ["a", "b"]}]})",
         "parse error: edge e endpoint 'b' names no node"},
        {R"({"nodes": [{"id": "a", "labels": ["A"]}], "edges": [{"id": "e", "labels": [], "endpoints": ["a", "a"]}]})",
         "parse error: edge e missing 'directionality'"},
        {R"({"nodes": [{"id": "a", "labels": ["A"]}],
             "edges": [{"id": "e", "labels": [], "endpoints": ["a", "a"], "directionality": "<-"}]})",
         "parse error: unknown directionality '<-'"},
        {R"({"nodes": [{"id": "a", "labels": ["A"]}],
             "edges": [{"id": "e", "labels": [], "endpoints": ["a", "a"], "directionality": "->"}]})",
         "parse error: edge e missing 'labels'"},
        {R"({"nodes": [{"id": "a", "labels": ["A"]}],
             "edges": [{"id": "e", "labels": ["R"], "endpoints": ["a", "a"], "directionality": "~~"}, {"id": 2}]})",
         "parse error: edge missing 'id'"},
    };
    // One directory serves all cases, and doc.json is rewritten for each case.
    kelvra::testing::TempDir dir;
    for (const auto& [doc, message] : cases) {
        SCOPED_TRACE(doc);
        // The in-memory import must refuse the document. Its error is the one the streamed source
        // has to equal, from text and from the file at every window size.
        auto old_way = MemoryGraphStore::from_json_str(doc);
        ASSERT_FALSE(old_way);
        auto new_way = JsonGraphSource::from_text(doc);
        ASSERT_FALSE(new_way);
        EXPECT_EQ(new_way.error(), old_way.error());
        // Comparing to_string pins the message text as well as the equality of the error values.
        EXPECT_EQ(new_way.error().to_string(), message);
        write_text(dir.file("doc.json"), doc);
        for (const std::size_t window : kWindows) {
            auto from_file = JsonGraphSource::from_file(dir.file("doc.json"), window);
            ASSERT_FALSE(from_file);
            EXPECT_EQ(from_file.error(), old_way.error()) << "window " << window;
        }
    }
}

TEST(JsonDatabase, FileErrorsComeBeforeDocumentErrors) {
    kelvra::testing::TempDir dir;
    // Each document has a bad UTF-8 sequence, a syntax error, or both. The streamed file import
    // must give the same error as the in-memory file import at every window size.
    const std::vector<std::string> docs = {
        "{\"nodes\": [}, \"edges\": [\"\xFF\"]}",  // a syntax error before invalid UTF-8
        "[\"\xE6\x97\xA5\xE6\x97\"]",           // a sequence cut short
        "[\"\xE6\x97\xA5\"]\xF0\x9F\x98",           // at the very end
        "[\"\xE6\x97\xA5\"] \xE6\x97\xA5",          // valid UTF-8 after a syntax error
        "\xEF\xBB",                               // a byte-order mark cut short
        "\xEF\xBB\xBF",
        "\xEF\xBB\xBF{\"nodes\": []}",             // after the byte-order mark
        "",
        "{\"nodes\": [], \"edges\": []}\n\n  ]",
    };
    // The index k names each file and tags failures, since several documents are not printable
    // text.
    for (std::size_t k = 0; k < docs.size(); ++k) {
        SCOPED_TRACE(k);
        const std::string path = dir.file("doc" + std::to_string(k) + ".json");
        write_text(path, docs[k]);
        auto old_way = MemoryGraphStore::from_file(path);
        ASSERT_FALSE(old_way);
        for (const std::size_t window : kWindows) {
            auto new_way = JsonGraphSource::from_file(path, window);
            ASSERT_FALSE(new_way);
            EXPECT_EQ(new_way.error(), old_way.error()) << "window " << window;
        }
    }
    // doc0 has its syntax error before the invalid byte, yet the error reported is the UTF-8 one,
    // so the file's encoding is judged before its document.
    EXPECT_EQ(JsonGraphSource::from_file(dir.file("doc0.json")).error().to_string(),
              "I/O error: stream did not contain valid UTF-8");
    // A missing file is refused with an Io error equal to the in-memory import's.
    auto missing = JsonGraphSource::from_file(dir.file("missing.json"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), MemoryGraphStore::from_file(dir.file("missing.json")).error());
    EXPECT_EQ(missing.error().kind, GraphError::Kind::Io);
    // Only regular files are read: a directory, a pipe without a writer (no
    // waiting for one) and a device (not read without end) are refused.
    ASSERT_EQ(::mkfifo(dir.file("pipe.json").c_str(), 0600), 0);
    // Each of these paths must be refused before any reading starts.
    for (const std::string& other : {dir.file(""), dir.file("pipe.json"), std::string("/dev/zero")}) {
        SCOPED_TRACE(other);
        auto refused = JsonGraphSource::from_file(other);
        ASSERT_FALSE(refused);
        // The message holds the path exactly as it was passed, and the error must equal the
        // in-memory import's.
        EXPECT_EQ(refused.error().to_string(), "I/O error: " + other + " is not a regular file");
        EXPECT_EQ(refused.error(), MemoryGraphStore::from_file(other).error());
    }
}

// The graph of a document with `n` nodes in a chain.
std::string chain(int n, const std::string& name) {
    // Node i is named name followed by i. Edge i, for i from 1 to n - 1, links node i - 1 to node
    // i, so a different n or name changes both the length and the content of the file.
    std::string doc = R"({"nodes": [)";
    for (int i = 0; i < n; ++i) doc += (i ? "," : "") + ("{\"id\": \"" + name + std::to_string(i) + "\", \"labels\": [\"A\"]}");
    doc += R"(], "edges": [)";
    for (int i = 1; i < n; ++i)
        doc += (i > 1 ? "," : "") + ("{\"id\": \"e" + std::to_string(i) + "\", \"labels\": [\"R\"], \"endpoints\": [\"" +
                                    name + std::to_string(i - 1) + "\", \"" + name + std::to_string(i) +
                                    "\"], \"directionality\": \"->\"}");
    return doc + "]}";
}

TEST(JsonDatabase, AFileChangedWhileWrittenEndsTheWriteWithNothingLeft) {
    for (const bool shorter : {true, false}) {
        SCOPED_TRACE(shorter);
        kelvra::testing::TempDir dir;
        const std::string path = dir.file("doc.json");
        // The source is opened on a 50-node chain with a 64-byte window, far smaller than the
        // file, so it must read more of the file while the write runs.
        write_text(path, chain(50, "n"));
        auto source = JsonGraphSource::from_file(path, 64);
        ASSERT_TRUE(source) << source.error().to_string();
        // Another program writes the file again, shorter or longer.
        write_text(path, shorter ? chain(10, "n") : chain(50, "node"));
        // The change is reported by throwing StorageError with kFileChanged, not through the
        // returned value. Reaching the next line means the write went through.
        try {
            (void)store::io::save_graph(*source, dir.file("g.db"));
            ADD_FAILURE() << "the write went through";
        } catch (const store::StorageError& e) {
            EXPECT_EQ(std::string(e.what()), JsonGraphSource::kFileChanged);
        }
        // Only doc.json may be left in the directory, so no partly written g.db remains after the
        // failed write.
        std::size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
            EXPECT_EQ(entry.path().filename(), "doc.json");
            ++files;
        }
        EXPECT_EQ(files, 1u);
    }
}

TEST(JsonDatabase, AFileWindowSeesAChange) {
    kelvra::testing::TempDir dir;
    const std::string path = dir.file("doc.json");
    write_text(path, "0123456789");
    // A 4-byte window on a 10-byte file.
    auto opened = support::FileWindow::open(path, 4);
    ASSERT_TRUE(opened);
    support::FileWindow& window = *opened;
    // The first fill at offset 0 gives the first 4 bytes.
    ASSERT_TRUE(window.fill(0));
    EXPECT_EQ(window.view(), "0123");
    // Here the view grows from 4 to 8 bytes.
    ASSERT_TRUE(window.fill(0));  // full from 0 already: it grows
    EXPECT_EQ(window.view(), "01234567");
    // From offset 6 only 4 bytes remain, and at_end is true because 6 + 4 reaches the 10-byte end.
    ASSERT_TRUE(window.fill(6));
    EXPECT_EQ(window.view(), "6789");
    EXPECT_TRUE(window.at_end());
    // Going back to offset 1 reads again with the grown window, giving the 8 bytes from 1 to 8.
    ASSERT_TRUE(window.fill(1));  // back
    EXPECT_EQ(window.view(), "12345678");

    write_text(path, "01234");  // cut short by another program
    // Offset 5 is the end of the rewritten 5-byte file, yet the fill fails with kFileChanged
    // instead of showing an empty view at the end.
    auto filled = window.fill(5);
    ASSERT_FALSE(filled);
    EXPECT_EQ(filled.error().message, support::FileWindow::kFileChanged);

    // An empty file is a window at its end from the start.
    write_text(dir.file("empty.json"), "");
    // The same variable is reused for a second window on an empty file.
    opened = support::FileWindow::open(dir.file("empty.json"), 4);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(opened->fill(0));
    EXPECT_TRUE(opened->at_end());
    EXPECT_EQ(opened->view(), "");
}

}  // namespace
}  // namespace json_database_test
