/*
 * Tests FileHeader, the layout written into page 0. to_page places each field at a fixed byte
 * offset, and from_page reads the fields back or refuses a page whose first six bytes are not the
 * magic. The active type name sits in a 32-byte slot at 0x40, whose last byte is always zero.
 * new_graph_id supplies odd ids that differ between calls.
 */
#include "pager/header.hpp"

#include <gtest/gtest.h>

#include <string>

#include "pager/bytes.hpp"

namespace {

using namespace kelvra::pager;

// Each u32 field gets its own value, counting up from 100, so a field written at another field's
// offset shows up as a mismatch.
FileHeader distinct_header() {
    FileHeader h;
    h.version = 1;
    std::uint32_t v = 100;
    for (auto* field : {&h.page_size, &h.page_count, &h.free_list_head, &h.node_count, &h.edge_count,
                        &h.string_table_root, &h.reserved_a, &h.reserved_b, &h.node_label_index_root,
                        &h.adjacency_root, &h.edge_label_index_root, &h.node_locs_root, &h.edge_topo_root,
                        &h.catalog_root, &h.csr_root, &h.index_spec_root, &h.name_table_root}) {
        *field = v++;
    }
    h.graph_id = 0x1122334455667789ULL;
    h.active_type_name = "Social";
    return h;
}

TEST(FileHeader, RoundTripsEveryFieldAtItsOffset) {
    const FileHeader h = distinct_header();
    const Page page = h.to_page();
    EXPECT_EQ(std::string(page.begin(), page.begin() + 6), std::string("DIRIZ\0", 6));
    // The version is a u16 right after the six magic bytes.
    EXPECT_EQ(load_u16(page.data() + 0x06), 1);
    const struct {
        std::size_t offset;
        // Pointers to members pair each field with its offset. The offsets jump from 0x3c to 0x60,
        // past the name slot.
        std::uint32_t FileHeader::*field;
    } u32s[] = {{0x08, &FileHeader::page_size},      {0x0c, &FileHeader::page_count},
                {0x10, &FileHeader::free_list_head}, {0x14, &FileHeader::node_count},
                {0x18, &FileHeader::edge_count},     {0x1c, &FileHeader::string_table_root},
                {0x20, &FileHeader::reserved_a},     {0x24, &FileHeader::reserved_b},
                {0x28, &FileHeader::node_label_index_root}, {0x2c, &FileHeader::adjacency_root},
                {0x30, &FileHeader::edge_label_index_root}, {0x34, &FileHeader::node_locs_root},
                {0x38, &FileHeader::edge_topo_root}, {0x3c, &FileHeader::catalog_root},
                {0x60, &FileHeader::csr_root},       {0x64, &FileHeader::index_spec_root},
                {0x68, &FileHeader::name_table_root}};
    for (const auto& f : u32s) EXPECT_EQ(load_u32(page.data() + f.offset), h.*f.field) << f.offset;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(page.data() + 0x40)), "Social");
    EXPECT_EQ(load_u64(page.data() + 0x6c), h.graph_id);
    // graph_id ends at 0x74, and every byte from there to the page end must be zero.
    for (std::size_t i = 0x74; i < kPageSize; ++i) ASSERT_EQ(page[i], 0) << i;

    auto back = FileHeader::from_page(page);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, h);
}

// Names longer than 31 bytes are cut, and an empty name reads back as absent.
TEST(FileHeader, ActiveTypeNameIsCutAtThirtyOneBytes) {
    const std::string two_byte = "\xc3\xa9";  // U+00E9
    const struct {
        std::optional<std::string> written;
        std::optional<std::string> read;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {std::string(31, 'a'), std::string(31, 'a')},
        {std::string(40, 'b'), std::string(31, 'b')},
        // The 31st byte falls inside a two-byte character: the cut text is not UTF-8.
        {std::string(30, 'c') + two_byte, std::nullopt},
        {std::string(29, 'c') + two_byte, std::string(29, 'c') + two_byte},
    };
    for (const auto& c : cases) {
        FileHeader h;
        h.active_type_name = c.written;
        const Page page = h.to_page();
        // Byte 31 of the slot is zero in every case, so a name of 31 bytes still ends inside the
        // slot.
        EXPECT_EQ(page[0x40 + 31], 0);
        auto back = FileHeader::from_page(page);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->active_type_name, c.read) << c.written.value_or("<none>");
    }
    // Bytes that are not UTF-8 read as an absent name, not as an error.
    Page page = FileHeader{}.to_page();
    // An invalid first byte makes from_page return a header with no name rather than failing.
    page[0x40] = 0xff;
    auto back = FileHeader::from_page(page);
    ASSERT_TRUE(back.has_value());
    EXPECT_FALSE(back->active_type_name.has_value());
}

TEST(FileHeader, BadMagicInAnyOfTheFirstSixBytes) {
    for (int i = 0; i < 6; ++i) {
        Page page = FileHeader{}.to_page();
        // Flipping bit 0x20 of any single magic byte is enough to refuse the page.
        page[i] ^= 0x20;
        auto h = FileHeader::from_page(page);
        ASSERT_FALSE(h.has_value()) << i;
        EXPECT_EQ(h.error().kind, kelvra::support::IoErrorKind::InvalidData);
        EXPECT_EQ(h.error().message, "not a GQL database file (bad magic)");
    }
}

// Two calls must each set the low bit and give different ids.
TEST(FileHeader, NewGraphIdIsOddAndFresh) {
    const auto a = header::new_graph_id();
    const auto b = header::new_graph_id();
    EXPECT_EQ(a & 1, 1u);
    EXPECT_EQ(b & 1, 1u);
    EXPECT_NE(a, b);
}

}  // namespace
