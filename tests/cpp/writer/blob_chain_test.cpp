#include "store/blob_chain.hpp"

#include <gtest/gtest.h>

#include "../store/store_fixture.hpp"
#include "pager/bytes.hpp"
#include "store/catalog_io.hpp"
#include "support/format.hpp"

namespace {

using namespace kelvra::store;
using kelvra::pager::load_u32;
using kelvra::pager::PageId;
using kelvra::pager::PageType;
using kelvra::support::IoErrorKind;

class BlobChainTest : public kelvra::testing::StoreFile {
protected:
    // The page ids of the chain from `root`, by its links.
    std::vector<PageId> chain(PageId root) {
        std::vector<PageId> ids;
        for (PageId id = root; id != 0 && ids.size() < 100;) {
            ids.push_back(id);
            id = load_u32(pager().read_page(id)->data() + 8);
        }
        return ids;
    }
    // The free list from the header, top first.
    std::vector<PageId> free_list() {
        std::vector<PageId> ids;
        for (PageId id = pager().header().free_list_head; id != 0 && ids.size() < 100;) {
            ids.push_back(id);
            id = load_u32(pager().read_page(id)->data());
        }
        return ids;
    }
};

std::string text_of(std::size_t n) {
    std::string s(n, 'x');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

TEST_F(BlobChainTest, PageCountsAndLayoutAtBoundaries) {
    struct Case {
        std::size_t length;
        std::size_t pages;
    };
    for (const Case c : {Case{0, 1}, {1, 1}, {4080, 1}, {4081, 2}, {8164, 2}, {8165, 3}, {20000, 5}}) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(blob_chain::pages_for(c.length), c.pages);
        const std::string text = text_of(c.length);
        const PageId first_new = pager().page_count();
        auto root = blob_chain::write(pager(), PageType::Catalog, text);
        ASSERT_TRUE(root.has_value()) << root.error().message;
        // All pages are allocated first, so a growing file chains them in ascending order.
        std::vector<PageId> expected(c.pages);
        for (std::size_t i = 0; i < c.pages; ++i) expected[i] = first_new + static_cast<PageId>(i);
        EXPECT_EQ(chain(*root), expected);

        auto first = pager().read_page(*root);
        EXPECT_EQ((*first)[0], 8);
        EXPECT_EQ(kelvra::pager::load_u16(first->data() + 4), 4096);
        EXPECT_EQ(load_u32(first->data() + 12), c.length);
        // The last page is zero after the text.
        const std::size_t last_used = c.length <= 4080 ? 16 + c.length : 12 + (c.length - 4080 - 1) % 4084 + 1;
        auto last = pager().read_page(expected.back());
        EXPECT_TRUE(std::all_of(last->begin() + static_cast<std::ptrdiff_t>(last_used), last->end(),
                                [](std::uint8_t b) { return b == 0; }));

        auto back = blob_chain::read(pager(), *root, PageType::Catalog);
        ASSERT_TRUE(back.has_value()) << back.error().message;
        EXPECT_EQ(*back, text);
    }
}

TEST_F(BlobChainTest, DamagedChainsFailOrStopCleanly) {
    const std::string text = text_of(9000);
    const PageId root = *blob_chain::write(pager(), PageType::SecondaryIndex, text);
    const auto pages = chain(root);
    ASSERT_EQ(pages.size(), 3u);

    // Wrong root type, a byte above 10 included, names the type found.
    auto wrong = blob_chain::read(pager(), root, PageType::Catalog);
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().kind, IoErrorKind::InvalidData);
    EXPECT_EQ(wrong.error().message,
              kelvra::support::format("catalog root page {} has type SecondaryIndex, expected Catalog", root));
    patch(root, 0, {12});
    auto free_type = blob_chain::read(pager(), root, PageType::SecondaryIndex);
    ASSERT_FALSE(free_type.has_value());
    EXPECT_EQ(free_type.error().message,
              kelvra::support::format("secondary-index root page {} has type Free, expected SecondaryIndex", root));
    patch(root, 0, {9});

    // A chain cut short yields what it holds.
    patch(pages[1], 8, {0, 0, 0, 0});
    EXPECT_EQ(*blob_chain::read(pager(), root, PageType::SecondaryIndex), text.substr(0, 4080 + 4084));

    // A chain that loops back, or links outside the file, is an error, not a hang.
    patch(pages[1], 8, {static_cast<std::uint8_t>(root), static_cast<std::uint8_t>(root >> 8), 0, 0});
    auto looped = blob_chain::read(pager(), root, PageType::SecondaryIndex);
    ASSERT_FALSE(looped.has_value());
    EXPECT_EQ(looped.error().kind, IoErrorKind::InvalidData);
    patch(pages[1], 8, {0xff, 0xff, 0, 0});
    EXPECT_FALSE(blob_chain::read(pager(), root, PageType::SecondaryIndex).has_value());
}

TEST_F(BlobChainTest, FreeingStopsAtTheStoredLength) {
    // A one-page text whose next link was damaged to point at a live page: only the root is freed.
    const PageId other = *blob_chain::write(pager(), PageType::Catalog, "keep");
    const PageId root = *blob_chain::write(pager(), PageType::Catalog, "drop");
    patch(root, 8, {static_cast<std::uint8_t>(other), 0, 0, 0});
    ASSERT_TRUE(blob_chain::free(pager(), root, PageType::Catalog).has_value());
    EXPECT_EQ(free_list(), std::vector<PageId>{root});
    EXPECT_EQ(*blob_chain::read(pager(), other, PageType::Catalog), "keep");
}

TEST_F(BlobChainTest, CatalogReadsEmptyWhenAbsentAndWrapsDecodeErrors) {
    using kelvra::store::GraphTypeCatalog;
    EXPECT_EQ(*catalog_io::read_catalog_text(pager(), 0), catalog_io::kEmptyCatalogJson);
    EXPECT_EQ(*catalog_io::read_catalog(pager(), 0), GraphTypeCatalog{});
    const PageId empty = *blob_chain::write(pager(), PageType::Catalog, "");
    EXPECT_EQ(*catalog_io::read_catalog(pager(), empty), GraphTypeCatalog{});

    const PageId lf = *blob_chain::write(pager(), PageType::Catalog, "{\"types\":{}}\n");
    EXPECT_TRUE(catalog_io::read_catalog(pager(), lf).has_value());
    const PageId junk = *blob_chain::write(pager(), PageType::Catalog, "{\"types\":{}}x");
    auto failed = catalog_io::read_catalog(pager(), junk);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, IoErrorKind::InvalidData);
    EXPECT_EQ(failed.error().message, "catalog: trailing characters at line 1 column 13");

    // A catalog object round-trips through its chain.
    auto catalog = GraphTypeCatalog::from_json(
        R"({"version":1,"types":{"T":{"nodes":[],"edges":[]}},"active":"T","validations":{}})");
    ASSERT_TRUE(catalog.has_value());
    const PageId root = *catalog_io::write_catalog(pager(), *catalog, 0);
    EXPECT_EQ(*catalog_io::read_catalog(pager(), root), *catalog);
}

TEST_F(BlobChainTest, CatalogRewriteSwitchesTheHeaderBeforeFreeingAndReusesPages) {
    const std::string one = R"({"version":1,"types":{"a":1},"active":null,"validations":{}})";
    const PageId r1 = *catalog_io::write_catalog_text(pager(), one, 0);
    EXPECT_EQ(pager().header().catalog_root, r1);
    const std::uint32_t pages_after_first = pager().page_count();

    // First rewrite: the new chain exists before the old one is freed, so the file grows once.
    const PageId r2 = *catalog_io::write_catalog_text(pager(), catalog_io::kEmptyCatalogJson, r1);
    EXPECT_NE(r2, r1);
    EXPECT_EQ(pager().page_count(), pages_after_first + 1);
    EXPECT_EQ(free_list(), std::vector<PageId>{r1});
    // Later rewrites alternate between the two pages without growing the file.
    const PageId r3 = *catalog_io::write_catalog_text(pager(), one, r2);
    const PageId r4 = *catalog_io::write_catalog_text(pager(), one, r3);
    EXPECT_EQ(r3, r1);
    EXPECT_EQ(r4, r2);
    EXPECT_EQ(pager().page_count(), pages_after_first + 1);

    // The header page on disk names the new chain.
    auto reopened = kelvra::pager::Pager::open_with_cache(path(), 16);
    ASSERT_TRUE(reopened.has_value());
    EXPECT_EQ(reopened->header().catalog_root, r4);
    EXPECT_EQ(*catalog_io::read_catalog_text(*reopened, r4), one);
}

// Once the header names the new chain the rewrite has happened: an old chain
// that cannot be freed is left unused, and the rewrite reports success.
TEST_F(BlobChainTest, CatalogRewriteFailingToFreeLeavesTheNewChainNamed) {
    const PageId r1 = *catalog_io::write_catalog_text(pager(), "{\"types\":{}}", 0);
    patch(r1, 0, {5});  // the old root is damaged: freeing it fails
    auto rewritten = catalog_io::write_catalog_text(pager(), catalog_io::kEmptyCatalogJson, r1);
    ASSERT_TRUE(rewritten.has_value());
    EXPECT_EQ(pager().header().catalog_root, *rewritten);
    EXPECT_TRUE(free_list().empty());
    auto reopened = kelvra::pager::Pager::open_with_cache(path(), 16);
    ASSERT_TRUE(reopened.has_value());
    const PageId root = reopened->header().catalog_root;
    EXPECT_NE(root, r1);
    EXPECT_EQ(*catalog_io::read_catalog_text(*reopened, root), catalog_io::kEmptyCatalogJson);
}

}  // namespace
