/*
 * Builds and reads the basic page layouts: the page-type byte, the fresh page every writer starts
 * from, and the free-list page whose first four bytes link to the next free page.
 */
#include "pager/page.hpp"

#include "pager/bytes.hpp"

namespace kelvra::pager {

PageType page_type_from_byte(std::uint8_t byte) {
    // E.g. byte 3 maps to Adjacency, while byte 11 or 255 maps to Free.
    return byte <= static_cast<std::uint8_t>(PageType::NameTable) ? static_cast<PageType>(byte) : PageType::Free;
}

std::string_view page_type_name(PageType type) {
    switch (type) {
        case PageType::FileHeader: return "FileHeader";
        case PageType::NodeData: return "NodeData";
        case PageType::EdgeData: return "EdgeData";
        case PageType::Adjacency: return "Adjacency";
        case PageType::LabelIndex: return "LabelIndex";
        case PageType::StringTable: return "StringTable";
        case PageType::Overflow: return "Overflow";
        case PageType::Free: return "Free";
        case PageType::Catalog: return "Catalog";
        case PageType::SecondaryIndex: return "SecondaryIndex";
        case PageType::NameTable: return "NameTable";
    }
    // Reached only for a value outside the listed enumerators.
    return "Free";
}

Page fresh_page(PageType type) {
    Page page;
    reset_to_fresh(page, type);
    return page;
}

void reset_to_fresh(Page& page, PageType type) {
    // Zeroing first removes whatever the page held before the type byte and the free end are set.
    page.fill(0);
    page[0] = static_cast<std::uint8_t>(type);
    store_u16(page.data() + kFreeEndOffset, static_cast<std::uint16_t>(kPageSize));
}

Page free_list_page(PageId next) {
    // No type byte is written: byte 0 is the low byte of the link.
    Page page{};
    store_u32(page.data(), next);
    store_u16(page.data() + kFreeEndOffset, static_cast<std::uint16_t>(kPageSize));
    return page;
}

std::uint32_t free_list_link(PageView page) { return load_u32(page.data()); }

}  // namespace kelvra::pager
