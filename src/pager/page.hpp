// The page: its size, the page-type byte that opens every page but page 0 and
// free pages, and the two layouts every writer starts from (the fresh page and
// the free page).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kelvra::pager {

inline constexpr std::size_t kPageSize = 4096;

using Page = std::array<std::uint8_t, kPageSize>;
// A read-only view of one page; where it comes from the cache it stays valid
// only until the next call on the pager.
using PageView = std::span<const std::uint8_t, kPageSize>;

using PageId = std::uint32_t;

enum class PageType : std::uint8_t {
    FileHeader = 0,
    NodeData = 1,
    EdgeData = 2,
    Adjacency = 3,
    LabelIndex = 4,
    StringTable = 5,
    Overflow = 6,
    Free = 7,
    Catalog = 8,
    SecondaryIndex = 9,
    NameTable = 10,
};

// The type named by a page's first byte; bytes above 10 read as Free.
PageType page_type_from_byte(std::uint8_t byte);
inline PageType page_type_of(PageView page) { return page_type_from_byte(page[0]); }
// The variant name ("NodeData", "Free", ...), as messages show a page type.
std::string_view page_type_name(PageType type);

// Offset of the u16 that holds 4096 in a fresh page (the free end of slotted pages).
inline constexpr std::size_t kFreeEndOffset = 4;

// A page as every writer starts it: the type byte, a zero byte, u16 0, u16 4096,
// and zeros elsewhere.
Page fresh_page(PageType type);
// Makes `page` a fresh page of `type` in place, as fresh_page makes one.
void reset_to_fresh(Page& page, PageType type);

// A page on the free list: the u32 link to the next free page (0 ends the list)
// in bytes 0..3, 4096 in the u16 at 4, zeros elsewhere.
Page free_list_page(PageId next);
std::uint32_t free_list_link(PageView page);

}  // namespace kelvra::pager
