/*
 * Stores a text across a linked chain of pages of one page type, and reads, frees and replaces
 * such chains. write allocates every page up front, then fills them in order, each linking to the
 * next, with the total length kept in the first. read and free walk the links from the root under
 * a ChainGuard, so a loop or a link out of the file ends the walk with an error. replace writes
 * the new chain, points a header field at it, and only then frees the old chain.
 */
#include "store/blob_chain.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "pager/bytes.hpp"
#include "pager/chain_guard.hpp"
#include "support/format.hpp"

namespace kelvra::store::blob_chain {

namespace {

using pager::Page;
using pager::PageId;
using pager::Pager;
using pager::PageType;
using support::IoResult;

// Names the owner in error text; every type other than Catalog is worded as secondary-index.
std::string_view owner_of(PageType type) { return type == PageType::Catalog ? "catalog" : "secondary-index"; }

// Checks that `root` is a page of the file whose type byte is `type`; answers its view.
IoResult<pager::PageView> view_root(Pager& pager, pager::ChainGuard& guard, PageId root, PageType type) {
    // The root is entered in the guard first, so a later link back to it counts as a loop.
    if (auto ok = guard.enter(root); !ok) return std::unexpected(std::move(ok.error()));
    auto page = pager.view_page(root);
    if (!page) return page;
    const PageType found = pager::page_type_of(*page);
    if (found != type) {
        return support::io_fail(support::IoError::invalid_data(
            support::format("{} root page {} has type {}, expected {}", owner_of(type), root, pager::page_type_name(found),
                            pager::page_type_name(type))));
    }
    return page;
}

}  // namespace

// The +3 accounts for the first page holding 4 bytes fewer: n = 4080 takes 1 page, 4081 gives
// 4084/4084 + 1 = 2, 8164 gives 1 + 1 = 2, and 8165 gives 8168/4084 + 1 = 3.
std::size_t pages_for(std::size_t n) { return n <= kFirstCapacity ? 1 : (n + 3) / kNextCapacity + 1; }

IoResult<PageId> write(Pager& pager, PageType type, std::string_view text) {
    const std::size_t n = text.size();
    // The first page stores the length as a u32.
    if (n > std::numeric_limits<std::uint32_t>::max()) {
        return support::io_fail(
            support::IoError::other(support::format("text of {} bytes is too long for a page chain", n)));
    }
    std::vector<PageId> ids;
    ids.reserve(pages_for(n));
    // Pages of a chain that could not be written go back on the free list, as
    // far as the file still takes writes; nothing reaches them either way.
    const auto give_back = [&pager, &ids] {
        // Frees in reverse allocation order and stops at the first failure; pages not freed stay
        // allocated but unreferenced.
        for (auto it = ids.rbegin(); it != ids.rend(); ++it)
            if (!pager.free_page(*it)) break;
    };
    // All pages are taken before any is written, so each page can name its successor when it is
    // written.
    while (ids.size() < pages_for(n)) {
        auto allocated = pager.allocate_page();
        if (!allocated) {
            give_back();
            return allocated;
        }
        ids.push_back(*allocated);
    }
    std::size_t written = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        Page page = pager::fresh_page(type);
        // The last page links to 0, which ends the walk in read and free.
        pager::store_u32(page.data() + kNextOffset, i + 1 < ids.size() ? ids[i + 1] : 0);
        std::size_t offset = kNextDataOffset;
        if (i == 0) {
            pager::store_u32(page.data() + kLengthOffset, static_cast<std::uint32_t>(n));
            offset = kFirstDataOffset;
        }
        // The final page takes only what is left; its remaining bytes stay zero from fresh_page.
        const std::size_t take = std::min(n - written, pager::kPageSize - offset);
        std::copy_n(text.data() + written, take, page.begin() + static_cast<std::ptrdiff_t>(offset));
        written += take;
        if (auto ok = pager.write_page(ids[i], page); !ok) {
            give_back();
            return std::unexpected(std::move(ok.error()));
        }
    }
    // Even for an empty text one page is allocated, so front() exists.
    return ids.front();
}

IoResult<void> free(Pager& pager, PageId root, PageType type) {
    pager::ChainGuard guard("blob chain", pager.page_count());
    auto first = view_root(pager, guard, root, type);
    if (!first) return std::unexpected(std::move(first.error()));
    // Counts the pages the stored length needs, so the walk frees no more than that even if links
    // continue.
    std::size_t left = pages_for(pager::load_u32(first->data() + kLengthOffset));
    PageId next = pager::load_u32(first->data() + kNextOffset);
    // The next link is read from the root before the root is freed.
    if (auto ok = pager.free_page(root); !ok) return ok;
    // The prefix decrement stops the walk once the counted pages are freed; an earlier 0 link ends
    // it sooner.
    for (PageId id = next; id != 0 && --left > 0; id = next) {
        if (auto ok = guard.enter(id); !ok) return ok;
        auto page = pager.view_page(id);
        if (!page) return std::unexpected(std::move(page.error()));
        next = pager::load_u32(page->data() + kNextOffset);
        if (auto ok = pager.free_page(id); !ok) return ok;
    }
    return {};
}

IoResult<std::string> read(Pager& pager, PageId root, PageType type) {
    // Root 0 names no chain, so no page is read.
    if (root == 0) return std::string();
    pager::ChainGuard guard("blob chain", pager.page_count());
    auto first = view_root(pager, guard, root, type);
    if (!first) return std::unexpected(std::move(first.error()));
    const std::size_t n = pager::load_u32(first->data() + kLengthOffset);
    std::string text;
    // The stored length is outside input: reserve no more than the file can carry.
    text.reserve(std::min(n, static_cast<std::size_t>(pager.page_count()) * kNextCapacity));
    text.append(reinterpret_cast<const char*>(first->data() + kFirstDataOffset), std::min(n, kFirstCapacity));
    PageId next = pager::load_u32(first->data() + kNextOffset);
    // Stops at the stored length or at a 0 link, whichever comes first; a chain that ends early
    // gives only the bytes found.
    while (text.size() < n && next != 0) {
        if (auto ok = guard.enter(next); !ok) return std::unexpected(std::move(ok.error()));
        auto page = pager.view_page(next);
        if (!page) return std::unexpected(std::move(page.error()));
        text.append(reinterpret_cast<const char*>(page->data() + kNextDataOffset),
                    std::min(n - text.size(), kNextCapacity));
        next = pager::load_u32(page->data() + kNextOffset);
    }
    return text;
}

IoResult<PageId> replace(Pager& pager, PageType type, std::optional<std::string_view> text,
                         std::uint32_t pager::FileHeader::*root_field, PageId old_root) {
    PageId root = 0;
    if (text) {
        auto written = write(pager, type, *text);
        if (!written) return written;
        root = *written;
    }
    // The old value is kept so a failed header write can restore the field in memory.
    const std::uint32_t before = pager.header().*root_field;
    pager.header().*root_field = root;
    if (auto ok = pager.write_header(); !ok) {
        pager.header().*root_field = before;
        // After the rollback the new chain is unreferenced, so it is freed as far as possible and
        // the write error is returned.
        if (root != 0) (void)free(pager, root, type);
        return std::unexpected(std::move(ok.error()));
    }
    // The header names the new chain: the replacement has happened. Pages of
    // the old chain that cannot be freed stay unreachable, which costs space
    // but never a wrong read.
    if (old_root != 0) (void)free(pager, old_root, type);
    return root;
}

}  // namespace kelvra::store::blob_chain
