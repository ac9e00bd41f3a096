#include "store/disk_index.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "pager/bytes.hpp"
#include "store_fixture.hpp"

namespace {

using namespace kelvra::store;
using kelvra::pager::load_u16;
using kelvra::pager::load_u32;
using kelvra::pager::PageId;
using kelvra::support::IoErrorKind;

class DiskIndexTest : public kelvra::testing::StoreFile {
protected:
    // The chain from `root` as (page id, entry count) pairs, from the page heads.
    std::vector<std::pair<PageId, std::uint16_t>> chain(PageId root) {
        std::vector<std::pair<PageId, std::uint16_t>> pages;
        for (PageId id = root; id != 0 && pages.size() < 100;) {
            auto page = pager().read_page(id);
            EXPECT_TRUE(page.has_value());
            EXPECT_EQ((*page)[0], 4);
            pages.emplace_back(id, load_u16(page->data() + 2));
            id = load_u32(page->data() + 4);
        }
        return pages;
    }
    template <class T>
    T ok(kelvra::support::IoResult<T> result) {
        EXPECT_TRUE(result.has_value()) << result.error().message;
        return std::move(*result);
    }
};

std::vector<std::uint32_t> iota(std::size_t n, std::uint32_t from = 0) {
    std::vector<std::uint32_t> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}

TEST_F(DiskIndexTest, ListsWriteLastChunkFirst) {
    using Chain = std::vector<std::pair<PageId, std::uint16_t>>;
    // Empty: one page of 0 entries, never root 0.
    const PageId empty = ok(disk_index::write_u32_list(pager(), {}));
    EXPECT_EQ(chain(empty), (Chain{{1, 0}}));
    EXPECT_TRUE(ok(disk_index::read_u32_chain(pager(), empty)).empty());

    const auto one_page = iota(1022);
    const PageId r1 = ok(disk_index::write_u32_list(pager(), one_page));
    EXPECT_EQ(chain(r1), (Chain{{2, 1022}}));
    EXPECT_EQ(ok(disk_index::read_u32_chain(pager(), r1)), one_page);

    // 1023 values: the root (allocated last) holds the first 1022 and links back to the page of one.
    const auto two_pages = iota(1023, 7);
    const PageId r2 = ok(disk_index::write_u32_list(pager(), two_pages));
    EXPECT_EQ(chain(r2), (Chain{{4, 1022}, {3, 1}}));
    EXPECT_EQ(ok(disk_index::read_u32_chain(pager(), r2)), two_pages);

    std::vector<IdPair> pairs;
    for (std::uint32_t i = 0; i < 1023; ++i) pairs.emplace_back(i, ~i);
    const PageId rp = ok(disk_index::write_pair_list(pager(), pairs));
    EXPECT_EQ(chain(rp), (Chain{{7, 511}, {6, 511}, {5, 1}}));
    EXPECT_EQ(ok(disk_index::read_pair_list(pager(), rp)), pairs);

    std::vector<RecordLoc> locs;
    for (std::uint32_t i = 0; i < 682; ++i) locs.push_back({i * 3, static_cast<std::uint16_t>(i)});
    const PageId rn = ok(disk_index::write_node_locs(pager(), locs));
    EXPECT_EQ(chain(rn), (Chain{{9, 681}, {8, 1}}));
    EXPECT_EQ(ok(disk_index::read_node_locs(pager(), rn, 0xffffffff)).list(), locs);

    // A root of 0 is an absent list.
    EXPECT_TRUE(ok(disk_index::read_pair_list(pager(), 0)).empty());
    EXPECT_TRUE(ok(disk_index::read_node_locs(pager(), 0, 5)).empty());
    EXPECT_TRUE(ok(disk_index::read_edge_topo(pager(), 0, 5)).locs.empty());
    EXPECT_TRUE(ok(disk_index::read_triple_chain(pager(), 0)).empty());
}

TEST_F(DiskIndexTest, EdgeTopologyChainsInAllocationOrder) {
    using Chain = std::vector<std::pair<PageId, std::uint16_t>>;
    for (std::size_t m : {272u, 273u, 545u}) {
        std::vector<RecordLoc> locs;
        std::vector<std::uint32_t> src, tgt;
        std::vector<bool> directed;
        for (std::uint32_t i = 0; i < m; ++i) {
            locs.push_back({100 + i, static_cast<std::uint16_t>(i % 7)});
            src.push_back(i);
            tgt.push_back(2 * i);
            directed.push_back(i % 3 != 0);
        }
        const PageId first = pager().page_count();
        const PageId root = ok(disk_index::write_edge_topo(pager(), locs, src, tgt, directed));
        EXPECT_EQ(root, first);
        Chain expected;
        for (std::size_t done = 0; done < m; done += 272) {
            expected.emplace_back(first + expected.size(), static_cast<std::uint16_t>(std::min<std::size_t>(272, m - done)));
        }
        EXPECT_EQ(chain(root), expected) << m;
        const auto topo = ok(disk_index::read_edge_topo(pager(), root, 0));
        EXPECT_EQ(topo.locs.list(), locs);
        EXPECT_EQ(topo.src, src);
        EXPECT_EQ(topo.tgt, tgt);
        EXPECT_EQ(topo.directed.to_vector(), directed);
    }
    // Any non-zero directed byte reads as directed, and only its own edge.
    constexpr std::size_t kFlagged = 70;
    const PageId root = ok(disk_index::write_edge_topo(
        pager(), std::vector<RecordLoc>(kFlagged, RecordLoc{1, 0}), std::vector<std::uint32_t>(kFlagged, 0),
        std::vector<std::uint32_t>(kFlagged, 0), std::vector<bool>(kFlagged, false)));
    std::vector<bool> flagged(kFlagged, false);
    for (const auto& [edge, byte] : {std::pair<std::size_t, std::uint8_t>{0, 2}, {3, 0xff}, {64, 0x80}, {69, 0xfe}}) {
        patch(root, 8 + 15 * edge + 14, {byte});
        flagged[edge] = true;
    }
    EXPECT_EQ(ok(disk_index::read_edge_topo(pager(), root, kFlagged)).directed.to_vector(), flagged);
    EXPECT_EQ(chain(ok(disk_index::write_edge_topo(pager(), std::span<const RecordLoc>{}, {}, {}, {}))).size(), 1u);
}

TEST_F(DiskIndexTest, LabelIndexAndAdjacencyArrays) {
    const std::vector<LabelPostings> labels = {{5, {0, 2, 2}}, {9, {}}, {3, iota(1500)}};
    const PageId root = ok(disk_index::write_label_index(pager(), labels));
    // One u32 list per label (the empty one too), then the pair list: 1 + 1 + 2 + 1 pages.
    EXPECT_EQ(pager().page_count(), 1u + 5u);
    EXPECT_EQ(ok(disk_index::read_label_index(pager(), root)), labels);
    // Whatever the count of elements the lists are sized by, too small for
    // them, about right or far too large.
    for (const std::uint64_t elements : {1u, 3u, 1503u, 1u << 20})
        EXPECT_EQ(ok(disk_index::read_label_index(pager(), root, elements)), labels) << elements;

    AdjacencyArrays arrays = {iota(4), {7, 8, 9}, {0, 0, 0, 0}, {}, iota(4), iota(1030)};
    const PageId csr = ok(disk_index::write_adjacency_csr(pager(), arrays));
    EXPECT_EQ(ok(disk_index::read_adjacency_csr(pager(), csr)), arrays);
    // The root list is written after the six lists it names.
    const auto roots = ok(disk_index::read_u32_chain(pager(), csr));
    ASSERT_EQ(roots.size(), 6u);
    EXPECT_TRUE(std::is_sorted(roots.begin(), roots.end()));
    EXPECT_LT(roots.back(), csr);

    const PageId five = ok(disk_index::write_u32_list(pager(), std::vector<std::uint32_t>(roots.begin(), roots.end() - 1)));
    auto bad = disk_index::read_adjacency_csr(pager(), five);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind, IoErrorKind::InvalidData);
    EXPECT_EQ(bad.error().message, "CSR adjacency root expected 6 sub-chains, got 5");
}

// Chains longer than one read, in both page orders, joined to another chain,
// looping inside what one read brought in, and under a header that counts
// more pages than the file holds.
TEST_F(DiskIndexTest, LongChainsReadInRuns) {
    const auto values = iota(300 * 1022 + 5, 3);
    const PageId down = ok(disk_index::write_u32_list(pager(), values));
    EXPECT_EQ(ok(disk_index::read_u32_chain(pager(), down)), values);
    EXPECT_EQ(ok(disk_index::read_u32_chain(pager(), down, 7)), values);  // a hint short of the length
    EXPECT_EQ(ok(disk_index::read_u32_chain(pager(), down, 1u << 30)), values);  // or far beyond it

    const std::size_t m = 600 * 272 + 1;
    std::vector<RecordLoc> locs(m, RecordLoc{5, 1});
    const auto src = iota(m);
    const auto tgt = iota(m, 1);
    std::vector<bool> directed(m);
    for (std::size_t i = 0; i < m; i += 3) directed[i] = true;
    const PageId up = ok(disk_index::write_edge_topo(pager(), locs, src, tgt, directed));
    const auto topo = ok(disk_index::read_edge_topo(pager(), up, static_cast<std::uint32_t>(m)));
    EXPECT_EQ(topo.src, src);
    EXPECT_EQ(topo.tgt, tgt);
    EXPECT_EQ(topo.directed.to_vector(), directed);
    EXPECT_EQ(topo.locs.list(), locs);
    // It ends at the end of the file: a read past that falls back to the pages that are there.
    pager().header().page_count += 1000;
    EXPECT_EQ(ok(disk_index::read_edge_topo(pager(), up, 0)).src, src);
    pager().header().page_count -= 1000;

    // The last page of the descending list goes on to a short list written after it.
    const auto tail = iota(2000, 900);
    const PageId other = ok(disk_index::write_u32_list(pager(), tail));
    // 301 pages on a new file: the root is page 301, the last page 1.
    const PageId last = down - 300;
    ASSERT_EQ(load_u16(pager().read_page(last)->data() + 2), 5u);
    patch(last, 4, {static_cast<std::uint8_t>(other), static_cast<std::uint8_t>(other >> 8),
                    static_cast<std::uint8_t>(other >> 16), 0});
    auto joined = values;
    joined.insert(joined.end(), tail.begin(), tail.end());
    EXPECT_EQ(ok(disk_index::read_u32_chain(pager(), down)), joined);

    // A page well inside the chain links back to one read with it.
    patch(down - 10, 4, {static_cast<std::uint8_t>(down - 3), static_cast<std::uint8_t>((down - 3) >> 8),
                         static_cast<std::uint8_t>((down - 3) >> 16), 0});
    auto looped = disk_index::read_u32_chain(pager(), down);
    ASSERT_FALSE(looped.has_value());
    EXPECT_NE(looped.error().message.find("loops back to page"), std::string::npos) << looped.error().message;

}

TEST_F(DiskIndexTest, TripleChainsOfTheOlderLayout) {
    // No writer produces them: lay out a chain of two pages by hand.
    const PageId second = *pager().allocate_page();
    const PageId first = *pager().allocate_page();
    patch(first, 0, {4, 0, 2, 0, static_cast<std::uint8_t>(second), 0, 0, 0,  //
                     10, 0, 0, 0, 99, 0, 0, 0, 0,                               //
                     11, 0, 0, 0, 98, 0, 0, 0, 2});
    patch(second, 0, {4, 0, 1, 0, 0, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 7});
    EXPECT_EQ(ok(disk_index::read_triple_chain(pager(), first)),
              (std::vector<TripleEntry>{{10, 99, 0}, {11, 98, 2}, {12, 0, 7}}));
}

TEST_F(DiskIndexTest, DamagedChainsAreErrors) {
    const PageId root = ok(disk_index::write_u32_list(pager(), iota(1030)));
    const PageId last = chain(root).back().first;
    const auto expect_invalid = [&](const char* what, const std::string& fragment) {
        auto values = disk_index::read_u32_chain(pager(), root);
        ASSERT_FALSE(values.has_value()) << what;
        EXPECT_EQ(values.error().kind, IoErrorKind::InvalidData) << what;
        EXPECT_NE(values.error().message.find(fragment), std::string::npos) << values.error().message;
    };
    patch(last, 4, {static_cast<std::uint8_t>(root), 0, 0, 0});
    expect_invalid("loop", "loops back to page");
    patch(last, 4, {0, 0, 0, 1});
    expect_invalid("link beyond the file", "outside the data pages");
    patch(last, 4, {0, 0, 0, 0});
    patch(last, 2, {0xff, 0x03});  // 1023 entries in a page of 1022
    expect_invalid("count above capacity", "more than the 1022 that fit");
    patch(last, 2, {8, 0});
    EXPECT_EQ(ok(disk_index::read_u32_chain(pager(), root)).size(), 1022u + 8u);
    // Every reader applies the capacity of its own kind.
    patch(last, 2, {0x00, 0x02});  // 512 pairs
    EXPECT_EQ(disk_index::read_pair_list(pager(), last).error().kind, IoErrorKind::InvalidData);
    patch(last, 2, {0x11, 0x01});  // 273 topology entries
    EXPECT_EQ(disk_index::read_edge_topo(pager(), last, 0).error().kind, IoErrorKind::InvalidData);
}

}  // namespace
