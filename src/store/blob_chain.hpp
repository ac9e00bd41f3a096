// Blob chains: a text of any length stored in a chain of pages of one type
// (Catalog for the graph-type catalog, SecondaryIndex for the declared index
// definitions), with the crash-safe replacement of a chain named by a header root.
//
// First page: bytes 0..7 as a fresh page of the type, u32 next page at 8
// (0 = none), u32 total text length at 12, the first up to 4080 bytes from 16.
// Further pages: bytes 0..7 as a fresh page, u32 next at 8 (0 = last), the next
// up to 4084 bytes from 12. Unused bytes are zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pager/header.hpp"
#include "pager/pager.hpp"
#include "support/error.hpp"

namespace kelvra::store::blob_chain {

inline constexpr std::size_t kNextOffset = 8;
inline constexpr std::size_t kLengthOffset = 12;
inline constexpr std::size_t kFirstDataOffset = 16;
inline constexpr std::size_t kFirstCapacity = pager::kPageSize - kFirstDataOffset;  // 4080
inline constexpr std::size_t kNextDataOffset = 12;
inline constexpr std::size_t kNextCapacity = pager::kPageSize - kNextDataOffset;  // 4084

// Pages a text of n bytes takes: 1 up to 4080 bytes, then one per further 4084 or part.
std::size_t pages_for(std::size_t n);

// Allocates every page of the chain first (freed pages are reused), then writes
// them in allocation order, each linking to the next. Answers the first page.
// A text longer than a u32 can count fails with Other. On a failure the pages
// taken so far are freed again as far as the file allows.
support::IoResult<pager::PageId> write(pager::Pager& pager, pager::PageType type, std::string_view text);

// Puts the chain at `root` on the free list. The root must be of `type` (as
// for read). At most as many pages as its stored length needs are freed, so a
// damaged link never frees pages beyond the chain; a link that loops or leaves
// the file is InvalidData.
support::IoResult<void> free(pager::Pager& pager, pager::PageId root, pager::PageType type);

// The text of the chain at `root`; empty for root 0. The root page must be of
// `type`, else InvalidData "{owner} root page {id} has type {found}, expected
// {type}", where the owner is "catalog" or "secondary-index". A chain that ends before its stored length gives the bytes found;
// one that loops or leaves the file is InvalidData.
support::IoResult<std::string> read(pager::Pager& pager, pager::PageId root, pager::PageType type);

// Replaces the chain named by the header field `root_field` with a chain of
// `text` (none when `text` is absent), in an order that leaves a readable file
// after a failure at any step: the new chain is written first, then the header
// names it, then the old chain is freed. Rewrites therefore alternate between
// two sets of pages instead of growing the file. Answers the new root (0 when
// none). A failure before the header is written leaves the header's root (in
// memory and in the file) as it was; once it is written the replacement
// stands, and a failure to free the old chain only leaves its pages unused.
support::IoResult<pager::PageId> replace(pager::Pager& pager, pager::PageType type,
                                         std::optional<std::string_view> text,
                                         std::uint32_t pager::FileHeader::*root_field, pager::PageId old_root);

}  // namespace kelvra::store::blob_chain
