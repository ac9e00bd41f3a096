#include <gtest/gtest.h>

#include <random>

#include "../pager/temp_dir.hpp"
#include "pager/pager.hpp"

namespace {

using namespace kelvra;
using kelvra::testing::TempDir;

// The header as page 0 of the file holds it.
pager::FileHeader header_on_disk(const std::string& path) {
    const auto bytes = kelvra::testing::read_bytes(path);
    auto header = pager::FileHeader::from_page(pager::PageView(bytes.data(), pager::kPageSize));
    EXPECT_TRUE(header.has_value());
    return *header;
}

TEST(PagerBulkFill, AllocationLeavesPageZeroToTheFinalHeaderWrite) {
    TempDir dir;
    auto pager = pager::Pager::create_with_cache(dir.file("db"), 8);
    ASSERT_TRUE(pager.has_value());
    const auto on_disk = [&] { return header_on_disk(dir.file("db")); };
    ASSERT_TRUE(pager->set_bulk_fill(true));
    auto a = pager->allocate_page();
    auto b = pager->allocate_page();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*b, *a + 1);
    ASSERT_TRUE(pager->write_page(*a, pager::fresh_page(pager::PageType::NodeData)));
    ASSERT_TRUE(pager->write_page(*b, pager::fresh_page(pager::PageType::NodeData)));
    ASSERT_TRUE(pager->free_page(*a));
    EXPECT_EQ(on_disk().page_count, 1u);  // page 0 as created
    EXPECT_EQ(pager->allocate_page().value(), *a);  // the free list works in memory

    ASSERT_TRUE(pager->set_bulk_fill(false));
    ASSERT_TRUE(pager->write_header());
    EXPECT_EQ(on_disk().page_count, 3u);
    EXPECT_EQ(on_disk(), pager->header());
}

// Pages written in a nearly ascending order with late writes of earlier pages,
// rewrites, frees and reads in between, through windows of a few pages: the
// reads and the finished file match a pager that writes every page at once.
TEST(PagerBulkFill, GatheredWritesLeaveTheSameFileAndReadBack) {
    for (std::size_t window : {1, 3, 16}) {
        SCOPED_TRACE(window);
        TempDir dir;
        auto plain = pager::Pager::create_with_cache(dir.file("plain"), 4);
        auto bulk = pager::Pager::create_with_cache(dir.file("bulk"), 4);
        ASSERT_TRUE(plain && bulk);
        ASSERT_TRUE(bulk->set_bulk_fill(true, window));
        std::mt19937 rng(7);
        std::vector<pager::PageId> pending;  // allocated, written later
        for (int step = 0; step < 400; ++step) {
            const auto id = plain->allocate_page();
            ASSERT_TRUE(id && bulk->allocate_page() == *id);
            pending.push_back(*id);
            // Mostly the newest page; sometimes one allocated a while ago, or one written before again.
            std::size_t pick = pending.size() - 1;
            if (rng() % 4 == 0) pick = rng() % pending.size();
            const pager::PageId target = rng() % 9 == 0 ? 1 + rng() % *id : pending[pick];
            if (target == pending[pick]) pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(pick));
            pager::Page page = pager::fresh_page(pager::PageType::NodeData);
            page[100] = static_cast<std::uint8_t>(step);
            page[4095] = static_cast<std::uint8_t>(target);
            ASSERT_TRUE(plain->write_page(target, page));
            ASSERT_TRUE(bulk->write_page(target, page));
            if (rng() % 5 == 0) {
                const pager::PageId back = 1 + rng() % *id;
                if (std::find(pending.begin(), pending.end(), back) == pending.end()) {
                    ASSERT_EQ(bulk->read_page(back).value(), plain->read_page(back).value()) << back;
                }
            }
            if (step % 97 == 0) {
                ASSERT_TRUE(plain->free_page(target));
                ASSERT_TRUE(bulk->free_page(target));
            }
        }
        for (pager::PageId id : pending) {
            ASSERT_TRUE(plain->write_page(id, pager::fresh_page(pager::PageType::EdgeData)));
            ASSERT_TRUE(bulk->write_page(id, pager::fresh_page(pager::PageType::EdgeData)));
        }
        ASSERT_TRUE(bulk->set_bulk_fill(false));
        ASSERT_TRUE(plain->write_header());
        ASSERT_TRUE(bulk->write_header());
        EXPECT_TRUE(kelvra::testing::read_bytes(dir.file("plain")) == kelvra::testing::read_bytes(dir.file("bulk")));
    }
}

// Windows of two pages handed over faster than the file takes them, then
// every page written again in descending order (below the window, more of
// them than are gathered beside it): each page reads back as last written,
// whether it is gathered, on its way to the file or there, and the file
// matches a pager that writes every page at once; through the page cache
// and past it.
TEST(PagerBulkFill, PagesInFlightAndRewrittenBelowTheWindowReadBack) {
  for (const bool past_cache : {false, true}) {
    SCOPED_TRACE(past_cache);
    TempDir dir;
    auto plain = pager::Pager::create_with_cache(dir.file("plain"), 4);
    auto bulk = pager::Pager::create_with_cache(dir.file("bulk"), 4);
    ASSERT_TRUE(plain && bulk);
    ASSERT_TRUE(bulk->set_bulk_fill(true, 2, past_cache));
    constexpr pager::PageId kPages = 120;
    const auto page_of = [](pager::PageId id, std::uint8_t round) {
        pager::Page page = pager::fresh_page(pager::PageType::NodeData);
        page[100] = round;
        page[4095] = static_cast<std::uint8_t>(id);
        return page;
    };
    for (pager::PageId k = 0; k < kPages; ++k) {
        const auto id = plain->allocate_page();
        ASSERT_TRUE(id && bulk->allocate_page() == *id);
        ASSERT_TRUE(plain->write_page(*id, page_of(*id, 1)));
        ASSERT_TRUE(bulk->write_page(*id, page_of(*id, 1)));
    }
    for (pager::PageId id = kPages; id >= 1; --id) {
        ASSERT_TRUE(plain->write_page(id, page_of(id, 2)));
        ASSERT_TRUE(bulk->write_page(id, page_of(id, 2)));
        ASSERT_EQ(bulk->read_page(id).value(), page_of(id, 2)) << id;
        if (id + 7 <= kPages) {
            ASSERT_EQ(bulk->read_page(id + 7).value(), page_of(id + 7, 2)) << id;
        }
    }
    for (pager::PageId id = 1; id <= kPages; id += 3) {
        ASSERT_EQ(bulk->read_page(id).value(), page_of(id, 2)) << id;
    }
    ASSERT_TRUE(bulk->set_bulk_fill(false));
    ASSERT_TRUE(plain->write_header());
    ASSERT_TRUE(bulk->write_header());
    EXPECT_TRUE(kelvra::testing::read_bytes(dir.file("plain")) == kelvra::testing::read_bytes(dir.file("bulk")));
  }
}

}  // namespace
