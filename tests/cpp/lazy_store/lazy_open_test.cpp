// Opening a database: creation of a missing file, the trace lines, files whose
// lists are damaged, failed record reads after the open, and files of the
// older layout.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <regex>

#include "lazy_fixture.hpp"
#include "store/catalog_io.hpp"
#include "store/disk_index.hpp"
#include "store/lazy_topology.hpp"
#include "store/secondary_index_io.hpp"

namespace kelvra::testing {
namespace {

using store::LazyGraphStore;

// Header offsets of the roots the tests rewrite.
constexpr std::size_t kStringTableRoot = 0x1c;
constexpr std::size_t kNodeLocsRoot = 0x34;
constexpr std::size_t kEdgeTopoRoot = 0x38;
constexpr std::size_t kCsrRoot = 0x60;
constexpr std::size_t kNameTableRoot = 0x68;
// Byte offset in a list page where its entries begin; the hand-built chain below keeps the entry
// count at byte 2 and the next page of the chain at byte 4, ahead of this offset.
constexpr std::size_t kListEntries = 8;

// Traced: the pairs are grouped by source with a counting sort, so node 0 gets {5}, node 1 nothing
// and node 2 gets {7, 9} in input order. The offsets are the running totals 0, 1, 1, 3, and node
// v's edges are edges[offsets[v], offsets[v+1]).
TEST(BuildCsr, CountingSortKeepsInputOrderPerNode) {
    const std::vector<store::IdPair> pairs = {{2, 7}, {0, 5}, {2, 9}};
    auto csr = store::build_csr(3, pairs);
    ASSERT_TRUE(csr.has_value());
    EXPECT_EQ(csr->offsets, ids({0, 1, 1, 3}));
    EXPECT_EQ(csr->edges, ids({5, 7, 9}));
    // With 3 nodes, source 3 has no offset slot, so build_csr refuses it with InvalidData instead
    // of writing past the offsets.
    const std::vector<store::IdPair> bad = {{3, 1}};
    auto refused = store::build_csr(3, bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, support::IoErrorKind::InvalidData);
}

// A zero count contributes only zero bytes, so graph_fingerprint(0, 0) can be computed by hand.
// The two inequalities check that swapping or changing either count gives a different value.
TEST(GraphFingerprint, IsFnv1aOfBothCounts) {
    // Sixteen zero bytes: each step only multiplies by the prime.
    std::uint64_t zeros = 0xcbf29ce484222325ULL;
    // Sixteen bytes cover the two counts. XOR of a zero byte leaves the hash unchanged, so each
    // round only multiplies.
    for (int i = 0; i < 16; ++i) zeros *= 0x100000001b3ULL;
    EXPECT_EQ(store::graph_fingerprint(0, 0), zeros);
    EXPECT_NE(store::graph_fingerprint(1, 0), store::graph_fingerprint(0, 1));
    EXPECT_NE(store::graph_fingerprint(0, 0), store::graph_fingerprint(0, 1));
}

// Opening a missing path creates the file. The empty store has DEFAULT as its active type, marked
// stale because no schema is stored, no secondary indexes, and an empty adjacency over zero nodes.
TEST_F(LazyStoreTest, OpenOrCreateWritesAnEmptyDatabase) {
    auto opened = LazyGraphStore::open_or_create(path("new"));
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    EXPECT_TRUE(std::filesystem::exists(path("new")));
    EXPECT_EQ(opened->node_count(), 0u);
    EXPECT_EQ(opened->edge_count(), 0u);
    EXPECT_TRUE(opened->nodes().empty());
    EXPECT_EQ(opened->catalog().active(), std::optional<std::string>("DEFAULT"));
    EXPECT_TRUE(opened->catalog().default_stale());
    EXPECT_TRUE(opened->secondary_indexes().specs().empty());
    EXPECT_EQ(opened->topology().adj_out, store::AdjCsr::empty(0));

    // An existing file is opened, not rewritten; while a store holds it,
    // a second open is refused.
    EXPECT_EQ(opened->insert_node({}, {}), 0u);
    // The graph id is read from the file. Finding it unchanged after the reopen below shows that
    // the existing file was opened and not written afresh.
    const std::uint64_t graph_id = opened->graph_id();
    auto refused = LazyGraphStore::open_or_create(path("new"));
    ASSERT_FALSE(refused.has_value());
    // The refusal message quotes the path exactly as it was passed in.
    EXPECT_EQ(refused.error().message, path("new") + " is already open in another connection");
    { const LazyGraphStore released = std::move(*opened); }
    // The hold on the file moved with the store into the scoped temporary. Destroying that
    // temporary frees the file, so this open succeeds.
    auto again = LazyGraphStore::open_or_create(path("new"));
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(again->graph_id(), graph_id);

    // A missing parent directory is not created; the open fails with NotFound.
    auto nowhere = LazyGraphStore::open_or_create(path("missing-dir/db"));
    ASSERT_FALSE(nowhere.has_value());
    EXPECT_EQ(nowhere.error().kind, support::IoErrorKind::NotFound);
}

TEST_F(LazyStoreTest, TraceLinesFollowThePhases) {
    small_graph().write(path());
    {
        // An empty value still turns tracing on. The loop below shows that only an unset variable,
        // or a value that is not valid text, keeps the open silent.
        EnvGuard trace("KELVRA_TRACE_OPEN", "");
        ::testing::internal::CaptureStderr();
        open_ok(path());
        const std::string err = ::testing::internal::GetCapturedStderr();
        // regex_match must cover all of stderr. This makes the open print exactly these six lines,
        // in this order, each time given to three decimals; 5 nodes and 6 edges are the small
        // graph's counts.
        const std::regex expected(
            "  pager open:           \\d+\\.\\d{3}s\n"
            "  string table load:    \\d+\\.\\d{3}s\n"
            "  topology \\+ indexes:   \\d+\\.\\d{3}s  \\(5 nodes, 6 edges\\)\n"
            "  catalog load:         \\d+\\.\\d{3}s\n"
            "  secondary index auto-build: \\d+\\.\\d{3}s  \\(2 indexes\\)\n"  // (:Admin {name})
            "  secondary index DDL replay:  \\d+\\.\\d{3}s  \\(2 indexes total\\)\n");
        EXPECT_TRUE(std::regex_match(err, expected)) << err;
    }
    // The cast gives the initializer list a single element type, so nullptr can stand for
    // "variable unset".
    for (const char* off : {static_cast<const char*>(nullptr), "\xff"}) {  // unset, or not valid text
        // In the unset case no guard is constructed, so the variable stays absent. The guard set
        // in the block above has already been destroyed.
        std::optional<EnvGuard> trace;
        if (off) trace.emplace("KELVRA_TRACE_OPEN", off);
        ::testing::internal::CaptureStderr();
        open_ok(path());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
}

// Ids past the string table throw StorageError, with or without a name table. Setting the
// name-table root to 0 makes names resolve through the main string table, so id 0 gives the same
// text as strings().get(0).
TEST_F(LazyStoreTest, NamesWithoutANameTableComeFromTheMainTable) {
    LazyGraphStore s = open_small();
    EXPECT_THROW((void)s.resolve_name(100000), store::StorageError);
    small_graph().write(path("plain"));
    patch_u32(path("plain"), 0, kNameTableRoot, 0);
    LazyGraphStore plain = open_ok(path("plain"));
    EXPECT_EQ(plain.resolve_name(0), *plain.strings().get(0));
    EXPECT_THROW((void)plain.resolve_name(100000), store::StorageError);
}

// A name table that does not load fails every name read with its error; the
// failure is kept, not retried per element, and a save writes nothing.
TEST_F(LazyStoreTest, ADamagedNameTableFailsEveryNameRead) {
    small_graph().write(path());
    const std::vector<std::uint8_t> good = read_bytes(path());
    std::uint32_t name_page = 0;
    {
        // This pager only finds the first page of the name table's chain. It is destroyed at the
        // end of the block, before the store opens the file.
        auto raw = pager::Pager::open_with_cache(path(), 4);
        ASSERT_TRUE(raw.has_value());
        auto pages = store::disk_index::read_u32_chain(*raw, raw->header().name_table_root);
        ASSERT_TRUE(pages.has_value() && !pages->empty());
        name_page = pages->front();
    }
    std::vector<std::uint8_t> damaged = good;
    // The first 8 bytes, the list page header, are kept and the rest of the page is filled with
    // 0xff. The chain still leads to the page, but its contents fail to load with InvalidData.
    std::fill_n(damaged.begin() + std::ptrdiff_t{name_page} * pager::kPageSize + 8, pager::kPageSize - 8, 0xff);
    write_bytes(path(), damaged);

    // No page cache: a second load would read the repaired page below.
    auto opened = LazyGraphStore::open_with_cache(path(), 0);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    LazyGraphStore& s = *opened;
    std::string first;
    try {
        (void)s.node_name(0);
        FAIL() << "a failed name read passed as a value";
    } catch (const store::StorageError& e) {
        EXPECT_EQ(e.error().kind, support::IoErrorKind::InvalidData);
        first = e.what();
    }
    // rfind with position 0 works as a starts-with test for the "name table: " prefix.
    EXPECT_EQ(first.rfind("name table: ", 0), 0u) << first;
    // The good bytes go back on disk. A store that retried the load would now succeed, so getting
    // the identical message proves the first failure was kept.
    write_bytes(path(), good);
    try {
        (void)s.edge_name(1);
        FAIL() << "the name table was loaded again";
    } catch (const store::StorageError& e) {
        EXPECT_EQ(std::string(e.what()), first);
    }
    // A save that needs names fails before anything is written. Neither the target nor its .tmp
    // file may appear.
    EXPECT_THROW((void)s.save(path("copy")), store::StorageError);
    EXPECT_FALSE(std::filesystem::exists(path("copy")));
    EXPECT_FALSE(std::filesystem::exists(path("copy") + ".tmp"));
    // Reads that need no name still answer.
    EXPECT_EQ(s.node_props(0).size(), 2u);
}

// Every reference the open loads is checked before a reader can index with
// it; the edge lists and the adjacencies, read at their first use, are
// checked then, and a damaged one fails that use and every later one.
TEST_F(LazyStoreTest, DamagedListsFailTheOpenOrTheFirstUse) {
    small_graph().write(path());
    // The header and the CSR roots come from one write of the small graph. The loop below reuses
    // these page numbers for every fresh copy.
    const pager::FileHeader h = header_of(path());
    std::vector<std::uint32_t> csr_roots;
    {
        auto raw = pager::Pager::open_with_cache(path(), 8);
        ASSERT_TRUE(raw.has_value());
        auto roots = store::disk_index::read_u32_chain(*raw, h.csr_root);
        ASSERT_TRUE(roots.has_value());
        csr_roots = *roots;
    }
    // Six adjacency lists. The cases use [0] for the outgoing offsets, [1] for the outgoing edge
    // ids and [5] for the undirected edge ids.
    ASSERT_EQ(csr_roots.size(), 6u);
    const std::uint32_t label_pairs = h.node_label_index_root;
    // Label index entries are (string id, list page) pairs of u32. The word at entry offset +4 is
    // therefore the page of the first label's id list.
    const std::uint32_t first_label_list = read_u32_at(path(), label_pairs, kListEntries + 4);
    struct Case {
        const char* what;
        std::uint32_t page;
        std::size_t offset;
        std::uint32_t value;
        const char* message;
    };
    // Each case overwrites one u32. Example: writing 3 at outgoing entry 1 makes node 1's offset 3
    // while node 2's stays 2. Writing 4 at entry 5, the end of 5 nodes' offsets, claims one edge
    // more than the 3 listed. Page 0 offset 0x18 is the header's edge count.
    const std::vector<Case> cases = {
        {"edge source past the nodes", h.edge_topo_root, kListEntries + 6, 77,
         "edge 0 joins nodes 77 and 1, but the file has 5 nodes"},
        {"edge target past the nodes", h.edge_topo_root, kListEntries + 10, 5,
         "edge 0 joins nodes 0 and 5, but the file has 5 nodes"},
        {"label list id past the nodes", first_label_list, kListEntries, 5,
         "node label index of 'Person' lists id 5, but the file has 5"},
        {"label string id past the table", label_pairs, kListEntries, 9999,
         "label index names string 9999, but the string table has 13"},
        {"outgoing offsets decrease", csr_roots[0], kListEntries + 4, 3,
         "outgoing adjacency offset of node 2 (2) is below that of node 1 (3)"},
        {"outgoing offsets end past the edges", csr_roots[0], kListEntries + 5 * 4, 4,
         "outgoing adjacency offsets end at 4 but it lists 3 edges"},
        {"outgoing offsets do not start at 0", csr_roots[0], kListEntries, 1,
         "outgoing adjacency offsets start at 1, not 0"},
        {"outgoing edge id past the edges", csr_roots[1], kListEntries, 6,
         "outgoing adjacency entry 0 names edge 6, but the file has 6 edges"},
        {"undirected edge id past the edges", csr_roots[5], kListEntries, 600,
         "undirected adjacency entry 0 names edge 600, but the file has 6 edges"},
        {"header counts fewer edges than the list", 0, 0x18, 5,
         "edge topology list holds 6 edges, the file header 5"},
    };
    // Each case writes its own fresh copy, so only one piece of damage is present at a time.
    for (const Case& c : cases) {
        small_graph().write(path(c.what));
        // This check guarantees that the page numbers taken from the first write point at the same
        // lists in every copy.
        ASSERT_EQ(header_of(path(c.what)).edge_topo_root, h.edge_topo_root);  // same layout every time
        patch_u32(path(c.what), c.page, c.offset, c.value);
        auto opened = LazyGraphStore::open(path(c.what));
        const std::string_view message(c.message);
        // The case is chosen by its message. Anything starting "edge ", including the header-count
        // mismatch, is found only at the first src read. Adjacency damage is found at the first
        // adjacency read. Everything else must fail the open itself.
        const bool edge_list = message.starts_with("edge ");
        if (message.find("adjacency") == std::string_view::npos && !edge_list) {
            ASSERT_FALSE(opened.has_value()) << c.what;
            EXPECT_EQ(opened.error().kind, support::IoErrorKind::InvalidData)
                << c.what << ": " << opened.error().message;
            EXPECT_EQ(opened.error().message, c.message) << c.what;
            continue;
        }
        ASSERT_TRUE(opened.has_value()) << c.what << ": " << opened.error().message;
        const bool undirected = message.starts_with("undirected");
        // The second attempt shows that the failure is remembered and thrown again with the same
        // message. A retry would instead load the bad list anew or return data.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                if (edge_list) {
                    (void)opened->src(0);
                } else {
                    (void)(undirected ? opened->undirected_edges_of(0) : opened->outgoing_edges(0));
                }
                ADD_FAILURE() << c.what << ": the damaged adjacency was used";
            } catch (const store::StorageError& e) {
                EXPECT_EQ(e.error().kind, support::IoErrorKind::InvalidData) << c.what;
                EXPECT_EQ(e.error().message, c.message) << c.what;
            }
        }
        // The other adjacencies and the rest of the graph stay readable.
        if (!edge_list) {
            // The incoming adjacency is a separate list and is left undamaged, so reading it must
            // not throw.
            EXPECT_NO_THROW((void)opened->incoming_edges(1)) << c.what;
        }
        // Node counts come from data loaded at open, so they survive damage to lazily read lists.
        EXPECT_EQ(opened->node_count(), 5u) << c.what;
    }
}

TEST_F(LazyStoreTest, FailedRecordReadsThrowTheStorageError) {
    // Without the automatic index pass no record page is cached at open.
    EnvGuard no_auto("KELVRA_DISABLE_AUTO_INDEXES", "");
    // The store is open before the patch lands. Because the record page was never cached, the
    // reads below see the patched bytes.
    LazyGraphStore s = open_small();
    const store::RecordLoc loc = s.topology().node_locs[0];
    patch_u32(path(), loc.page, 0, 0x00000001);  // node page with no slots
    EXPECT_EQ(s.nodes(), ids({0, 1, 2, 3, 4}));  // topology is in memory
    try {
        (void)s.node_props(0);
        FAIL() << "a failed read passed as a value";
    } catch (const store::StorageError& e) {
        EXPECT_EQ(e.error().kind, support::IoErrorKind::InvalidData);
    }
    // Labels and names read the same record, and they surface the same exception type as
    // properties.
    EXPECT_THROW((void)s.node_labels(1), store::StorageError);
    EXPECT_THROW((void)s.node_name(2), store::StorageError);
}

// Compares every public read of two stores node by node and edge by edge. Extra output names the
// node of a mismatching adjacency.
void expect_same_graph(const LazyGraphStore& a, const LazyGraphStore& b) {
    EXPECT_EQ(a.nodes(), b.nodes());
    EXPECT_EQ(a.edges_directed(), b.edges_directed());
    EXPECT_EQ(a.edges_undirected(), b.edges_undirected());
    for (std::uint32_t v : a.nodes()) {
        EXPECT_EQ(a.node_labels(v), b.node_labels(v));
        EXPECT_EQ(a.node_props(v), b.node_props(v));
        EXPECT_EQ(a.node_name(v), b.node_name(v));
        EXPECT_EQ(a.outgoing_edges(v), b.outgoing_edges(v)) << v;
        EXPECT_EQ(a.incoming_edges(v), b.incoming_edges(v)) << v;
        EXPECT_EQ(a.undirected_edges_of(v), b.undirected_edges_of(v)) << v;
    }
    for (std::uint32_t e = 0; e < a.edge_count(); ++e) {
        EXPECT_EQ(a.src(e), b.src(e));
        EXPECT_EQ(a.tgt(e), b.tgt(e));
        EXPECT_EQ(a.edge_labels(e), b.edge_labels(e));
    }
    for (const char* label : {"Person", "Admin", "City"}) EXPECT_EQ(a.nodes_with_label(label), b.nodes_with_label(label));
    for (const char* label : {"KNOWS", "LOOP", "SELF"}) {
        EXPECT_EQ(a.directed_edges_with_label(label), b.directed_edges_with_label(label));
        EXPECT_EQ(a.undirected_edges_with_label(label), b.undirected_edges_with_label(label));
    }
}

TEST_F(LazyStoreTest, OlderLayoutIsScannedAndUpgradedInPlace) {
    LazyGraphStore current = open_small();
    // Zeroing one root at a time makes a file without that structure. The open must rebuild it by
    // scanning the records and then write it back with new roots.
    for (std::size_t root : {kStringTableRoot, kNodeLocsRoot, kEdgeTopoRoot}) {
        const std::string p = path("old" + std::to_string(root));
        small_graph().write(p);
        patch_u32(p, 0, root, 0);
        const std::uint32_t pages_before = header_of(p).page_count;
        LazyGraphStore scanned = open_ok(p);
        expect_same_graph(current, scanned);

        const pager::FileHeader after = header_of(p);
        EXPECT_NE(after.string_table_root, 0u);
        EXPECT_NE(after.node_locs_root, 0u);
        EXPECT_NE(after.edge_topo_root, 0u);
        // The upgrade appended pages, so the page count grew.
        EXPECT_GT(after.page_count, pages_before);
        // The store's pager works from the header as written, so its next
        // allocation lands after the upgrade's pages.
        EXPECT_EQ(scanned.pager().page_count(), after.page_count);
        // The next page handed out is the first one past the upgrade's pages, so it cannot
        // overwrite them.
        auto next = scanned.pager().allocate_page();
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(*next, after.page_count);

        // The rewritten file must read the same when opened again. This checks what was written,
        // not just the scan held in memory.
        LazyGraphStore reopened = open_copy(p);
        expect_same_graph(current, reopened);
    }
}

TEST_F(LazyStoreTest, AdjacencyFromTheOlderChainsOrNone) {
    small_graph().write(path("none"));
    // With no CSR root and no older adjacency chains, the open falls back to empty adjacency over
    // all 5 nodes.
    patch_u32(path("none"), 0, kCsrRoot, 0);
    LazyGraphStore none = open_ok(path("none"));
    EXPECT_EQ(none.topology().adj_out, store::AdjCsr::empty(5));
    EXPECT_EQ(none.topology().adj_undirected, store::AdjCsr::empty(5));
    EXPECT_TRUE(none.outgoing_edges(0).empty());

    small_graph().write(path("chains"));
    {
        auto raw = pager::Pager::open_with_cache(path("chains"), 8);
        ASSERT_TRUE(raw.has_value());
        // One chain for node 0: outgoing 4 then 0 (chain order, not id order),
        // an entry of an unknown kind, and an undirected 5.
        auto chain = raw->allocate_page();
        ASSERT_TRUE(chain.has_value());
        pager::Page page = pager::fresh_page(pager::PageType::LabelIndex);
        // Each pair is (edge id, kind). The kinds used are 0 for outgoing, 2 for undirected and 7,
        // which is unknown and must be skipped rather than refused.
        const std::vector<std::pair<std::uint32_t, std::uint8_t>> entries = {{4, 0}, {0, 0}, {9, 7}, {5, 2}};
        pager::store_u16(page.data() + 2, static_cast<std::uint16_t>(entries.size()));
        pager::store_u32(page.data() + 4, 0);  // last page of the chain
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // Entries take 9 bytes each: the edge id in bytes 0..3 and the kind in byte 8.
            std::uint8_t* dst = page.data() + kListEntries + 9 * i;
            pager::store_u32(dst, entries[i].first);
            dst[8] = entries[i].second;
        }
        ASSERT_TRUE(raw->write_page(*chain, page));
        // The pair list maps node 0 to its chain's page and becomes the adjacency root. Clearing
        // csr_root makes the open take the older chains.
        const std::vector<store::IdPair> heads = {{0, *chain}};
        auto root = store::disk_index::write_pair_list(*raw, heads);
        ASSERT_TRUE(root.has_value());
        raw->header().adjacency_root = *root;
        raw->header().csr_root = 0;
        ASSERT_TRUE(raw->write_header());
    }
    LazyGraphStore chained = open_ok(path("chains"));
    EXPECT_EQ(chained.outgoing_edges(0), ids({4, 0}));
    EXPECT_EQ(chained.undirected_edges_of(0), ids({5}));
    // Adjacency is built only from the chains, and they list nothing for node 2.
    EXPECT_TRUE(chained.incoming_edges(2).empty());
    // Only node 0 has entries, its two outgoing edges, so every later offset stays at 2.
    EXPECT_EQ(chained.topology().adj_out.offsets, ids({0, 2, 2, 2, 2, 2}));
    EXPECT_EQ(header_of(path("chains")).csr_root, 0u);  // nothing is written back
}

}  // namespace
}  // namespace kelvra::testing

namespace kelvra::testing {
namespace {

using store::LazyGraphStore;

class StoredDefinitionsTest : public LazyStoreTest {
protected:
    // Writes the small graph, then lets `edit` change the file through a pager.
    template <class Edit>
    std::string write_with(const std::string& name, Edit&& edit) {
        const std::string p = path(name);
        small_graph().write(p);
        // The pager lives until write_with returns, so the edited file is closed before the test
        // opens it.
        auto raw = pager::Pager::open_with_cache(p, 8);
        EXPECT_TRUE(raw.has_value());
        edit(*raw);
        return p;
    }
};

TEST_F(StoredDefinitionsTest, CatalogActiveNameIsKeptOrDefaultActivated) {
    using store::GraphTypeCatalog;
    const std::string with_active = write_with("active", [](pager::Pager& pager) {
        GraphTypeCatalog c;
        ASSERT_TRUE(c.register_type("T", types::Schema::star()));
        ASSERT_TRUE(c.set_active("T"));
        ASSERT_TRUE(store::catalog_io::write_catalog(pager, c, 0));
    });
    EXPECT_EQ(open_ok(with_active).catalog().active(), std::optional<std::string>("T"));
    // The active name read back selects the stored schema, not just the catalog entry.
    EXPECT_EQ(open_ok(with_active).active_schema(), types::Schema::star());

    const std::string without_active = write_with("inactive", [](pager::Pager& pager) {
        GraphTypeCatalog c;
        c.install_default(types::Schema::star());
        ASSERT_TRUE(c.register_type("T", types::Schema::star()));
        ASSERT_TRUE(c.set_active("T"));
        // Dropping the active type leaves no active name in what is written. The open then
        // activates DEFAULT.
        ASSERT_TRUE(c.drop("T"));  // no active name stored
        ASSERT_TRUE(store::catalog_io::write_catalog(pager, c, 0));
    });
    LazyGraphStore s = open_ok(without_active);
    EXPECT_EQ(s.catalog().active(), std::optional<std::string>("DEFAULT"));
    // Because this catalog stores a DEFAULT schema, the activated default is not stale, unlike in
    // a new database.
    EXPECT_FALSE(s.catalog().default_stale());  // a DEFAULT schema is stored

    const std::string misplaced = write_with("misplaced", [](pager::Pager& pager) {
        // A catalog root that points at a page of another kind is refused with InvalidData rather
        // than read as a catalog.
        pager.header().catalog_root = 1;  // the string table page
        ASSERT_TRUE(pager.write_header());
    });
    auto refused = LazyGraphStore::open(misplaced);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, support::IoErrorKind::InvalidData);
}

TEST_F(StoredDefinitionsTest, DeclaredIndexesAreRebuiltUnderTheirNames) {
    const std::string p = write_with("specs", [](pager::Pager& pager) {
        const std::vector<store::PersistedSpec> specs = {
            {"by_name", "Person", "name", 0},
            {"again", "Person", "name", 0},  // same pair and kind: skipped
            {"by_age", "Person", "age", 1},
        };
        ASSERT_TRUE(store::secondary_index_io::write_persisted(pager, specs, 0));
    });
    // Turning off the automatic index pass leaves only the stored specs in the trace's total. That
    // total is 2 after the duplicate is skipped.
    EnvGuard trace("KELVRA_TRACE_OPEN", "1");
    EnvGuard no_auto("KELVRA_DISABLE_AUTO_INDEXES", "");
    ::testing::internal::CaptureStderr();
    LazyGraphStore s = open_ok(p);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("s  (2 indexes total)\n"), std::string::npos) << err;

    const auto& specs = s.secondary_indexes().specs();
    // The skipped duplicate is the later one, so the first spec keeps its name "by_name".
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(specs[0].name, "by_name");
    // The spec stored with kind 0 comes back as a hash index; by_age, stored with kind 1, answers
    // the ordered and range lookups below.
    EXPECT_EQ(specs[0].kind, store::IndexKind::Hash);
    EXPECT_EQ(specs[1].name, "by_age");
    EXPECT_FALSE(specs[1].is_auto);

    EXPECT_EQ(s.lookup_node_eq("Person", "name", Value("Bob")), ids({1}));
    EXPECT_EQ(s.lookup_node_eq("Person", "name", Value("Zed")), ids({}));
    // nullopt means no index can answer, which is distinct from an empty list of matches. A Null
    // key and a label with no index both give it.
    EXPECT_EQ(s.lookup_node_eq("Person", "name", Value()), std::nullopt);  // Null is no key
    EXPECT_EQ(s.lookup_node_eq("City", "name", Value("Bob")), std::nullopt);
    EXPECT_EQ(s.lookup_node_range("Person", "age", model::ValueBound::included(Value(30)),
                                  model::ValueBound::unbounded()),
              ids({0}));
    // A hash index has no order, so a range lookup on name gets no answer.
    EXPECT_EQ(s.lookup_node_range("Person", "name", model::ValueBound::unbounded(), model::ValueBound::unbounded()),
              std::nullopt);  // hash only
    EXPECT_EQ(s.lookup_node_ordered("Person", "age", false), ids({0}));
    // Unsaved node changes are seen through the overlay node index.
    s.set_node_prop(1, "name", Value("Zed"));
    // The overlay moves node 1 from the "Bob" key to "Zed" before anything is saved.
    EXPECT_EQ(s.lookup_node_eq("Person", "name", Value("Bob")), ids({}));
    EXPECT_EQ(s.lookup_node_eq("Person", "name", Value("Zed")), ids({1}));
    // Rolling back the session drops the change, and the lookup sees the stored value again.
    s.rollback_session();
    EXPECT_EQ(s.lookup_node_eq("Person", "name", Value("Bob")), ids({1}));
}

// While alive, writes to files of this process fail at and beyond `bytes`
// (EFBIG, its signal ignored), as on a full file system.
class FileSizeLimit {
public:
    // Only the soft limit is lowered. SIGXFSZ is ignored so that a write past the limit fails with
    // EFBIG rather than ending the test process.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = old_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    // The old limit and the old handler are put back. Copying is deleted so that each saved state
    // is restored exactly once.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

// A catalog change whose write fails leaves the store's catalog, its header
// and the file exactly as they were; the same change goes through later.
TEST_F(LazyStoreTest, ACatalogCommitWhoseWriteFailsChangesNothing) {
    // The store's catalog, its in-memory header and the file bytes are captured before the commit
    // attempt.
    LazyGraphStore s = open_small();
    const store::GraphTypeCatalog before = s.catalog();
    const pager::FileHeader header_before = s.pager().header();
    const std::vector<std::uint8_t> bytes_before = read_bytes(path());
    store::GraphTypeCatalog next = s.catalog();
    ASSERT_TRUE(next.register_type("T", types::Schema::star()).has_value());
    ASSERT_TRUE(next.set_active("T").has_value());
    {
        // The limit lets the file keep its first page but fails any write at or past kPageSize.
        // Every new page the commit needs therefore fails.
        FileSizeLimit only_the_header(pager::kPageSize);
        auto committed = s.commit_catalog(next);
        ASSERT_FALSE(committed.has_value());
        // "File too large" is the system's text for EFBIG, carried into the error message.
        EXPECT_NE(committed.error().message.find("File too large"), std::string::npos) << committed.error().message;
    }
    // The in-memory catalog, header roots, page count and active name are all unchanged, and so
    // are the file bytes.
    EXPECT_EQ(s.catalog(), before);
    EXPECT_EQ(s.pager().header().catalog_root, header_before.catalog_root);
    EXPECT_EQ(s.pager().header().page_count, header_before.page_count);
    EXPECT_EQ(s.pager().header().active_type_name, header_before.active_type_name);
    EXPECT_EQ(read_bytes(path()), bytes_before);

    // With the limit lifted, the same commit succeeds, and the new active type is visible from the
    // file.
    ASSERT_TRUE(s.commit_catalog(next).has_value());
    EXPECT_EQ(s.catalog(), next);
    EXPECT_EQ(open_copy(path()).catalog().active(), std::optional<std::string>("T"));
}

}  // namespace
}  // namespace kelvra::testing
