#include <gtest/gtest.h>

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
    pager->set_bulk_fill(true);
    auto a = pager->allocate_page();
    auto b = pager->allocate_page();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*b, *a + 1);
    ASSERT_TRUE(pager->write_page(*a, pager::fresh_page(pager::PageType::NodeData)));
    ASSERT_TRUE(pager->write_page(*b, pager::fresh_page(pager::PageType::NodeData)));
    ASSERT_TRUE(pager->free_page(*a));
    EXPECT_EQ(on_disk().page_count, 1u);  // page 0 as created
    EXPECT_EQ(pager->allocate_page().value(), *a);  // the free list works in memory

    pager->set_bulk_fill(false);
    ASSERT_TRUE(pager->write_header());
    EXPECT_EQ(on_disk().page_count, 3u);
    EXPECT_EQ(on_disk(), pager->header());
}

}  // namespace
