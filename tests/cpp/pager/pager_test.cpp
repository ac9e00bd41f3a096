/*
 * Tests Pager, which keeps a file of fixed-size pages whose page 0 holds the FileHeader. It reads
 * and writes pages through an LRU cache of a chosen capacity and keeps a free list threaded
 * through freed pages. The helpers create a fresh file and fill each page with its own number, so
 * reads can be checked. Cases cover creating and reopening, the order of the checks on open, range
 * checks on single and run reads, bulk fill, free-list reuse and damage, and cache eviction.
 */
#include "pager/pager.hpp"

#include <gtest/gtest.h>

#include "pager/bytes.hpp"
#include "temp_dir.hpp"

namespace {

using namespace kelvra::pager;
using kelvra::support::IoErrorKind;
using kelvra::testing::read_bytes;
using kelvra::testing::TempDir;
using kelvra::testing::write_bytes;

// create_with_cache refuses a path that already exists, so callers pass a fresh file name.
Pager create(const std::string& path, std::size_t capacity = kDefaultCachePages) {
    auto pager = Pager::create_with_cache(path, capacity);
    EXPECT_TRUE(pager.has_value()) << pager.error().message;
    return std::move(*pager);
}

// A file of `pages` pages; page p (p >= 1) holds byte p at offset 100.
Pager create_pages(const std::string& path, std::uint32_t pages, std::size_t capacity) {
    Pager pager = create(path, capacity);
    for (std::uint32_t p = 1; p < pages; ++p) {
        // On a new file allocation hands out ids upward from 1, since page 0 is the header.
        auto id = pager.allocate_page();
        EXPECT_EQ(id, p);
        Page page = fresh_page(PageType::NodeData);
        page[100] = static_cast<std::uint8_t>(p);
        EXPECT_TRUE(pager.write_page(p, page));
    }
    return pager;
}

TEST(Pager, NewFileIsOneHeaderPageAndReopens) {
    TempDir dir;
    const auto path = dir.file("db");
    { Pager pager = create(path); }
    const auto bytes = read_bytes(path);
    ASSERT_EQ(bytes.size(), kPageSize);
    auto opened = Pager::open_with_cache(path, 10);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    EXPECT_EQ(opened->header(), FileHeader{});
    EXPECT_EQ(opened->header().version, 2);
    EXPECT_EQ(opened->header().page_size, 4096u);
    EXPECT_EQ(opened->header().page_count, 1u);
    // Opening reads the header only, leaving the cache empty.
    EXPECT_EQ(opened->cache().size(), 0u);

    auto again = Pager::create_with_cache(path, 10);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind, IoErrorKind::AlreadyExists);
    EXPECT_EQ(Pager::open_with_cache(dir.file("missing"), 10).error().kind, IoErrorKind::NotFound);
}

TEST(Pager, OpenChecksSizeThenMagicThenVersion) {
    TempDir dir;
    const auto path = dir.file("db");
    // Builds the file bytes from a header with the given version, optionally breaks magic byte 3,
    // and pads or truncates the result to size.
    const auto with_header = [](std::uint16_t version, bool good_magic, std::size_t size) {
        FileHeader h;
        h.version = version;
        Page page = h.to_page();
        if (!good_magic) page[3] = 'X';
        std::vector<std::uint8_t> bytes(page.begin(), page.end());
        bytes.resize(size);
        return bytes;
    };
    const std::string newer = path +
        ": database format version 3 is newer than this build supports (max 2). Upgrade kelvra, or re-save the "
        "database with a build that can read it.";
    const std::string older = path + ": database format version 0 is older than this build supports (min 1).";
    const struct {
        std::vector<std::uint8_t> bytes;
        IoErrorKind kind;
        std::string message;
    } cases[] = {
        {with_header(3, false, 100), IoErrorKind::UnexpectedEof, ""},
        {with_header(3, false, 4096), IoErrorKind::InvalidData, "not a GQL database file (bad magic)"},
        {with_header(3, true, 4096), IoErrorKind::InvalidData, newer},
        {with_header(0, true, 4096), IoErrorKind::InvalidData, older},
    };
    for (const auto& c : cases) {
        write_bytes(path, c.bytes);
        auto pager = Pager::open_with_cache(path, 10);
        ASSERT_FALSE(pager.has_value()) << c.message;
        EXPECT_EQ(pager.error().kind, c.kind) << pager.error().message;
        if (!c.message.empty()) {
            EXPECT_EQ(pager.error().message, c.message);
        }
    }
    // Version 1 reads like 2, and the page size is not checked.
    FileHeader old;
    old.version = 1;
    old.page_size = 512;
    // A version 1 header with page size 512 opens and reads back unchanged.
    const Page page = old.to_page();
    write_bytes(path, {page.begin(), page.end()});
    auto pager = Pager::open_with_cache(path, 10);
    ASSERT_TRUE(pager.has_value()) << pager.error().message;
    EXPECT_EQ(pager->header(), old);
}

TEST(Pager, ReadsWithinPageCountOnly) {
    TempDir dir;
    Pager pager = create_pages(dir.file("db"), 4, 10);
    auto last = pager.read_page(3);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ((*last)[100], 3);
    auto beyond = pager.read_page(4);
    ASSERT_FALSE(beyond.has_value());
    EXPECT_EQ(beyond.error().kind, IoErrorKind::InvalidInput);
    // With four pages the valid ids are 0 to 3, and the message reports the total.
    EXPECT_EQ(beyond.error().message, "page 4 out of range (total: 4)");

    // A header that claims more pages than the file holds fails at the read.
    pager.header().page_count = 9;
    EXPECT_EQ(pager.read_page(7).error().kind, IoErrorKind::UnexpectedEof);
}

TEST(Pager, RunsOfPagesReadInOneCall) {
    TempDir dir;
    Pager pager = create_pages(dir.file("db"), 6, 10);
    std::vector<std::uint8_t> run(3 * kPageSize);
    // Reads pages 2, 3 and 4 into one buffer of three pages. A run from 4 fails at page 6, the
    // first id out of range.
    ASSERT_TRUE(pager.read_run(2, 3, run));
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(run[k * kPageSize + 100], 2 + k);
    auto beyond = pager.read_run(4, 3, run);
    ASSERT_FALSE(beyond.has_value());
    EXPECT_EQ(beyond.error().message, "page 6 out of range (total: 6)");
    // Pages a bulk fill still holds are read from its window.
    ASSERT_TRUE(pager.set_bulk_fill(true));
    Page page = fresh_page(PageType::NodeData);
    page[100] = 77;
    // This write goes to the bulk-fill window. The next read_run returns the new byte 77 for page
    // 3 and the file's byte for page 4.
    ASSERT_TRUE(pager.write_page(3, page));
    ASSERT_TRUE(pager.read_run(2, 3, run));
    EXPECT_EQ(run[kPageSize + 100], 77);
    EXPECT_EQ(run[2 * kPageSize + 100], 4);
    ASSERT_TRUE(pager.set_bulk_fill(false));
}

TEST(Pager, FreedPagesAreReusedLastFreedFirst) {
    TempDir dir;
    const auto path = dir.file("db");
    {
        Pager pager = create_pages(path, 8, 10);
        // Freed in the order 5, 6, 7, so the head becomes 7. Each freed page stores the previous
        // head as a u32 at offset 0 (page 6 points to 5) and 4096 as a u16 at offset 4. Freeing
        // drops the page from the cache.
        for (PageId p : {5u, 6u, 7u}) ASSERT_TRUE(pager.free_page(p));
        EXPECT_FALSE(pager.cache().contains(7));
        EXPECT_EQ(pager.header().free_list_head, 7u);
        auto freed = pager.read_page(6);
        EXPECT_EQ(load_u32(freed->data()), 5u);
        EXPECT_EQ(load_u16(freed->data() + 4), 4096);
        auto zero = pager.free_page(0);
        EXPECT_EQ(zero.error().kind, IoErrorKind::InvalidInput);
        EXPECT_EQ(zero.error().message, "cannot free page 0 (file header)");
    }
    // The free list lives in the file: a new pager pops it from page 0's head.
    auto pager = Pager::open_with_cache(path, 10);
    ASSERT_TRUE(pager.has_value());
    for (PageId expected : {7u, 6u, 5u}) EXPECT_EQ(pager->allocate_page(), expected);
    EXPECT_EQ(pager->header().free_list_head, 0u);
    EXPECT_EQ(pager->allocate_page(), 8u);
    EXPECT_EQ(pager->header().page_count, 9u);
    auto grown = pager->read_page(8);
    EXPECT_EQ((*grown)[0], static_cast<std::uint8_t>(PageType::Free));
    EXPECT_EQ(load_u16(grown->data() + 4), 4096);
    EXPECT_EQ(read_bytes(path).size(), 9 * kPageSize);
    EXPECT_EQ(Pager::open_with_cache(path, 10)->header().page_count, 9u);
}

TEST(Pager, DamagedFreeListIsAnErrorNotAReuse) {
    TempDir dir;
    Pager pager = create_pages(dir.file("db"), 4, 10);
    // A page linking to itself, a link past the page count, and a head past the page count each
    // give InvalidData rather than a page.
    ASSERT_TRUE(pager.write_page(2, free_list_page(2)));  // links to itself
    pager.header().free_list_head = 2;
    EXPECT_EQ(pager.allocate_page().error().kind, IoErrorKind::InvalidData);
    ASSERT_TRUE(pager.write_page(2, free_list_page(40)));  // beyond the file
    EXPECT_EQ(pager.allocate_page().error().kind, IoErrorKind::InvalidData);
    pager.header().free_list_head = 17;
    EXPECT_EQ(pager.allocate_page().error().kind, IoErrorKind::InvalidData);
}

TEST(Pager, CacheEvictsLeastRecentlyUsed) {
    TempDir dir;
    const auto path = dir.file("db");
    { create_pages(path, 6, 10); }
    // Each block reopens the closed file with a different cache capacity.
    const auto open = [&](std::size_t capacity) { return std::move(*Pager::open_with_cache(path, capacity)); };

    {  // Reading 1, 2, 3 with room for two evicts page 1.
        Pager pager = open(2);
        for (PageId p : {1u, 2u, 3u}) ASSERT_TRUE(pager.read_page(p));
        EXPECT_FALSE(pager.cache().contains(1));
        EXPECT_TRUE(pager.cache().contains(2));
        EXPECT_TRUE(pager.cache().contains(3));
    }
    {  // A use of page 1 just before page 3 keeps it and evicts page 2.
        Pager pager = open(2);
        // After the order 1, 2, 1, 3, page 1 is more recent than page 2. The write to page 4 then
        // evicts page 1, the least recently used.
        for (PageId p : {1u, 2u, 1u, 3u}) ASSERT_TRUE(pager.read_page(p));
        EXPECT_TRUE(pager.cache().contains(1));
        EXPECT_FALSE(pager.cache().contains(2));
        // A write counts as a use and caches the page it writes.
        ASSERT_TRUE(pager.write_page(4, fresh_page(PageType::EdgeData)));
        EXPECT_TRUE(pager.cache().contains(4));
        EXPECT_TRUE(pager.cache().contains(3));
        EXPECT_FALSE(pager.cache().contains(1));
    }
    {  // A capacity of 0 keeps exactly the last page used.
        // Even with a capacity of 0, the page just read stays cached alone.
        Pager pager = open(0);
        for (PageId p : {1u, 2u, 3u}) {
            auto page = pager.read_page(p);
            ASSERT_TRUE(page.has_value());
            EXPECT_EQ((*page)[100], p);
            EXPECT_EQ(pager.cache().size(), 1u);
            EXPECT_TRUE(pager.cache().contains(p));
        }
    }
    {  // Cached copies follow writes; the file holds the same bytes.
        Pager pager = open(2);
        Page page = *pager.read_page(5);
        page[200] = 42;
        ASSERT_TRUE(pager.write_page(5, page));
        // view_page shows the written byte from the cache, and the check after the block shows
        // that the file holds it too.
        EXPECT_EQ((*pager.view_page(5))[200], 42);
    }
    EXPECT_EQ(read_bytes(path)[5 * kPageSize + 200], 42);
}

}  // namespace
