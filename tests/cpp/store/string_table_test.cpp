/*
 * Checks the page format of the interned string table and both of its readers. Interning gives
 * dense ids in first-seen order and finds repeats, while append_unique adds text without a search.
 * A page holds a u16 entry count at offset 8 and entries from offset 10. A short entry is a u16
 * length and its bytes; a long one is 0xFFFF, a u32 total length, a u32 first overflow page and
 * the inline bytes. Every table is reloaded from its page list by StringTable::load and
 * PackedStrings::load, and damaged pages must fail both with one message.
 */
#include "store/string_table.hpp"

#include <gtest/gtest.h>

#include "pager/bytes.hpp"
#include "store_fixture.hpp"

namespace {

using namespace kelvra::store;
using kelvra::pager::load_u16;
using kelvra::pager::load_u32;
using kelvra::pager::PageType;
using kelvra::support::IoErrorKind;

class StringTableTest : public kelvra::testing::StoreFile {
protected:
    StringTable create(PageType type = PageType::StringTable) {
        auto table = StringTable::create(pager(), type);
        EXPECT_TRUE(table.has_value());
        return std::move(*table);
    }
    // A failed intern is recorded and yields 0, so the test goes on and then fails on the expected
    // id.
    std::uint32_t intern(StringTable& table, std::string_view s) {
        auto id = table.intern(s, pager());
        EXPECT_TRUE(id.has_value()) << id.error().message;
        return id.value_or(0);
    }
    // The expected list is rebuilt from text(id) for ids 0 to size-1, so both readers must give
    // the strings back in id order.
    void expect_loads_back(const StringTable& table) {
        auto loaded = StringTable::load(table.pages(), pager());
        ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
        std::vector<std::string> interned;
        for (std::uint32_t id = 0; id < table.size(); ++id) interned.emplace_back(table.text(id));
        EXPECT_EQ(loaded->strings(), interned);
        // The packed form holds the same strings.
        auto packed = PackedStrings::load(table.pages(), pager());
        ASSERT_TRUE(packed.has_value()) << packed.error().message;
        std::vector<std::string> unpacked;
        for (std::uint32_t id = 0; id < packed->size(); ++id) unpacked.emplace_back(packed->get(id));
        EXPECT_EQ(unpacked, interned);
    }
    std::string text(std::size_t n, char c = 'x') { return std::string(n, c); }
};

TEST_F(StringTableTest, InternsDenseIdsOnceEach) {
    StringTable table = create(PageType::NameTable);
    // A table on a new file starts on page 1.
    EXPECT_EQ(table.pages(), std::vector<std::uint32_t>{1});
    EXPECT_EQ(intern(table, "Person"), 0u);
    EXPECT_EQ(intern(table, ""), 1u);
    EXPECT_EQ(intern(table, "name"), 2u);
    // The page count is taken before the repeat and compared after it, so a known string must
    // allocate nothing.
    const auto pages = pager().page_count();
    EXPECT_EQ(intern(table, "Person"), 0u);
    EXPECT_EQ(pager().page_count(), pages);
    auto page = pager().read_page(1);
    EXPECT_EQ((*page)[0], static_cast<std::uint8_t>(PageType::NameTable));
    // Three entries are counted; the repeated "Person" was not stored again.
    EXPECT_EQ(load_u16(page->data() + 8), 3);
    // "Person" at 10, the empty string at 18 (two bytes), "name" at 20.
    EXPECT_EQ(load_u16(page->data() + 18), 0);
    EXPECT_EQ(load_u16(page->data() + 20), 4);
    EXPECT_EQ(table.text(2), "name");
    EXPECT_EQ(table.size(), 3u);
    expect_loads_back(table);
}

// Strings appended without a search are found by the interns after them,
// however many there are; once a string was interned by text, appending
// searches too.
TEST_F(StringTableTest, AppendedStringsAreFoundByLaterInterns) {
    StringTable table = create();
    for (int i = 0; i < 100; ++i) {
        auto id = table.append_unique("s" + std::to_string(i), pager());
        ASSERT_TRUE(id.has_value());
        EXPECT_EQ(*id, static_cast<std::uint32_t>(i));
    }
    EXPECT_EQ(intern(table, "s57"), 57u);
    EXPECT_EQ(intern(table, "new"), 100u);
    auto again = table.append_unique("s3", pager());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, 3u);
    auto fresh = table.append_unique("s100", pager());
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(*fresh, 101u);
    EXPECT_EQ(intern(table, "s100"), 101u);
    EXPECT_EQ(table.size(), 102u);
    expect_loads_back(table);
}

TEST_F(StringTableTest, EntriesAtThePageBoundaries) {
    StringTable table = create();
    // 4084 bytes fill an empty page to its last byte; the next string opens a page.
    intern(table, text(4084, 'a'));
    EXPECT_EQ(table.pages().size(), 1u);
    intern(table, "b");
    // "b" does not fit, so page 2 is allocated and appended to pages().
    EXPECT_EQ(table.pages(), (std::vector<std::uint32_t>{1, 2}));

    // 4085 bytes at offset 10 of an empty page: 4076 inline, 9 in one overflow page.
    StringTable long_table = create();
    const auto first_page = long_table.pages().front();
    // The long-entry header fills offsets 10 to 19 (marker, total length, first overflow id),
    // which leaves 4096 - 20 = 4076 bytes inline.
    intern(long_table, text(4085, 'd'));
    auto page = pager().read_page(first_page);
    EXPECT_EQ(load_u16(page->data() + 10), 0xFFFF);
    EXPECT_EQ(load_u32(page->data() + 12), 4085u);
    const auto overflow_id = load_u32(page->data() + 16);
    auto overflow = pager().read_page(overflow_id);
    EXPECT_EQ((*overflow)[0], static_cast<std::uint8_t>(PageType::Overflow));
    // An overflow page keeps its u32 next id at offset 8, where 0 ends the chain, and its data
    // from 12. The 9 remaining bytes sit at 12 to 20, so byte 21 stays zero.
    EXPECT_EQ(load_u32(overflow->data() + 8), 0u);
    EXPECT_EQ((*overflow)[12 + 8], 'd');
    EXPECT_EQ((*overflow)[12 + 9], 0);

    // Fill the page up to offset 4086: a long entry there keeps no byte inline.
    StringTable edge = create();
    intern(edge, text(4074, 'e'));  // 10 + 2 + 4074 = 4086
    const auto pages_before = edge.pages().size();
    const std::string all_overflow = text(9000, 'f');
    intern(edge, all_overflow);
    // The 10-byte header ends exactly at 4096, so all 9000 bytes go to overflow pages, which
    // pages() does not list.
    EXPECT_EQ(edge.pages().size(), pages_before);
    auto last = pager().read_page(edge.pages().back());
    EXPECT_EQ(load_u16(last->data() + 4086), 0xFFFF);
    // Count 2: the filler and the long entry.
    EXPECT_EQ(load_u16(last->data() + 8), 2);
    // A long entry cannot start past 4086: one byte further opens a new page.
    StringTable past = create();
    // 10 + 2 + 4075 = 4087, so a 10-byte header would end at 4097 and the long entry moves to a
    // second page.
    intern(past, text(4075, 'g'));
    intern(past, all_overflow);
    EXPECT_EQ(past.pages().size(), 2u);

    expect_loads_back(table);
    expect_loads_back(long_table);
    expect_loads_back(edge);
    expect_loads_back(past);
}

TEST_F(StringTableTest, LongStringsSpanOverflowPagesInOrder) {
    StringTable table = create();
    std::string big;
    for (int i = 0; i < 20000; ++i) big.push_back(static_cast<char>('a' + i % 26));
    intern(table, "short");
    // The overflow pages are the next ones allocated, so their ids start at the current page
    // count.
    const auto first_overflow = pager().page_count();
    EXPECT_EQ(intern(table, big), 1u);
    // 4069 inline after "short"; the remaining 15931 bytes take four pages, allocated in chain order.
    for (std::uint32_t p = first_overflow; p < first_overflow + 4; ++p) {
        auto page = pager().read_page(p);
        // Each page links to the next id and the last one to 0. With 4084 data bytes per page,
        // 15931 bytes make three full pages plus 3679 bytes in the fourth.
        EXPECT_EQ(load_u32(page->data() + 8), p + 1 < first_overflow + 4 ? p + 1 : 0u);
    }
    EXPECT_EQ(intern(table, "after"), 2u);
    // The repeat of the long string returns its old id 1.
    EXPECT_EQ(intern(table, big), 1u);
    expect_loads_back(table);
}

TEST_F(StringTableTest, DamagedTablesFailToLoad) {
    const auto table_with = [&](std::initializer_list<std::string> strings) {
        StringTable table = create();
        for (const auto& s : strings) intern(table, s);
        return table;
    };
    // Both readers must fail with InvalidData and one message. That message is returned so a case
    // can check its text; an empty string is returned if the table loaded.
    const auto expect_invalid = [&](const StringTable& table, const char* what) -> std::string {
        auto loaded = StringTable::load(table.pages(), pager());
        if (loaded.has_value()) {
            ADD_FAILURE() << what << " loaded";
            return "";
        }
        EXPECT_EQ(loaded.error().kind, IoErrorKind::InvalidData) << what;
        auto packed = PackedStrings::load(table.pages(), pager());
        EXPECT_FALSE(packed.has_value()) << what;
        if (!packed) {
            EXPECT_EQ(packed.error().message, loaded.error().message) << what;
        }
        return loaded.error().message;
    };
    {
        auto table = table_with({"abc"});
        // Offset 8 is the entry count. The second entry starts at 10 + 2 + 3 = 15, where the
        // unused page bytes are zero, so it reads as length 0.
        patch(table.pages()[0], 8, {2, 0});  // a second entry that is all zero bytes reads as ""
        auto loaded = StringTable::load(table.pages(), pager());
        ASSERT_TRUE(loaded.has_value());
        EXPECT_EQ(loaded->strings(), (std::vector<std::string>{"abc", ""}));
        // 65535 entries cannot fit in a 4096-byte page.
        patch(table.pages()[0], 8, {0xff, 0xff});  // more entries than the page holds
        expect_invalid(table, "entry count");
    }
    {
        auto table = table_with({"abc"});
        // The bytes are little-endian: 0x0ff5 = 4085.
        patch(table.pages()[0], 10, {0xf5, 0x0f});  // 4085 bytes from offset 12 pass the page end
        expect_invalid(table, "short length");
    }
    {
        auto table = table_with({"a\xc3\xa9z"});
        // The string's bytes start at offset 12, so offset 14 is its index 2. The error names the
        // lead byte before it, at index 1.
        patch(table.pages()[0], 14, {0x41});  // breaks the two-byte character
        auto message = expect_invalid(table, "utf-8");
        EXPECT_NE(message.find("0xc3 at index 1"), std::string::npos) << message;
    }
    {
        auto table = table_with({text(5000)});
        // Offset 12 holds the long entry's u32 total length.
        patch(table.pages()[0], 12, {0xff, 0xff, 0xff, 0xff});  // a total of 4 GiB
        expect_invalid(table, "huge length");
    }
    {
        auto table = table_with({text(9000)});
        const auto overflow = load_u32(pager().read_page(table.pages()[0])->data() + 16);
        // The first overflow page's next id (offset 8, little-endian) is pointed at that same
        // page.
        patch(overflow, 8, {static_cast<std::uint8_t>(overflow), static_cast<std::uint8_t>(overflow >> 8), 0, 0});
        auto message = expect_invalid(table, "loop");
        EXPECT_NE(message.find("loops"), std::string::npos) << message;
    }
    {
        // A chain that ends early yields the bytes it has.
        auto table = table_with({text(9000)});
        const auto overflow = load_u32(pager().read_page(table.pages()[0])->data() + 16);
        patch(overflow, 8, {0, 0, 0, 0});
        auto loaded = StringTable::load(table.pages(), pager());
        ASSERT_TRUE(loaded.has_value());
        // 9000 bytes from offset 10: 4076 inline and 4084 from the first overflow page; the other
        // 840 are not read.
        EXPECT_EQ(loaded->strings()[0].size(), 4076u + 4084u);
    }
}

}  // namespace
