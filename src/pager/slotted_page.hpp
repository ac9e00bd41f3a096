// The slotted record page (NodeData and EdgeData): a slot array growing up from
// offset 8 and variable-length cells packed down from the end of the page.
//
// Layout: u8 type, u8 0, u16 slot count n, u16 free end (offset of the lowest
// cell, 4096 when empty), u16 0, then n u16 slots. Cell 0 spans [slot 0, 4096)
// and cell k spans [slot k, slot k-1).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "pager/bytes.hpp"
#include "pager/page.hpp"
#include "support/error.hpp"

namespace kelvra::pager {

inline constexpr std::size_t kSlotCountOffset = 2;
inline constexpr std::size_t kSlotArrayOffset = 8;
// The longest cell a page can hold: the page less its head and one slot.
inline constexpr std::size_t kMaxCellSize = kPageSize - kSlotArrayOffset - 2;

std::uint16_t slot_count(PageView page);

// Bytes of free space between the slot array and the lowest cell (0 when the
// stored offsets overlap).
std::size_t slotted_free_space(PageView page);

// Appends a cell to a slotted page in memory; answers its slot, or nothing
// when the cell and its slot do not fit.
std::optional<std::uint16_t> slotted_append(Page& page, std::span<const std::uint8_t> cell);

// A new slotted page of the given type holding one cell at slot 0.
// Precondition: cell.size() <= kMaxCellSize.
Page new_slotted_page(PageType type, std::span<const std::uint8_t> cell);

// Appends cells first, first + 1, ... (at most `count`) of `page` to `out`,
// as many as fit, byte for byte as slotted_append would one by one, and
// answers how many it took. Precondition: those cells lie inside the page,
// each ending where the one before starts (slot 0 at the page's end), as
// slotted_append packs them.
std::size_t slotted_append_cells(Page& out, PageView page, std::size_t first, std::size_t count);

// The bytes of cell `slot` of a page read from the file. The slot must lie
// below the slot count and the cell inside the page, above the slot array;
// anything else is InvalidData naming the page id.
support::IoResult<std::span<const std::uint8_t>> slotted_cell(PageView page, PageId page_id, std::uint32_t slot);

// The cells of one page read from the file, one after another: the slot
// count is read once, and each cell checked as `slotted_cell` checks it,
// failing the same way.
class SlottedCells {
public:
    SlottedCells(PageView page, PageId page_id)
        : page_(page), page_id_(page_id), count_(load_u16(page.data() + kSlotCountOffset)),
          slots_end_(kSlotArrayOffset + 2 * std::size_t{count_}) {}

    PageId page_id() const { return page_id_; }

    support::IoResult<std::span<const std::uint8_t>> cell(std::uint32_t slot) const {
        if (slot >= count_ || slots_end_ > kPageSize) [[unlikely]]
            return fail(slot);
        const std::size_t start = start_of(slot);
        const std::size_t end = end_of(slot);
        if (start < slots_end_ || end < start || end > kPageSize) [[unlikely]]
            return fail(slot);
        return page_.subspan(start, end - start);
    }

private:
    // Where cell `slot` starts and ends, as its slot and the one before say.
    std::size_t start_of(std::uint32_t slot) const {
        return load_u16(page_.data() + kSlotArrayOffset + 2 * std::size_t{slot});
    }
    std::size_t end_of(std::uint32_t slot) const { return slot == 0 ? kPageSize : start_of(slot - 1); }
    // The error for a slot that `cell` turned down.
    support::IoResult<std::span<const std::uint8_t>> fail(std::uint32_t slot) const;

    PageView page_;
    PageId page_id_;
    std::uint32_t count_;
    std::size_t slots_end_;
};

}  // namespace kelvra::pager
