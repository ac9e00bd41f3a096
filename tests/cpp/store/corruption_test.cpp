// Randomized corruption: a small database holding every stored structure is
// damaged byte by byte and read back in full. Every read must end in a value or
// an error, never in a crash, a sanitizer report or a hang.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "../pager/temp_dir.hpp"
#include "pager/pager.hpp"
#include "pager/slotted_page.hpp"
#include "store/disk_index.hpp"
#include "store/record.hpp"
#include "store/string_table.hpp"
#include "store/value_conversion.hpp"

namespace {

using namespace kelvra::store;
using namespace kelvra::pager;
using kelvra::testing::read_bytes;
using kelvra::testing::TempDir;
using kelvra::testing::write_bytes;

// Unwraps an IoResult. Any error becomes an exception carrying its message, so a failure while
// building the sample ends the test instead of leaving a half-written file.
template <class T>
T must(kelvra::support::IoResult<T> r) {
    if (!r) throw std::runtime_error(r.error().message);
    return std::move(*r);
}

// Appends a record cell to the last page of its kind, starting a page when it does not fit.
RecordLoc store_cell(Pager& pager, PageType type, const std::vector<std::uint8_t>& cell, std::vector<PageId>& pages) {
    // Tries the last page of this kind first. slotted_append yields a slot only when the cell fits
    // there.
    if (!pages.empty()) {
        Page page = must(pager.read_page(pages.back()));
        if (auto slot = slotted_append(page, cell)) {
            if (!pager.write_page(pages.back(), page)) throw std::runtime_error("write");
            return {pages.back(), *slot};
        }
    }
    // A cell that does not fit on the last page starts a new page as that page's only cell, so its
    // slot is 0.
    const PageId id = must(pager.allocate_page());
    if (!pager.write_page(id, new_slotted_page(type, cell))) throw std::runtime_error("write");
    pages.push_back(id);
    return {id, 0};
}

// Writes a database of 40 nodes and 60 edges with labels, nested properties,
// long strings, both string tables, the label indexes and the adjacency arrays.
void write_sample(const std::string& path) {
    Pager pager = must(Pager::create_with_cache(path, kDefaultCachePages));
    StringTable strings = must(StringTable::create(pager, PageType::StringTable));
    StringTable names = must(StringTable::create(pager, PageType::NameTable));
    std::vector<PageId> node_pages, edge_pages;
    std::vector<RecordLoc> node_locs, edge_locs;
    std::vector<std::uint32_t> src, tgt;
    std::vector<bool> directed;
    std::vector<LabelPostings> node_labels, edge_labels;
    // Node labels alternate by parity: even n gets "Even", odd n gets "Odd".
    const std::uint32_t nodes = 40, edges = 60;
    for (std::uint32_t n = 0; n < nodes; ++n) {
        const auto name = must(names.intern("node-" + std::to_string(n), pager));
        const auto label = must(strings.intern(n % 2 ? "Odd" : "Even", pager));
        // Nodes 0 and 1 create the two postings in that order, so postings index n % 2 matches the
        // label: 0 is Even, 1 is Odd.
        if (node_labels.size() < 2) node_labels.push_back({label, {}});
        node_labels[n % 2].ids.push_back(n);
        // String length is 3n characters, so node 0 stores an empty string and node 39 stores 117
        // characters. Node 7 instead gets 9000 characters, far longer than any other.
        const std::string text = std::string(n == 7 ? 9000 : n * 3, static_cast<char>('a' + n % 26));
        // Each node has a string property and a nested list. The list holds an integer, a map
        // keyed by the label id with a double value, and a null.
        std::vector<PropEntry> props = {
            {must(strings.intern("text", pager)), PropValue{StrId{must(strings.intern(text, pager))}}},
            {must(strings.intern("nested", pager)),
             PropValue{PropValue::List{PropValue{std::int64_t{n}},
                                       PropValue{PropValue::Map{{label, PropValue{1.5 * n}}}}, PropValue{PropNull{}}}}},
        };
        const std::uint32_t label_ids[] = {label};
        node_locs.push_back(store_cell(pager, PageType::NodeData, record::encode_node(name, label_ids, props), node_pages));
    }
    AdjacencyArrays csr;
    std::vector<std::vector<std::uint32_t>> out(nodes), in(nodes), und(nodes);
    const auto label = must(strings.intern("LINK", pager));
    edge_labels.push_back({label, {}});
    for (std::uint32_t e = 0; e < edges; ++e) {
        // Edge e runs from e % 40 to (7e + 3) % 40; e.g. e = 5 goes from 5 to 38. Every fourth
        // edge (e % 4 == 0) is undirected and goes into the und list of both endpoints.
        const std::uint32_t s = e % nodes, t = (e * 7 + 3) % nodes;
        const bool dir = e % 4 != 0;
        src.push_back(s);
        tgt.push_back(t);
        directed.push_back(dir);
        edge_labels[0].ids.push_back(e);
        if (dir) {
            out[s].push_back(e);
            in[t].push_back(e);
        } else {
            und[s].push_back(e);
            und[t].push_back(e);
        }
        // Each edge has one boolean property, keyed by the LINK label id and true when e % 3 == 0.
        const std::vector<PropEntry> props = {{label, PropValue{e % 3 == 0}}};
        const std::uint32_t label_ids[] = {label};
        edge_locs.push_back(store_cell(
            pager, PageType::EdgeData,
            record::encode_edge(must(names.intern("edge-" + std::to_string(e), pager)), label_ids, props, s, t, dir),
            edge_pages));
    }
    // Each direction gets a pair of arrays: out at 0/1, in at 2/3, undirected at 4/5. Slot k holds
    // offsets that start at 0 and grow by each node's list size. Slot k+1 holds the lists laid end
    // to end, so node i's edges are csr[k+1][csr[k][i] .. csr[k][i+1]).
    for (const auto* adj : {&out, &in, &und}) {
        const std::size_t k = adj == &out ? 0 : adj == &in ? 2 : 4;
        csr[k].push_back(0);
        for (const auto& list : *adj) {
            csr[k + 1].insert(csr[k + 1].end(), list.begin(), list.end());
            csr[k].push_back(static_cast<std::uint32_t>(csr[k + 1].size()));
        }
    }
    // The roots are recorded only after every structure they point to has been written. The header
    // itself is written last.
    FileHeader& h = pager.header();
    h.node_count = nodes;
    h.edge_count = edges;
    h.node_label_index_root = must(disk_index::write_label_index(pager, node_labels));
    h.edge_label_index_root = must(disk_index::write_label_index(pager, edge_labels));
    h.csr_root = must(disk_index::write_adjacency_csr(pager, csr));
    h.string_table_root = must(disk_index::write_u32_list(pager, strings.pages()));
    h.name_table_root = must(disk_index::write_u32_list(pager, names.pages()));
    h.node_locs_root = must(disk_index::write_node_locs(pager, node_locs));
    h.edge_topo_root = must(disk_index::write_edge_topo(pager, edge_locs, src, tgt, directed));
    h.graph_id = header::new_graph_id();
    if (!pager.write_header()) throw std::runtime_error("header");
}

// What reading the whole file gave: how many structures decoded without error.
struct ReadOutcome {
    // A structure that decodes adds to ok; one that fails adds to failed.
    int ok = 0;
    int failed = 0;
    void count(bool good) { ++(good ? ok : failed); }
};

// Reads every structure the header reaches, then every record page by a scan
// of the page types; errors are counted, never thrown.
ReadOutcome read_everything(Pager& pager, std::size_t file_pages) {
    ReadOutcome outcome;
    // The roots are read from a copy of the header, taken before any read below.
    const FileHeader h = pager.header();
    // Stays empty when the string table cannot be loaded. Properties are then not decoded at all,
    // since decoding needs the table.
    std::optional<StringTable> strings;
    if (auto pages = disk_index::read_u32_chain(pager, h.string_table_root)) {
        if (auto table = StringTable::load(*pages, pager)) strings.emplace(std::move(*table));
    }
    // A missing string table counts as one failure. The name table is counted only when its page
    // list itself was read.
    outcome.count(strings.has_value());
    if (auto pages = disk_index::read_u32_chain(pager, h.name_table_root)) {
        outcome.count(StringTable::load(*pages, pager).has_value());
    }
    const auto decode_props = [&](const std::vector<PropEntry>& props) {
        for (const auto& p : props) {
            if (strings) outcome.count(prop_to_value(p.value, *strings).has_value());
        }
    };
    const auto read_record = [&](RecordLoc loc, bool edge) {
        if (edge) {
            auto rec = record::read_edge_at(pager, loc);
            outcome.count(rec.has_value());
            if (rec) decode_props(rec->props);
        } else {
            auto rec = record::read_node_at(pager, loc);
            outcome.count(rec.has_value());
            if (rec) decode_props(rec->props);
        }
    };
    // The header's counts go with the roots. If the whole location list fails, that counts once,
    // and none of its records is visited.
    if (auto locs = disk_index::read_node_locs(pager, h.node_locs_root, h.node_count)) {
        for (const auto& loc : locs->list()) read_record(loc, false);
    } else {
        outcome.count(false);
    }
    if (auto topo = disk_index::read_edge_topo(pager, h.edge_topo_root, h.edge_count)) {
        for (const auto& loc : topo->locs.list()) read_record(loc, true);
    } else {
        outcome.count(false);
    }
    outcome.count(disk_index::read_label_index(pager, h.node_label_index_root).has_value());
    outcome.count(disk_index::read_label_index(pager, h.edge_label_index_root).has_value());
    outcome.count(disk_index::read_adjacency_csr(pager, h.csr_root).has_value());
    // Each entry of this pair list names the root of a triple chain, and every chain is read and
    // counted.
    if (auto chains = disk_index::read_pair_list(pager, h.adjacency_root)) {
        for (const auto& [node, root] : *chains) outcome.count(disk_index::read_triple_chain(pager, root).has_value());
    }
    // The scan of an older-layout open: every record page, every slot.
    const std::size_t scan_end = std::min<std::size_t>(pager.page_count(), file_pages + 2);
    for (PageId p = 1; p < scan_end; ++p) {
        auto page = pager.view_page(p);
        if (!page) {
            outcome.count(false);
            continue;
        }
        const PageType type = page_type_of(*page);
        if (type != PageType::NodeData && type != PageType::EdgeData) continue;
        // Slots are decoded from a local copy of the viewed page.
        const Page copy = [&] {
            Page c;
            std::copy(page->begin(), page->end(), c.begin());
            return c;
        }();
        // The slot count comes from the possibly damaged page. The first cell that cannot be read
        // counts as one failure and ends the scan of that page.
        for (std::uint32_t slot = 0; slot < slot_count(copy); ++slot) {
            auto cell = slotted_cell(copy, p, slot);
            if (!cell) {
                outcome.count(false);
                break;
            }
            outcome.count(type == PageType::NodeData ? record::decode_node(*cell).has_value()
                                                     : record::decode_edge(*cell).has_value());
        }
    }
    // Allocation pops a possibly damaged free list.
    outcome.count(pager.allocate_page().has_value());
    return outcome;
}

TEST(Corruption, DamagedFilesNeverCrashTheReaders) {
    TempDir dir;
    const auto original_path = dir.file("sample");
    write_sample(original_path);
    const auto original = read_bytes(original_path);
    // The sample must span enough pages for damage to land on many different structures.
    const std::size_t pages = original.size() / kPageSize;
    ASSERT_GT(pages, 10u);
    {
        // A cache of 4 pages, smaller than the file, so reading the undamaged sample goes through
        // eviction. That read must not fail once and must decode more than 100 structures.
        Pager pager = must(Pager::open_with_cache(original_path, 4));
        const auto clean = read_everything(pager, pages);
        EXPECT_EQ(clean.failed, 0);
        EXPECT_GT(clean.ok, 100);
    }

    // A fixed seed gives the same sequence of damage each time. The deadline can still end the
    // loop after a different number of runs.
    std::mt19937_64 rng(0x6b656c767261);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    // Fixed 32-bit values written over four bytes. They include the page count and one less than
    // it.
    const std::uint32_t interesting[] = {0, 1, 2, 0xff, 0xffff, 0xfffe, 4084, 4085, 4086, 4096, 0xffffffff,
                                         static_cast<std::uint32_t>(pages - 1), static_cast<std::uint32_t>(pages)};
    const auto path = dir.file("damaged");
    int runs = 0, opened = 0, clean_reads = 0;
    while (runs < 4000 && std::chrono::steady_clock::now() < deadline) {
        ++runs;
        std::vector<std::uint8_t> bytes = original;
        // Each run applies between 1 and 6 changes to a fresh copy of the original bytes.
        const int mutations = 1 + static_cast<int>(rng() % 6);
        for (int m = 0; m < mutations; ++m) {
            // Most damage goes to the heads of pages, where the counts, links and offsets live.
            const std::size_t page = rng() % pages;
            // A third of the changes may fall anywhere in the page. The rest fall within its first
            // 24 bytes.
            const std::size_t offset = rng() % 3 == 0 ? rng() % kPageSize : rng() % 24;
            const std::size_t at = page * kPageSize + offset;
            // Three kinds of damage: flip one bit, write a random byte, or write one of the fixed
            // values low byte first. The fixed value is cut short where it would run past the end
            // of the file.
            switch (rng() % 3) {
                case 0: bytes[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
                case 1: bytes[at] = static_cast<std::uint8_t>(rng()); break;
                default: {
                    const std::uint32_t v = interesting[rng() % std::size(interesting)];
                    for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i) {
                        bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
                    }
                }
            }
        }
        // About one run in 50 also truncates the file to a random length below its size, possibly
        // 0.
        if (rng() % 50 == 0) bytes.resize(rng() % bytes.size());
        write_bytes(path, bytes);
        // The cache size is drawn at random between 0 and 8 pages. A file that refuses to open is
        // an accepted outcome and is not read.
        auto pager = Pager::open_with_cache(path, rng() % 2 ? 0 : 8);
        if (!pager) continue;
        ++opened;
        if (read_everything(*pager, pages).failed == 0) ++clean_reads;
    }
    RecordProperty("runs", runs);
    RecordProperty("opened", opened);
    // At least 21 runs must finish before the deadline, and more than half of the damaged files
    // must still open.
    EXPECT_GT(runs, 20);
    EXPECT_GT(opened, runs / 2);
    // Not every mutation is detectable (a changed string byte is still a string).
    EXPECT_GT(clean_reads, 0);
    // At least one opened file must show a failed read, so the readers did detect some of the
    // damage.
    EXPECT_LT(clean_reads, opened);
}

}  // namespace
