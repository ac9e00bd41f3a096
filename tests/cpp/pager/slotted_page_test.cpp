/*
 * Exercises the slotted page layout through its free functions: a page is built around a first
 * cell, cells are appended, read back by slot and free space is measured. It then checks that
 * slotted_cell turns corrupted slot data into InvalidData errors that name the page number it was
 * given.
 */
#include "pager/slotted_page.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "pager/bytes.hpp"

namespace {

using namespace kelvra::pager;
using kelvra::support::IoErrorKind;

std::vector<std::uint8_t> cell_of(std::size_t len, std::uint8_t fill) { return std::vector<std::uint8_t>(len, fill); }

TEST(SlottedPage, CellsPackDownwardsAndReadBack) {
    Page page = new_slotted_page(PageType::NodeData, cell_of(10, 1));
    EXPECT_EQ(page[0], 1);
    EXPECT_EQ(slot_count(page), 1);
    // The 10-byte cell sits at the end of the 4096-byte page, so it starts at 4086, the value read
    // at offsets 4 and 8.
    EXPECT_EQ(load_u16(page.data() + 4), 4086);
    EXPECT_EQ(load_u16(page.data() + 8), 4086);
    EXPECT_EQ(slotted_append(page, cell_of(20, 2)), 1);
    // A zero-length cell still takes a slot; the byte loop below checks nothing for it.
    EXPECT_EQ(slotted_append(page, cell_of(0, 0)), 2);
    for (std::uint16_t slot = 0; slot < 3; ++slot) {
        auto cell = slotted_cell(page, 9, slot);
        ASSERT_TRUE(cell.has_value()) << cell.error().message;
        EXPECT_EQ(cell->size(), std::vector<std::size_t>({10, 20, 0})[slot]);
        for (auto b : *cell) EXPECT_EQ(b, slot + 1);
    }
    // Fill exactly: free space must cover the cell and its slot.
    const std::size_t room = slotted_free_space(page);
    // Cells of 10, 20 and 0 bytes, an 8-byte header and three 2-byte slots leave 4096 - 30 - 8 - 6
    // = 4052.
    EXPECT_EQ(room, 4096 - 30 - 8 - 6u);
    // An append needs room for the cell plus its 2-byte slot, so room - 1 is one byte too many.
    EXPECT_FALSE(slotted_append(page, cell_of(room - 1, 3)).has_value());
    EXPECT_EQ(slotted_append(page, cell_of(room - 2, 3)), 3);
    EXPECT_EQ(slotted_free_space(page), 0u);

    // The largest cell fills a fresh page to the last byte.
    Page full = new_slotted_page(PageType::EdgeData, cell_of(kMaxCellSize, 7));
    // kMaxCellSize is therefore 4086, the page less the 8-byte header and one 2-byte slot.
    EXPECT_EQ(slotted_cell(full, 1, 0)->size(), 4086u);
}

TEST(SlottedPage, DamagedSlotsAreErrors) {
    const auto damaged = [](auto&& mutate) {
        Page page = new_slotted_page(PageType::NodeData, cell_of(10, 1));
        slotted_append(page, cell_of(10, 2));
        mutate(page);
        return page;
    };
    // Slot 0 sits at offset 8, slot 1 at 10 and the count at 2; slot 1's cell was stored at 4076,
    // so setting its start to 4090, past slot 0's start of 4086, leaves its end before its start.
    const struct {
        const char* what;
        Page page;
        std::uint32_t slot;
    } cases[] = {
        {"slot beyond count", damaged([](Page&) {}), 2},
        {"cell start inside the slot array", damaged([](Page& p) { store_u16(p.data() + 10, 9); }), 1},
        {"cell end before start", damaged([](Page& p) { store_u16(p.data() + 10, 4090); }), 1},
        {"cell start beyond the page", damaged([](Page& p) { store_u16(p.data() + 8, 5000); }), 0},
        {"slot count beyond the page", damaged([](Page& p) { store_u16(p.data() + 2, 0xffff); }), 3000},
    };
    for (const auto& c : cases) {
        auto cell = slotted_cell(c.page, 4, c.slot);
        ASSERT_FALSE(cell.has_value()) << c.what;
        EXPECT_EQ(cell.error().kind, IoErrorKind::InvalidData) << c.what;
        // The page number passed in, 4, must appear in every message.
        EXPECT_NE(cell.error().message.find("page 4"), std::string::npos) << cell.error().message;
    }
}

}  // namespace
