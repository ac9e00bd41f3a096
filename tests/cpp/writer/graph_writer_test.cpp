/*
 * Writes graphs to new database files and checks that every stored structure reads back as the
 * input, and that failed or refused writes leave the directory as it was. TestGraph collects the
 * writer's parallel input lists, and either hands them to io::save_graph or builds a
 * MemoryGraphStore from them. FileImage reopens a written file with a Pager and decodes the name
 * and string tables, node records, edge topology and records, both label indexes and the adjacency
 * arrays into plain containers. Tests compare those against the input lists, or against copies
 * with the top-level Null properties removed, which the writer does not store.
 */
#include "store/graph_writer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <map>

#include "../pager/temp_dir.hpp"
#include "pager/bytes.hpp"
#include "store/catalog_io.hpp"
#include "store/disk_index.hpp"

namespace {

using namespace kelvra::store;
using kelvra::model::Value;
using kelvra::pager::Pager;
using kelvra::support::IoErrorKind;
using kelvra::types::LabelType;

// Unwraps an IoResult. A failed result records a test failure with its message and then throws, so
// a bad read stops FileImage::read instead of dereferencing an empty result.
template <class T>
T must(kelvra::support::IoResult<T> r) {
    EXPECT_TRUE(r.has_value()) << r.error().message;
    if (!r) throw std::runtime_error(r.error().message);
    return std::move(*r);
}

LabelType labels(std::vector<std::string> names) {
    // An empty name list stands for LabelType::star(). Any other list, repeats included, goes
    // through from_list unchanged.
    return names.empty() ? LabelType::star() : LabelType::from_list(std::span<const std::string>(names));
}

// A graph held as the writer's input lists.
struct TestGraph {
    std::vector<std::string> node_names;
    std::vector<LabelType> node_labels;
    std::vector<io::Properties> node_props;
    std::vector<std::string> edge_names;
    std::vector<LabelType> edge_labels;
    std::vector<io::Properties> edge_props;
    std::vector<std::uint32_t> src, tgt;
    std::vector<bool> directed;

    // Appends to the three parallel node lists and returns the new node's position, which is its
    // id for edge endpoints and label indexes.
    std::uint32_t node(std::string name, std::vector<std::string> l, io::Properties p = {}) {
        node_names.push_back(std::move(name));
        node_labels.push_back(labels(std::move(l)));
        node_props.push_back(std::move(p));
        return static_cast<std::uint32_t>(node_names.size() - 1);
    }
    // The edge's id is its position in these lists. The endpoints are not checked here, so a test
    // can pass an endpoint outside the graph to the writer.
    void edge(std::string name, std::uint32_t s, std::uint32_t t, bool dir, std::vector<std::string> l,
              io::Properties p = {}) {
        edge_names.push_back(std::move(name));
        edge_labels.push_back(labels(std::move(l)));
        edge_props.push_back(std::move(p));
        src.push_back(s);
        tgt.push_back(t);
        directed.push_back(dir);
    }
    // Records a failed expectation if MemoryGraphStore rejects the lists.
    kelvra::model::MemoryGraphStore store() const {
        auto built = kelvra::model::MemoryGraphStore::from_raw(node_names, node_labels, node_props, edge_names,
                                                               edge_labels, edge_props, src, tgt, directed);
        EXPECT_TRUE(built.has_value());
        return std::move(*built);
    }
    // Packs the lists in the order GraphLists takes them. The direction flags are passed by
    // address.
    io::GraphLists lists() const {
        return {node_names, node_labels, node_props, edge_names, edge_labels, edge_props, src, tgt, &directed};
    }
};

// Everything a written file holds, read back with the stored-structure readers.
struct FileImage {
    kelvra::pager::FileHeader header;
    std::uint64_t file_size = 0;
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> node_labels, edge_labels;
    std::vector<io::Properties> node_props, edge_props;
    std::vector<std::string> node_names, edge_names;
    EdgeTopology topo;
    std::map<std::string, std::vector<std::uint32_t>> nodes_by_label, edges_by_label;
    AdjacencyArrays adjacency;

    // Reads in dependency order. The string and name tables are loaded first, from page-id chains
    // at their header roots. Property keys, label names and string values decode through the
    // string table, while element names decode through the name table. Node records are found
    // through the node-location list and edge records through the topology. A 64-page cache is
    // used.
    static FileImage read(const std::string& path) {
        FileImage image;
        image.file_size = std::filesystem::file_size(path);
        Pager pager = must(Pager::open_with_cache(path, 64));
        const auto& h = pager.header();
        image.header = h;
        auto string_pages = must(disk_index::read_u32_chain(pager, h.string_table_root));
        StringTable strings = must(StringTable::load(string_pages, pager));
        auto name_pages = must(disk_index::read_u32_chain(pager, h.name_table_root));
        StringTable names = must(StringTable::load(name_pages, pager));
        auto text = [&](std::uint32_t id) { return *strings.get(id); };
        auto decode = [&](const std::vector<PropEntry>& entries) {
            io::Properties props;
            // Each stored entry maps its key id to text and converts its value through the string
            // table. A value that fails to convert throws through must.
            for (const auto& entry : entries) props.emplace(text(entry.key), must(prop_to_value(entry.value, strings)));
            return props;
        };
        auto label_names = [&](const std::vector<std::uint32_t>& ids) {
            std::vector<std::string> out;
            for (auto id : ids) out.push_back(text(id));
            return out;
        };
        // The location list is read with the header's node count, so records come back in node-id
        // order.
        for (RecordLoc loc : must(disk_index::read_node_locs(pager, h.node_locs_root, h.node_count)).list()) {
            DecodedNode node = must(record::read_node_at(pager, loc));
            image.node_names.push_back(*names.get(node.name_id));
            image.node_labels.push_back(label_names(node.label_ids));
            image.node_props.push_back(decode(node.props));
        }
        image.topo = must(disk_index::read_edge_topo(pager, h.edge_topo_root, h.edge_count));
        // Each edge record must agree with the topology arrays on both endpoints and on direction.
        for (std::size_t e = 0; e < image.topo.locs.size(); ++e) {
            DecodedEdge edge = must(record::read_edge_at(pager, image.topo.locs[e]));
            EXPECT_EQ(edge.src, image.topo.src[e]);
            EXPECT_EQ(edge.tgt, image.topo.tgt[e]);
            EXPECT_EQ(edge.directed, image.topo.directed[e]);
            image.edge_names.push_back(*names.get(edge.name_id));
            image.edge_labels.push_back(label_names(edge.label_ids));
            image.edge_props.push_back(decode(edge.props));
        }
        // The emplace must insert, so a label that appears twice in the index fails the test.
        for (const auto& l : must(disk_index::read_label_index(pager, h.node_label_index_root))) {
            EXPECT_TRUE(image.nodes_by_label.emplace(text(l.label_id), l.ids).second);
        }
        for (const auto& l : must(disk_index::read_label_index(pager, h.edge_label_index_root))) {
            EXPECT_TRUE(image.edges_by_label.emplace(text(l.label_id), l.ids).second);
        }
        image.adjacency = must(disk_index::read_adjacency_csr(pager, h.csr_root));
        return image;
    }
};

// The label names of a label set, as the writer flattens them.
std::vector<std::string> flat(const LabelType& l) {
    std::vector<std::string> out;
    // Keeps the order for_each_label yields, repeats included, which is the order the label
    // indexes are compared against.
    io::for_each_label(l, [&](std::string_view name) { out.emplace_back(name); });
    return out;
}

// Properties without their Null values, which are not stored.
io::Properties stored(const io::Properties& props) {
    // Drops only top-level Null values. Nulls nested inside lists or records stay, and the reader
    // is expected to return them.
    io::Properties out;
    for (const auto& [k, v] : props) {
        if (!v.is_null()) out.emplace(k, v);
    }
    return out;
}

class GraphWriterTest : public ::testing::Test {
protected:
    // Names a file inside the test's own temporary directory. The default is "db".
    std::string path(const std::string& name = "db") const { return dir_.file(name); }
    bool exists(const std::string& p) const { return std::filesystem::exists(p); }
    // The names in the test's directory: what a write left beside the database.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(path()).parent_path()))
            names.push_back(e.path().filename().string());
        return names;
    }

private:
    kelvra::testing::TempDir dir_;
};

TEST_F(GraphWriterTest, EmptyGraphFileLayout) {
    TestGraph g;
    ASSERT_TRUE(io::save_graph(g.lists(), path()).has_value());
    const FileImage image = FileImage::read(path());
    // Sixteen pages of 4096 bytes: 16 * 4096 = 65536.
    EXPECT_EQ(image.file_size, 65536u);
    const auto& h = image.header;
    EXPECT_EQ(h.page_count, 16u);
    EXPECT_EQ(h.free_list_head, 0u);
    EXPECT_EQ(h.node_count, 0u);
    EXPECT_EQ(h.edge_count, 0u);
    // Tables on pages 1 and 2, label indexes 3 and 4, the six arrays 5..10 under root 11,
    // table page lists 12 and 13, node locations 14, edge topology 15.
    EXPECT_EQ(h.node_label_index_root, 3u);
    EXPECT_EQ(h.edge_label_index_root, 4u);
    EXPECT_EQ(h.csr_root, 11u);
    EXPECT_EQ(h.string_table_root, 12u);
    EXPECT_EQ(h.name_table_root, 13u);
    EXPECT_EQ(h.node_locs_root, 14u);
    EXPECT_EQ(h.edge_topo_root, 15u);
    EXPECT_EQ(h.adjacency_root, 0u);
    EXPECT_EQ(h.catalog_root, 0u);
    EXPECT_EQ(h.index_spec_root, 0u);
    EXPECT_FALSE(h.active_type_name.has_value());
    // The graph id written here is expected to be odd.
    EXPECT_EQ(h.graph_id % 2, 1u);
    // With no nodes, each of the three offset arrays holds a single 0, since offsets have
    // node_count + 1 entries. The three edge-id arrays are empty.
    for (std::size_t k : {0, 2, 4}) EXPECT_EQ(image.adjacency[k], std::vector<std::uint32_t>{0});
    for (std::size_t k : {1, 3, 5}) EXPECT_TRUE(image.adjacency[k].empty());
    EXPECT_TRUE(image.nodes_by_label.empty());
    auto bytes = kelvra::testing::read_bytes(path());
    EXPECT_EQ(bytes[4096], 5);  // page 1: string table
    EXPECT_EQ(bytes[2 * 4096], 10);  // page 2: name table
}

TEST_F(GraphWriterTest, EveryStoredStructureReadsBack) {
    TestGraph g;
    // Both the property value and the node name are longer than one 4096-byte page.
    const std::string long_text(9000, 'q');
    const std::string long_name = "node-" + std::string(5000, 'n');
    // Keys are given out of order, and the list holds a nested Null that must survive the round
    // trip.
    kelvra::model::Record rec{{"z", Value(1)}, {"a", Value(kelvra::model::List{Value("in"), Value()})}};
    const auto a = g.node("a", {"Person", "Admin"},
                          {{"int", Value(std::int64_t{-9})},
                           {"float", Value(2.5)},
                           {"str", Value("héllo")},
                           {"bool", Value(true)},
                           {"long", Value(long_text)},
                           {"nested", Value(kelvra::model::List{Value(1), Value(), Value(kelvra::model::List{Value(
                                                                                   std::numeric_limits<std::int64_t>::min())})})},
                           {"rec", Value(rec)},
                           {"gone", Value()}});
    const auto b = g.node(long_name, {});
    // A repeated label: c is listed twice under Person in the node label index.
    const auto c = g.node("c", {"Person", "Person"}, {{"int", Value(3)}});
    g.edge("loop-d", a, a, true, {"KNOWS"}, {{"w", Value(0.25)}});
    g.edge("loop-u", b, b, false, {});
    g.edge("ab", a, b, false, {"KNOWS", "LIKES"}, {{"gone", Value()}});
    g.edge("ca", c, a, true, {"LIKES"});
    ASSERT_TRUE(io::save_graph(g.lists(), path()).has_value());

    const FileImage image = FileImage::read(path());
    EXPECT_EQ(image.header.node_count, 3u);
    EXPECT_EQ(image.header.edge_count, 4u);
    // Names come back in id order for nodes and for edges.
    EXPECT_EQ(image.node_names, g.node_names);
    EXPECT_EQ(image.edge_names, g.edge_names);
    for (std::size_t i = 0; i < g.node_names.size(); ++i) {
        EXPECT_EQ(image.node_labels[i], flat(g.node_labels[i]));
        EXPECT_EQ(image.node_props[i], stored(g.node_props[i])) << i;
    }
    for (std::size_t e = 0; e < g.edge_names.size(); ++e) {
        EXPECT_EQ(image.edge_labels[e], flat(g.edge_labels[e]));
        EXPECT_EQ(image.edge_props[e], stored(g.edge_props[e])) << e;
    }
    EXPECT_EQ(image.topo.src, g.src);
    EXPECT_EQ(image.topo.tgt, g.tgt);
    EXPECT_EQ(image.topo.directed.to_vector(), g.directed);

    // A label listed twice lists its element twice.
    using Ids = std::vector<std::uint32_t>;
    EXPECT_EQ(image.nodes_by_label, (std::map<std::string, Ids>{{"Person", {a, c, c}}, {"Admin", {a}}}));
    // Edge ids are positions: loop-d 0, loop-u 1, ab 2, ca 3. KNOWS holds 0 and 2, LIKES holds 2
    // and 3. Edges with no labels appear in no index.
    EXPECT_EQ(image.edges_by_label, (std::map<std::string, Ids>{{"KNOWS", {0, 2}}, {"LIKES", {2, 3}}}));

    // The directed self-loop stands once out and once in; the undirected one twice.
    const auto& adj = image.adjacency;
    // Node v's slice of each id array is [off[v], off[v+1]). Outgoing: a has loop-d (0) and c has
    // ca (3), giving offsets 0,1,1,2 and list 0,3. Incoming: a receives loop-d and ca, giving
    // 0,2,2,2. Undirected: a has ab (2), and b has loop-u twice plus ab, giving offsets 0,1,4,4
    // and list 2 | 1,1,2.
    EXPECT_EQ(adj[0], (Ids{0, 1, 1, 2}));  // out offsets
    EXPECT_EQ(adj[1], (Ids{0, 3}));
    EXPECT_EQ(adj[2], (Ids{0, 2, 2, 2}));  // in offsets
    EXPECT_EQ(adj[3], (Ids{0, 3}));
    EXPECT_EQ(adj[4], (Ids{0, 1, 4, 4}));  // undirected offsets
    EXPECT_EQ(adj[5], (Ids{2, 1, 1, 2}));
}

TEST_F(GraphWriterTest, InMemoryGraphSavesThroughTheWriter) {
    TestGraph g;
    const auto a = g.node("a", {"P", "Q"}, {{"x", Value(1)}, {"s", Value("t")}});
    const auto b = g.node("b", {});
    g.edge("ab", a, b, true, {"R"}, {{"w", Value(0.5)}});
    g.edge("bb", b, b, false, {});
    const kelvra::model::MemoryGraphStore store = g.store();
    ASSERT_TRUE(store.save(path()).has_value());
    const FileImage image = FileImage::read(path());
    EXPECT_EQ(image.node_names, g.node_names);
    // Compared directly because this graph has no Null properties to drop.
    EXPECT_EQ(image.node_props, g.node_props);
    EXPECT_EQ(image.edge_props, g.edge_props);
    // Label order as given is kept.
    EXPECT_EQ(image.node_labels[0], (std::vector<std::string>{"P", "Q"}));
    EXPECT_EQ(image.topo.directed.to_vector(), g.directed);
    // The save fails on an existing file and reports the writer's error.
    auto again = store.save(path());
    ASSERT_FALSE(again.has_value());
    EXPECT_NE(again.error().message.find("cannot create"), std::string::npos);

    const kelvra::model::MemoryGraphStore empty = TestGraph{}.store();
    // The atomic save does replace an existing database, here with an empty graph.
    ASSERT_TRUE(io::save_graph_with_catalog_and_indexes_atomic(empty, {}, {}, path()).has_value());
    EXPECT_EQ(FileImage::read(path()).header.node_count, 0u);
}

TEST_F(GraphWriterTest, ManyElementsSpanPagesInIdOrder) {
    TestGraph g;
    for (std::uint32_t i = 0; i < 3000; ++i) {
        g.node("n" + std::to_string(i), {"L" + std::to_string(i % 40)}, {{"i", Value(std::int64_t{i})}});
    }
    // Sources are e % 3000 and targets (e * 7) % 3000. Every fifth edge is undirected.
    for (std::uint32_t e = 0; e < 5000; ++e) g.edge("e" + std::to_string(e), e % 3000, (e * 7) % 3000, e % 5 != 0, {"R"});
    ASSERT_TRUE(io::save_graph(g.lists(), path()).has_value());
    const FileImage image = FileImage::read(path());
    EXPECT_EQ(image.node_names, g.node_names);
    EXPECT_EQ(image.edge_names, g.edge_names);
    // Samples every 299th node rather than all 3000.
    for (std::uint32_t i = 0; i < 3000; i += 299) EXPECT_EQ(image.node_props[i], g.node_props[i]);
    EXPECT_EQ(image.topo.src, g.src);
    EXPECT_EQ(image.edges_by_label.at("R").size(), 5000u);
    ASSERT_EQ(image.nodes_by_label.size(), 40u);
    for (const auto& [label, ids] : image.nodes_by_label) {
        // 3000 nodes over 40 labels is 75 per label. Node i carries label L(i % 40), so every id
        // in a label's list must match it.
        ASSERT_EQ(ids.size(), 75u);
        for (std::size_t k = 0; k < ids.size(); ++k) EXPECT_EQ("L" + std::to_string(ids[k] % 40), label);
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    }
    // Each node's outgoing slice ascends by edge id.
    const auto& off = image.adjacency[0];
    const auto& out = image.adjacency[1];
    for (std::size_t v = 0; v < 3000; ++v) {
        EXPECT_TRUE(std::is_sorted(out.begin() + off[v], out.begin() + off[v + 1]));
    }
}

TEST_F(GraphWriterTest, UnstorableValuesAndOversizedRecordsFailWithoutLeavingAFile) {
    struct Case {
        Value value;
        IoErrorKind kind;
        std::string message;
    };
    kelvra::model::List too_big(452, Value(1));
    too_big.push_back(Value());
    // The two trailing Nulls inside the list are kept, so they count toward the record size quoted
    // in the last message.
    too_big.push_back(Value());  // a record of 4087 bytes
    const Case cases[] = {
        {Value::node(1), IoErrorKind::InvalidData, "node / edge reference values cannot be stored as properties"},
        {Value(kelvra::model::List{Value(1), Value::edge(2)}), IoErrorKind::InvalidData,
         "node / edge reference values cannot be stored as properties"},
        {Value::path({Value::node(0)}), IoErrorKind::InvalidData,
         "node / edge reference values cannot be stored as properties"},
        {Value(kelvra::model::Record{{"d", Value::date(3)}}), IoErrorKind::InvalidData,
         "temporal values cannot be stored as properties yet"},
        {Value::local_datetime(5), IoErrorKind::InvalidData, "temporal values cannot be stored as properties yet"},
        {Value(too_big), IoErrorKind::Other,
         "node `` does not fit in a page: its labels and properties take 4087 bytes, at most 4086 fit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TestGraph g;
        // A valid node comes first, so the failure arises on the second node after writing has
        // begun. The node with the bad value is named "", which is why the oversized-record
        // message shows an empty name.
        g.node("ok", {"L"});
        g.node("", {}, {{"p", c.value}});
        auto written = io::save_graph(g.lists(), path());
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().kind, c.kind);
        EXPECT_EQ(written.error().message, c.message);
        // Each failure removes the partly written file.
        EXPECT_FALSE(exists(path()));
    }
    // One Null fewer: the record is exactly 4086 bytes and fits a fresh page.
    too_big.pop_back();
    TestGraph g;
    g.node("", {}, {{"p", Value(too_big)}});
    ASSERT_TRUE(io::save_graph(g.lists(), path()).has_value());
    // The nested Null inside the list reads back with it.
    EXPECT_EQ(FileImage::read(path()).node_props[0].at("p"), Value(too_big));
}

TEST_F(GraphWriterTest, EdgeEndpointOutsideTheGraphIsRefused) {
    TestGraph g;
    g.node("a", {});
    // The target 1 refers to a node that does not exist, since the graph holds only node 0.
    g.edge("e", 0, 1, true, {});
    auto written = io::save_graph(g.lists(), path());
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind, IoErrorKind::InvalidData);
    EXPECT_FALSE(exists(path()));

    // A broken invariant of the input throws, and the file goes too.
    g.tgt[0] = 0;
    // The direction list now has two entries for one edge. The lists no longer have matching
    // lengths, and that breaks the writer's input invariant.
    g.directed.push_back(true);
    EXPECT_THROW((void)io::save_graph(g.lists(), path()), kelvra::support::InternalError);
    EXPECT_FALSE(exists(path()));
}

TEST_F(GraphWriterTest, ExistingFilesAreRefusedAndKept) {
    TestGraph g;
    // A non-database file already stands at the path. A plain save must refuse it with
    // AlreadyExists and leave its three bytes as they were.
    kelvra::testing::write_bytes(path(), {1, 2, 3});
    auto direct = io::save_graph(g.lists(), path());
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(direct.error().kind, IoErrorKind::AlreadyExists);
    EXPECT_EQ(kelvra::testing::read_bytes(path()), (std::vector<std::uint8_t>{1, 2, 3}));

    // A file beside the database under any name blocks no atomic save, which
    // writes under a name of its own and leaves that file alone.
    kelvra::testing::write_bytes(path("db.tmp"), {4});
    auto atomic = io::save_graph_with_catalog_and_indexes_atomic(g.lists(), {}, {}, path());
    ASSERT_TRUE(atomic.has_value()) << atomic.error().message;
    EXPECT_EQ(kelvra::testing::read_bytes(path("db.tmp")), std::vector<std::uint8_t>{4});
    // The atomic save wrote a valid, empty database over the path.
    EXPECT_EQ(FileImage::read(path()).header.node_count, 0u);  // a database now stands there
}

TEST_F(GraphWriterTest, AtomicSaveReplacesTheDatabaseWithCatalogAndDefinitions) {
    TestGraph g;
    g.node("a", {"P"}, {{"x", Value(1)}});
    ASSERT_TRUE(io::save_graph(g.lists(), path()).has_value());
    // Kept so the atomic replacement can be shown to carry a new graph id.
    const std::uint64_t first_id = FileImage::read(path()).header.graph_id;

    const auto catalog = *kelvra::store::GraphTypeCatalog::from_json(
        R"({"version":1,"types":{"T":{"nodes":[],"edges":[]}},"active":"T","validations":{}})");
    std::vector<IndexSpec> specs(2);
    // One automatic hash index and one declared btree index over the same label and property.
    specs[0] = {.name = "P_x_auto_hash", .label = "P", .prop = "x", .kind = IndexKind::Hash, .is_auto = true};
    specs[1] = {.name = "P_x_btree", .label = "P", .prop = "x", .kind = IndexKind::BTree};
    g.node("b", {});
    ASSERT_TRUE(io::save_graph_with_catalog_and_indexes_atomic(g.lists(), catalog, specs, path()).has_value());
    // Only the database remains: the atomic save's temporary file is gone.
    EXPECT_EQ(entries(), std::vector<std::string>{"db"});

    const FileImage image = FileImage::read(path());
    EXPECT_EQ(image.node_names, g.node_names);
    EXPECT_NE(image.header.graph_id, first_id);
    // The file holds exactly the header's page count of 4096-byte pages.
    EXPECT_EQ(image.file_size, std::uint64_t{image.header.page_count} * 4096);
    Pager pager = must(Pager::open_with_cache(path(), 16));
    EXPECT_EQ(must(catalog_io::read_catalog(pager, pager.header().catalog_root)), catalog);
    // Only the declared definition is stored.
    EXPECT_EQ(must(secondary_index_io::read_specs(pager, pager.header().index_spec_root)),
              (std::vector<DeclaredSpec>{{"P_x_btree", "P", "x", IndexKind::BTree}}));

    // With only automatic indexes no chain is stored; a failing atomic save removes its own temporary file.
    g.node("bad", {}, {{"d", Value::date(1)}});
    auto failed = io::save_graph_with_catalog_and_indexes_atomic(g.lists(), catalog, {}, path());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(entries(), std::vector<std::string>{"db"});
    EXPECT_EQ(FileImage::read(path()).node_names.size(), 2u);
    // Clearing the bad node's properties lets the next save succeed. Dropping the declared spec
    // leaves only the automatic one, so no spec chain is written, while the catalog is still
    // stored.
    g.node_props.back().clear();
    specs.pop_back();
    ASSERT_TRUE(io::save_graph_with_catalog_and_indexes_atomic(g.lists(), catalog, specs, path()).has_value());
    EXPECT_EQ(FileImage::read(path()).header.index_spec_root, 0u);
    EXPECT_NE(FileImage::read(path()).header.catalog_root, 0u);
}

}  // namespace
