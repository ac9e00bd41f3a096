/*
 * Checks that a `StringTable` leaves the same file whether or not `buffer_writes` is on.
 * `write_table` interns 3000 strings, including repeats and entries of over 5000 bytes, through a
 * pager with an 8-page cache and then flushes. The test compares both files byte for byte and
 * requires them to exceed ten pages.
 */
#include <gtest/gtest.h>

#include "../pager/temp_dir.hpp"
#include "pager/pager.hpp"
#include "store/string_table.hpp"

namespace {

using namespace kelvra;
using kelvra::testing::TempDir;
using kelvra::testing::read_bytes;

// Writes the same strings, repeats and long entries crossing pages included,
// into a new file; `buffered` chooses the writing mode.
void write_table(const std::string& path, bool buffered) {
    auto pager = pager::Pager::create_with_cache(path, 8);
    ASSERT_TRUE(pager.has_value());
    auto table = store::StringTable::create(*pager, pager::PageType::NameTable);
    ASSERT_TRUE(table.has_value());
    if (buffered) {
        ASSERT_TRUE(table->buffer_writes(*pager).has_value());
    }
    for (int i = 0; i < 3000; ++i) {
        // `i % 500 == 7` picks i = 7, 507, …, 2507, six strings of 5007 bytes or more. The others
        // are "name-" plus `i % 2500`, so from i = 2500 on the names repeat earlier entries.
        const std::string s = i % 500 == 7 ? std::string(5000 + i, 'L') : "name-" + std::to_string(i % 2500);
        ASSERT_TRUE(table->intern(s, *pager).has_value());
    }
    // Flushing is part of the comparison, since buffered writes must reach the file before the
    // bytes are read.
    ASSERT_TRUE(table->flush(*pager).has_value());
}

TEST(StringTableBuffer, BufferedWritingLeavesTheSameFile) {
    TempDir dir;
    write_table(dir.file("plain"), false);
    write_table(dir.file("buffered"), true);
    const auto plain = read_bytes(dir.file("plain"));
    EXPECT_GT(plain.size(), 10 * pager::kPageSize);
    EXPECT_EQ(plain, read_bytes(dir.file("buffered")));
}

}  // namespace
