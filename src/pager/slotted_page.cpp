#include "pager/slotted_page.hpp"

#include <algorithm>

#include "pager/bytes.hpp"
#include "support/format.hpp"

namespace kelvra::pager {

namespace {
constexpr std::size_t kSlotCountOffset = 2;
}

std::uint16_t slot_count(PageView page) { return load_u16(page.data() + kSlotCountOffset); }

std::size_t slotted_free_space(PageView page) {
    const std::size_t free_end = load_u16(page.data() + kFreeEndOffset);
    const std::size_t slots_end = kSlotArrayOffset + 2 * std::size_t{slot_count(page)};
    return free_end > slots_end ? free_end - slots_end : 0;
}

std::optional<std::uint16_t> slotted_append(Page& page, std::span<const std::uint8_t> cell) {
    if (slotted_free_space(page) < cell.size() + 2) return std::nullopt;
    const std::uint16_t n = slot_count(page);
    const std::size_t start = load_u16(page.data() + kFreeEndOffset) - cell.size();
    std::copy(cell.begin(), cell.end(), page.begin() + static_cast<std::ptrdiff_t>(start));
    store_u16(page.data() + kSlotArrayOffset + 2 * std::size_t{n}, static_cast<std::uint16_t>(start));
    store_u16(page.data() + kSlotCountOffset, static_cast<std::uint16_t>(n + 1));
    store_u16(page.data() + kFreeEndOffset, static_cast<std::uint16_t>(start));
    return n;
}

Page new_slotted_page(PageType type, std::span<const std::uint8_t> cell) {
    KELVRA_CHECK(cell.size() <= kMaxCellSize, "slotted page cell larger than a page can hold");
    Page page = fresh_page(type);
    auto slot = slotted_append(page, cell);
    KELVRA_CHECK(slot == 0, "a fresh slotted page takes its first cell at slot 0");
    return page;
}

void slotted_prefix(PageType type, PageView page, std::size_t cells, Page& out) {
    if (cells == 0) {
        out = fresh_page(type);
        return;
    }
    const std::size_t slots_end = kSlotArrayOffset + 2 * cells;
    KELVRA_CHECK(cells <= slot_count(page) && slots_end <= kPageSize, "a page prefix beyond the page's slots");
    const std::size_t low = load_u16(page.data() + slots_end - 2);
    KELVRA_CHECK(low >= slots_end && low <= kPageSize, "a page prefix whose cells overlap its slots");
    // The head and the free space as a fresh page has them, the slots and cells as `page`.
    std::fill(out.begin(), out.begin() + kSlotArrayOffset, std::uint8_t{0});
    out[0] = static_cast<std::uint8_t>(type);
    store_u16(out.data() + kSlotCountOffset, static_cast<std::uint16_t>(cells));
    store_u16(out.data() + kFreeEndOffset, static_cast<std::uint16_t>(low));
    const auto slots = static_cast<std::ptrdiff_t>(slots_end);
    const auto from = static_cast<std::ptrdiff_t>(low);
    std::copy(page.begin() + kSlotArrayOffset, page.begin() + slots, out.begin() + kSlotArrayOffset);
    std::fill(out.begin() + slots, out.begin() + from, std::uint8_t{0});
    std::copy(page.begin() + from, page.end(), out.begin() + from);
}

support::IoResult<std::span<const std::uint8_t>> slotted_cell(PageView page, PageId page_id, std::uint32_t slot) {
    const std::uint32_t n = slot_count(page);
    if (slot >= n) {
        return support::io_fail(support::IoError::invalid_data(
            support::format("page {} has no slot {} (slot count {})", page_id, slot, n)));
    }
    const std::size_t slots_end = kSlotArrayOffset + 2 * std::size_t{n};
    if (slots_end > kPageSize) {
        return support::io_fail(support::IoError::invalid_data(
            support::format("page {} slot count {} overruns the page", page_id, n)));
    }
    const std::size_t start = load_u16(page.data() + kSlotArrayOffset + 2 * std::size_t{slot});
    const std::size_t end =
        slot == 0 ? kPageSize : load_u16(page.data() + kSlotArrayOffset + 2 * std::size_t{slot - 1});
    if (start < slots_end || end < start || end > kPageSize) {
        return support::io_fail(support::IoError::invalid_data(support::format(
            "page {} slot {}: cell [{}, {}) lies outside the cell area [{}, {})", page_id, slot, start, end,
            slots_end, kPageSize)));
    }
    return page.subspan(start, end - start);
}

}  // namespace kelvra::pager
