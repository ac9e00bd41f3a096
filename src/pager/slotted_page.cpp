/*
 * Builds and reads slotted pages in memory. Free space is the gap between the end of the slot
 * array and the lowest cell. An append takes the cell's bytes down from the free end and one slot
 * up from the array. slotted_append_cells moves a packed run of cells from another page in a
 * single copy, shifting each stored offset. SlottedCells::fail re-derives which check turned a
 * slot down, so that it can word the error.
 */
#include "pager/slotted_page.hpp"

#include <algorithm>

#include "pager/bytes.hpp"
#include "support/format.hpp"

namespace kelvra::pager {

std::uint16_t slot_count(PageView page) { return load_u16(page.data() + kSlotCountOffset); }

std::size_t slotted_free_space(PageView page) {
    const std::size_t free_end = load_u16(page.data() + kFreeEndOffset);
    const std::size_t slots_end = kSlotArrayOffset + 2 * std::size_t{slot_count(page)};
    // Stored offsets that overlap give 0 rather than wrapping. With 3 slots (array ends at 14) and
    // a free end of 4000, the free space is 3986.
    return free_end > slots_end ? free_end - slots_end : 0;
}

std::optional<std::uint16_t> slotted_append(Page& page, std::span<const std::uint8_t> cell) {
    // The new slot needs 2 bytes beyond the cell, so even an empty cell needs 2 free bytes.
    if (slotted_free_space(page) < cell.size() + 2) return std::nullopt;
    const std::uint16_t n = slot_count(page);
    // On an empty page (free end 4096), a 100-byte cell starts at 3996, and that offset becomes
    // its slot.
    const std::size_t start = load_u16(page.data() + kFreeEndOffset) - cell.size();
    std::copy(cell.begin(), cell.end(), page.begin() + static_cast<std::ptrdiff_t>(start));
    store_u16(page.data() + kSlotArrayOffset + 2 * std::size_t{n}, static_cast<std::uint16_t>(start));
    store_u16(page.data() + kSlotCountOffset, static_cast<std::uint16_t>(n + 1));
    store_u16(page.data() + kFreeEndOffset, static_cast<std::uint16_t>(start));
    // The old slot count is the new cell's slot index.
    return n;
}

Page new_slotted_page(PageType type, std::span<const std::uint8_t> cell) {
    // A fresh page has 4088 free bytes, so a cell of kMaxCellSize (4086) plus its slot exactly
    // fits.
    KELVRA_CHECK(cell.size() <= kMaxCellSize, "slotted page cell larger than a page can hold");
    Page page = fresh_page(type);
    auto slot = slotted_append(page, cell);
    KELVRA_CHECK(slot == 0, "a fresh slotted page takes its first cell at slot 0");
    return page;
}

std::size_t slotted_append_cells(Page& out, PageView page, std::size_t first, std::size_t count) {
    const std::size_t slots = slot_count(out);
    const std::size_t free_end = load_u16(out.data() + kFreeEndOffset);
    const auto slot_at = [&](std::size_t slot) {
        return std::size_t{load_u16(page.data() + kSlotArrayOffset + 2 * slot)};
    };
    // The cells taken lie back to back in `page`, from `low` up to `high`.
    const std::size_t high = first == 0 ? kPageSize : slot_at(first - 1);
    std::size_t low = high;
    std::size_t taken = 0;
    while (taken < count) {
        const std::size_t start = slot_at(first + taken);
        KELVRA_CHECK(start <= low, "cells to append out of their packed order");
        const std::size_t end_after = free_end - (high - start);
        // The first test keeps end_after from wrapping. A cell is taken only while the whole run
        // fits below out's free end and above its slot array grown by taken + 1 slots.
        if (high - start > free_end || end_after < kSlotArrayOffset + 2 * (slots + taken + 1)) break;
        low = start;
        ++taken;
    }
    // When nothing fits, `out` is left untouched.
    if (taken == 0) return 0;
    // For example, with out's free end at 3000 and high 4096, the shift wraps to -1096. Cells at
    // 4000 and 3900 are then stored at 2904 and 2804.
    const std::size_t shift = free_end - high;  // modulo 2^64: added to each stored offset
    std::copy(page.begin() + static_cast<std::ptrdiff_t>(low), page.begin() + static_cast<std::ptrdiff_t>(high),
              out.begin() + static_cast<std::ptrdiff_t>(low + shift));
    for (std::size_t t = 0; t < taken; ++t)
        store_u16(out.data() + kSlotArrayOffset + 2 * (slots + t), static_cast<std::uint16_t>(slot_at(first + t) + shift));
    store_u16(out.data() + kSlotCountOffset, static_cast<std::uint16_t>(slots + taken));
    store_u16(out.data() + kFreeEndOffset, static_cast<std::uint16_t>(low + shift));
    return taken;
}

// Each call reads the slot count anew. Walking many cells of one page is cheaper through a single
// SlottedCells.
support::IoResult<std::span<const std::uint8_t>> slotted_cell(PageView page, PageId page_id, std::uint32_t slot) {
    return SlottedCells(page, page_id).cell(slot);
}

support::IoResult<std::span<const std::uint8_t>> SlottedCells::fail(std::uint32_t slot) const {
    if (slot >= count_) {
        return support::io_fail(support::IoError::invalid_data(
            support::format("page {} has no slot {} (slot count {})", page_id_, slot, count_)));
    }
    // This test comes before the bounds message, whose start_of could otherwise read a slot lying
    // past the page.
    if (slots_end_ > kPageSize) {
        return support::io_fail(support::IoError::invalid_data(
            support::format("page {} slot count {} overruns the page", page_id_, count_)));
    }
    return support::io_fail(support::IoError::invalid_data(
        support::format("page {} slot {}: cell [{}, {}) lies outside the cell area [{}, {})", page_id_, slot,
                        start_of(slot), end_of(slot), slots_end_, kPageSize)));
}

}  // namespace kelvra::pager
