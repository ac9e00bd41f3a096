// The whole-file writer against a plain reference: the same graph written
// element by element through unbuffered page reads and writes must give the
// same file, byte for byte (the random graph id aside).
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../pager/temp_dir.hpp"
#include "pager/slotted_page.hpp"
#include "store/disk_index.hpp"
#include "store/graph_writer.hpp"
#include "store/lazy_graph_store.hpp"
#include "store/name_ids.hpp"

namespace {

using namespace kelvra;
using namespace kelvra::store;
using kelvra::model::Value;
using kelvra::pager::PageId;
using kelvra::pager::Pager;
using kelvra::pager::PageType;
using kelvra::types::LabelType;

// Unwraps an `IoResult`, turning an error into a `std::runtime_error` carrying its message. This
// lets the reference writer read as straight-line code, and a throw inside a test fails that test.
template <class T>
T must(support::IoResult<T> r) {
    if (!r) throw std::runtime_error(r.error().message);
    return std::move(*r);
}
void must(support::IoResult<void> r) {
    if (!r) throw std::runtime_error(r.error().message);
}

// Appends a record to the newest page of its kind, reading that page back from
// the pager and writing it again for every record.
RecordLoc reference_store_cell(Pager& pager, PageType type, const std::vector<std::uint8_t>& cell,
                               std::vector<PageId>& pages) {
    // `slotted_append` yields no slot when the cell does not fit, and only then is a page
    // allocated. Each kind's records therefore fill pages strictly in order, and a full page is
    // never written again.
    if (!pages.empty()) {
        pager::Page page = must(pager.read_page(pages.back()));
        if (auto slot = pager::slotted_append(page, cell)) {
            must(pager.write_page(pages.back(), page));
            return {pages.back(), *slot};
        }
    }
    // A fresh page holds the cell in slot 0, hence the location `{id, 0}`.
    const PageId id = must(pager.allocate_page());
    must(pager.write_page(id, pager::new_slotted_page(type, cell)));
    pages.push_back(id);
    return {id, 0};
}

// The writer's algorithm in its plainest form: one intern, one encode and one
// page read and write per element, the pager writing every page and header
// change through at once.
void reference_write(const io::GraphLists& g, const std::string& path) {
    Pager pager = must(Pager::create_with_cache(path, pager::kDefaultCachePages));
    // Label names, property keys and string values share one table; element names go to a separate
    // one of another page type.
    StringTable strings = must(StringTable::create(pager, PageType::StringTable));
    StringTable names = must(StringTable::create(pager, PageType::NameTable));
    // Index 0 gathers node label postings and index 1 edge ones, matching the `kind` loop below.
    std::vector<LabelPostings> label_lists[2];
    // Appends `element` to the label's list, creating the list on first use. Lists thus follow
    // first use of each label, and ids inside a list ascend because elements come in order.
    auto post = [](std::vector<LabelPostings>& lists, std::uint32_t label, std::uint32_t element) {
        for (auto& l : lists) {
            if (l.label_id == label) return l.ids.push_back(element);
        }
        lists.push_back({label, {element}});
    };
    std::vector<PageId> record_pages[2];
    std::vector<RecordLoc> locs[2];
    for (int kind = 0; kind < 2; ++kind) {
        const bool edges = kind == 1;
        const auto& element_names = edges ? g.edge_names : g.node_names;
        for (std::size_t i = 0; i < element_names.size(); ++i) {
            // Interning runs element by element, nodes before edges, and this order fixes the ids
            // every string receives.
            const std::uint32_t name_id = must(names.intern(element_names[i], pager));
            std::vector<std::uint32_t> label_ids;
            io::for_each_label(edges ? g.edge_labels[i] : g.node_labels[i], [&](std::string_view label) {
                label_ids.push_back(must(strings.intern(label, pager)));
            });
            std::vector<PropEntry> props;
            for (const auto& [key, value] : edges ? g.edge_props[i] : g.node_props[i]) {
                // A Null property is left out of the record, and its key is not interned either.
                if (value.is_null()) continue;
                const std::uint32_t key_id = must(strings.intern(key, pager));
                props.push_back({key_id, must(value_to_prop(value, strings, pager))});
            }
            // `edge_directed` is dereferenced here and below, so `GraphLists` must carry a
            // direction vector.
            const auto cell = edges ? record::encode_edge(name_id, label_ids, props, g.edge_src[i], g.edge_tgt[i],
                                                          (*g.edge_directed)[i])
                                    : record::encode_node(name_id, label_ids, props);
            locs[kind].push_back(reference_store_cell(pager, edges ? PageType::EdgeData : PageType::NodeData, cell,
                                                      record_pages[kind]));
            // Postings hold the element's index within its own kind, not an id across nodes and
            // edges.
            for (std::uint32_t label : label_ids) post(label_lists[kind], label, static_cast<std::uint32_t>(i));
        }
    }
    // Label indexes are written after every record page, then the CSR and lists below. Matching
    // the file depends on this allocation order.
    const PageId node_labels = must(disk_index::write_label_index(pager, label_lists[0]));
    const PageId edge_labels = must(disk_index::write_label_index(pager, label_lists[1]));

    const std::size_t n = g.node_names.size();
    // A directed edge goes to out under its source and to in under its target. An undirected edge
    // is listed under both ends, so an undirected self-loop appears twice under one node.
    std::vector<IdPair> pairs[3];  // out, in, undirected: (node, edge)
    for (std::uint32_t e = 0; e < g.edge_src.size(); ++e) {
        if ((*g.edge_directed)[e]) {
            pairs[0].emplace_back(g.edge_src[e], e);
            pairs[1].emplace_back(g.edge_tgt[e], e);
        } else {
            pairs[2].emplace_back(g.edge_src[e], e);
            pairs[2].emplace_back(g.edge_tgt[e], e);
        }
    }
    AdjacencyArrays arrays;
    for (int k = 0; k < 3; ++k) {
        // Counting sort into CSR, with offsets at 2k and ids at 2k+1. Example: pairs
        // (1,e0),(0,e1),(1,e2) with n=2 count to [0,1,2], sum to [0,1,3] and place ids [e1,e0,e2].
        // Within a node, edges keep ascending order.
        auto& offsets = arrays[2 * k];
        auto& ids = arrays[2 * k + 1];
        offsets.assign(n + 1, 0);
        for (const auto& [v, e] : pairs[k]) ++offsets[v + 1];
        for (std::size_t v = 0; v < n; ++v) offsets[v + 1] += offsets[v];
        ids.assign(pairs[k].size(), 0);
        std::vector<std::uint32_t> cursor(offsets.begin(), offsets.end() - 1);
        for (const auto& [v, e] : pairs[k]) ids[cursor[v]++] = e;
    }
    const PageId csr = must(disk_index::write_adjacency_csr(pager, arrays));
    // Table page lists are taken only after every intern, so they include every page the tables
    // grew to.
    const PageId string_root = must(disk_index::write_u32_list(pager, strings.pages()));
    const PageId name_root = must(disk_index::write_u32_list(pager, names.pages()));
    const PageId node_locs = must(disk_index::write_node_locs(pager, locs[0]));
    const PageId edge_topo = must(disk_index::write_edge_topo(pager, locs[1], g.edge_src, g.edge_tgt, *g.edge_directed));

    // Header fields are set in memory and written once, after every structure whose root they
    // record.
    pager::FileHeader& h = pager.header();
    h.node_count = static_cast<std::uint32_t>(n);
    h.edge_count = static_cast<std::uint32_t>(g.edge_src.size());
    h.string_table_root = string_root;
    h.name_table_root = name_root;
    h.node_label_index_root = node_labels;
    h.edge_label_index_root = edge_labels;
    h.node_locs_root = node_locs;
    h.edge_topo_root = edge_topo;
    h.csr_root = csr;
    must(pager.write_header());
}

// The bytes of a file with its graph id set to 0.
std::vector<std::uint8_t> bytes_without_graph_id(const std::string& path) {
    {
        // The inner scope destroys the pager before the file is read, so the bytes read include
        // the zeroed graph id.
        Pager pager = must(Pager::open_with_cache(path, 4));
        pager.header().graph_id = 0;
        must(pager.write_header());
    }
    return kelvra::testing::read_bytes(path);
}

struct Lists {
    std::vector<std::string> node_names, edge_names;
    std::vector<LabelType> node_labels, edge_labels;
    std::vector<io::Properties> node_props, edge_props;
    std::vector<std::uint32_t> src, tgt;
    std::vector<bool> directed;
    // `directed` is passed by pointer, so the `Lists` must outlive any `GraphLists` taken from it.
    io::GraphLists lists() const {
        return {node_names, node_labels, node_props, edge_names, edge_labels, edge_props, src, tgt, &directed};
    }
};

// Enough elements for every structure to run over many pages: repeated and
// unique names (some long enough for overflow pages), names shared between
// nodes and edges, labels repeated within a set, unique and repeated string
// values, nested lists and records, Null properties, self-loops of both kinds.
Lists varied_graph(std::size_t nodes, std::size_t edges) {
    Lists g;
    const LabelType node_sets[] = {
        LabelType::label("Person"), LabelType::star(),
        LabelType::and_(LabelType::label("Person"), LabelType::label("Admin")),
        LabelType::and_(LabelType::label("City"), LabelType::label("City"))};
    const LabelType edge_sets[] = {LabelType::label("KNOWS"), LabelType::label("Person"), LabelType::star()};
    for (std::size_t i = 0; i < nodes; ++i) {
        // Every 97th node from 5 gets a name of at least 4100 x's. Other multiples of 13 get one
        // of 50 shared names, which repeat and coincide with edge names shared-0 to shared-49.
        g.node_names.push_back(i % 97 == 5 ? "node-" + std::string(4100 + i % 9000, 'x')
                               : i % 13 == 0 ? "shared-" + std::to_string(i % 50)
                                             : "n" + std::to_string(i));
        // The sets include the star type and City given twice.
        g.node_labels.push_back(node_sets[i % 4]);
        io::Properties props;
        props.emplace("id", Value(static_cast<std::int64_t>(i)));
        if (i % 3 != 0) props.emplace("city", Value(i % 2 ? "Oslo" : "Lyon"));
        if (i % 5 == 0) props.emplace("tag", Value("tag-" + std::to_string(i)));
        // A Null-valued property, which both writers must leave out.
        if (i % 7 == 0) props.emplace("gone", Value());
        if (i % 11 == 0) {
            props.emplace("list", Value(model::List{Value(1.5), Value(), Value("Oslo"),
                                                    Value(model::Record{{"k" + std::to_string(i % 4), Value(true)}})}));
        }
        if (i % 401 == 0) props.emplace("essay", Value(std::string(5000 + i, 'e')));
        g.node_props.push_back(std::move(props));
    }
    for (std::size_t e = 0; e < edges; ++e) {
        g.edge_names.push_back(e % 17 == 0 ? "shared-" + std::to_string(e % 60) : "e" + std::to_string(e));
        g.edge_labels.push_back(edge_sets[e % 3]);
        io::Properties props;
        props.emplace("weight", Value(static_cast<double>(e % 100) / 7.0));
        if (e % 2 == 0) props.emplace("since", Value(static_cast<std::int64_t>(1990 + e % 35)));
        if (e % 9 == 0) props.emplace("note", Value("note-" + std::to_string(e % 300)));
        g.edge_props.push_back(std::move(props));
        // Multiplying by 7919 modulo the node count spreads the sources; edges exist only when
        // nodes is nonzero in the cases used.
        const auto s = static_cast<std::uint32_t>((e * 7919) % nodes);
        g.src.push_back(s);
        // Every 23rd edge is a self-loop and every 4th is undirected. Edges divisible by 92 are
        // therefore undirected self-loops, and the other multiples of 23 are directed ones.
        g.tgt.push_back(e % 23 == 0 ? s : static_cast<std::uint32_t>((e * 104729 + 3) % nodes));
        g.directed.push_back(e % 4 != 0);
    }
    return g;
}

TEST(WriterBytes, SameFileAsThePlainReference) {
    struct Case {
        std::size_t nodes, edges;
    };
    // Empty, a few elements, and a graph of several thousand pages.
    for (const Case c : {Case{0, 0}, Case{3, 4}, Case{20000, 90000}}) {
        // Edge counts differ between cases, so they serve as the trace label.
        SCOPED_TRACE(c.edges);
        kelvra::testing::TempDir dir;
        const Lists g = varied_graph(c.nodes, c.edges);
        ASSERT_TRUE(io::save_graph(g.lists(), dir.file("written")).has_value());
        reference_write(g.lists(), dir.file("reference"));
        // Each write draws a random graph id, so both files have it zeroed and every other byte
        // must match.
        const auto written = bytes_without_graph_id(dir.file("written"));
        const auto reference = bytes_without_graph_id(dir.file("reference"));
        // Sizes are asserted first, so a length mismatch stops the case before the whole-vector
        // comparison.
        ASSERT_EQ(written.size(), reference.size());
        EXPECT_TRUE(written == reference);
        if (c.edges > 1000) {
            // The large case must span over 2000 pages, so the multi-page paths of every structure
            // run.
            EXPECT_GT(written.size(), 2000 * pager::kPageSize);
        }
    }
}

// The same lists handed over the way a bulk import hands its columns: label
// names instead of label sets, properties as parallel names and values (a
// Null value alternately as a null pointer), and, when asked, the repeated
// names worked out by the source.
class ColumnSource final : public io::GraphSource {
public:
    // Holds `g` by reference, so the `Lists` must outlive the source.
    ColumnSource(const Lists& g, bool knows_names) : g_(g), knows_names_(knows_names) {}
    std::size_t node_count() const override { return g_.node_names.size(); }
    std::size_t edge_count() const override { return g_.edge_names.size(); }
    // Copies the name into the caller's buffer and returns a view of it, valid until that buffer
    // changes.
    std::string_view node_name(std::size_t i, std::string& buffer) const override {
        return buffer = g_.node_names[i];
    }
    std::string_view edge_name(std::size_t e, std::string& buffer) const override {
        return buffer = g_.edge_names[e];
    }
    // `fill` reuses member vectors, so the spans placed in `out` stay valid only until the next
    // `node_parts` or `edge_parts` call.
    void node_parts(std::size_t i, io::ElementParts& out) override { fill(g_.node_labels[i], g_.node_props[i], i, out); }
    void edge_parts(std::size_t e, io::ElementParts& out) override { fill(g_.edge_labels[e], g_.edge_props[e], e, out); }
    std::span<const std::uint32_t> edge_sources() const override { return g_.src; }
    std::span<const std::uint32_t> edge_targets() const override { return g_.tgt; }
    const std::vector<bool>* edge_directions() const override { return &g_.directed; }
    std::optional<NameIds> name_ids() const override {
        if (!knows_names_) return std::nullopt;
        // Rebuilds the repeats from all node and edge names. The test expects the file to be
        // identical with and without them.
        return NameIds::from_repeats(NameIds::build(g_.node_names, g_.edge_names).repeats());
    }
    std::optional<io::AdjacencyViews> adjacency() const override {
        // Views point into `held_`, which is set only by the held-adjacency test; without it the
        // writer builds adjacency itself.
        if (!held_) return std::nullopt;
        io::AdjacencyViews views;
        for (std::size_t i = 0; i < views.size(); ++i) views[i] = (*held_)[i];
        return views;
    }
    // Adjacencies the source claims to hold.
    std::optional<AdjacencyArrays> held_;

private:
    void fill(const LabelType& labels, const io::Properties& props, std::size_t k, io::ElementParts& out) {
        // `out` is reset so that nothing from the previous element carries over.
        out = {};
        labels_.clear();
        io::for_each_label(labels, [&](std::string_view l) { labels_.emplace_back(l); });
        out.label_names = labels_;
        names_.clear();
        values_.clear();
        for (const auto& [name, value] : props) {
            names_.push_back(name);
            // A Null value goes as nullptr for even `k` and as a pointer to the Null `Value` for
            // odd `k`, so the writer must treat both alike. Pointers refer into `g`'s properties.
            values_.push_back(value.is_null() && k % 2 == 0 ? nullptr : &value);
        }
        out.prop_names = names_;
        out.prop_values = values_;
    }

    const Lists& g_;
    bool knows_names_;
    std::vector<std::string> labels_, names_;
    std::vector<const Value*> values_;
};

TEST(WriterBytes, ColumnSourceWritesTheSameFile) {
    kelvra::testing::TempDir dir;
    const Lists g = varied_graph(3000, 12000);
    // The `GraphLists` path gives the reference bytes; the column source must match them both
    // without and with known names.
    ASSERT_TRUE(io::save_graph(g.lists(), dir.file("lists")).has_value());
    const auto lists = bytes_without_graph_id(dir.file("lists"));
    for (const bool knows_names : {false, true}) {
        SCOPED_TRACE(knows_names);
        ColumnSource source(g, knows_names);
        const std::string path = dir.file(knows_names ? "known" : "columns");
        ASSERT_TRUE(io::save_graph(source, path).has_value());
        EXPECT_TRUE(bytes_without_graph_id(path) == lists);
    }
}

// Adjacencies that a source holds are written only when they are the ones
// the writer builds from the edge lists; any other is rebuilt.
TEST(WriterBytes, HeldAdjacencyIsCheckedAgainstTheEdges) {
    kelvra::testing::TempDir dir;
    const Lists g = varied_graph(50, 300);
    ASSERT_TRUE(io::save_graph(g.lists(), dir.file("lists")).has_value());
    const auto lists = bytes_without_graph_id(dir.file("lists"));
    AdjacencyArrays built;
    {
        Pager pager = must(Pager::open_with_cache(dir.file("lists"), 16));
        // The CSR for the 50 nodes as the writer stored it, read back from the file. Each case
        // spoils a copy of it.
        built = must(disk_index::read_adjacency_csr(pager, pager.header().csr_root, 50));
    }
    // A node with at least two edges in list `k`: the position of its first.
    const auto busy = [&](std::size_t k) {
        for (std::size_t v = 0; v < 50; ++v) {
            if (built[k][v + 1] - built[k][v] >= 2 && built[k + 1][built[k][v]] != built[k + 1][built[k][v] + 1])
                return std::size_t{built[k][v]};
        }
        throw std::runtime_error("no node with two edges");
    };
    struct Case {
        std::string name;
        std::function<void(AdjacencyArrays&)> spoil;
    };
    const std::vector<Case> cases = {
        {"as built", [](AdjacencyArrays&) {}},
        {"outgoing order swapped", [&](AdjacencyArrays& a) { std::swap(a[1][busy(0)], a[1][busy(0) + 1]); }},
        {"incoming edge repeated", [&](AdjacencyArrays& a) { a[3][busy(2) + 1] = a[3][busy(2)]; }},
        {"undirected edge under the next node",
         [](AdjacencyArrays& a) {
             // Finds the first node v with undirected entries and lowers its end offset by one,
             // moving its last edge under node v+1 while the sizes stay valid.
             std::size_t v = 0;
             while (a[4][v + 1] == a[4][v]) ++v;
             --a[4][v + 1];
         }},
        {"undirected edge repeated", [&](AdjacencyArrays& a) { a[5][busy(4) + 1] = a[5][busy(4)]; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ColumnSource source(g, false);
        // Each case spoils a fresh copy of `built`.
        source.held_ = built;
        c.spoil(*source.held_);
        // Output files are named by the case's index in `cases`.
        const std::string path = dir.file("held-" + std::to_string(&c - cases.data()));
        ASSERT_TRUE(io::save_graph(source, path).has_value());
        // Every case, spoiled ones included, saves successfully and gives exactly the reference
        // bytes, so wrong arrays are rebuilt rather than rejected.
        EXPECT_TRUE(bytes_without_graph_id(path) == lists);
    }
}

TEST(WriterBytes, CatalogWrittenWithTheGraph) {
    kelvra::testing::TempDir dir;
    const Lists g = varied_graph(40, 90);
    ColumnSource source(g, false);
    store::GraphTypeCatalog catalog;
    // The catalog holds a default type from the star schema; the test checks that it survives the
    // file round trip.
    catalog.install_default(types::Schema::star());
    ASSERT_TRUE(io::save_graph(source, dir.file("db"), &catalog).has_value());
    EXPECT_FALSE(io::save_graph(source, dir.file("db"), &catalog).has_value());  // never over a file
    auto store = must(LazyGraphStore::open(dir.file("db")));
    // The store opened from the file returns a catalog whose JSON equals the one passed, alongside
    // the graph's own counts.
    EXPECT_EQ(store.catalog_mut().to_json(), catalog.to_json());
    EXPECT_EQ(store.node_count(), 40u);
    EXPECT_EQ(store.edge_count(), 90u);
}

}  // namespace
