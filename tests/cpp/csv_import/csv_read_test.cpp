// Reading whole CSV files into rows.
#include "model/csv_import.hpp"

#include "csv_fixture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

using namespace kelvra::model::csv_loader;
using kelvra::support::IoErrorKind;
using csv_test::CsvDirTest;

using ReadCsv = CsvDirTest;

// The header's names are trimmed, and blank or whitespace-only lines yield no row, so seven lines
// of text give four rows.
TEST_F(ReadCsv, RowsFollowTheHeader) {
    write("f.csv",
          "id , name,id\r\n"
          "1,Ann,one\r\n"
          "  \t \r\n"
          "\n"
          "2\n"
          "3,Bo,three,surplus\n"
          "\"4\",\"C, D\"");  // no final line feed
    auto rows = read_csv(path("f.csv"));
    ASSERT_TRUE(rows) << rows.error().message;
    ASSERT_EQ(rows->size(), 4u);
    // The later of two equal header names wins; short rows get empty cells,
    // surplus fields are dropped.
    EXPECT_EQ((*rows)[0], (CsvRow{{"id", "one"}, {"name", "Ann"}}));
    // "2" fills the first id column, but the missing third column, also named id, is empty and
    // overwrites it.
    EXPECT_EQ((*rows)[1], (CsvRow{{"id", ""}, {"name", ""}}));
    EXPECT_EQ((*rows)[2], (CsvRow{{"id", "three"}, {"name", "Bo"}}));
    // Quotes are stripped, the comma inside them stays in the cell, and the last line is read
    // without a line feed.
    EXPECT_EQ((*rows)[3], (CsvRow{{"id", ""}, {"name", "C, D"}}));
}

TEST_F(ReadCsv, LinesCrossingAndExceedingTheBuffer) {
    std::string text = "k,v\n";
    for (int i = 0; i < 150000; ++i) text += std::to_string(i) + ",value-" + std::to_string(i) + "\n";
    // 3 << 20 is 3145728 bytes, a single cell larger than the test name's buffer.
    std::string long_cell(3 << 20, 'x');
    text += "last," + long_cell + "\n";
    write("big.csv", text);
    auto rows = read_csv(path("big.csv"));
    ASSERT_TRUE(rows) << rows.error().message;
    // 150000 numbered rows plus the "last" row.
    ASSERT_EQ(rows->size(), 150001u);
    // Rows keep file order from index 0, so index 123456 holds value-123456.
    EXPECT_EQ((*rows)[123456].at("v"), "value-123456");
    EXPECT_EQ(rows->back().at("v"), long_cell);
}

TEST_F(ReadCsv, Errors) {
    write("empty.csv", "");
    auto empty = read_csv(path("empty.csv"));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind, IoErrorKind::InvalidData);
    EXPECT_EQ(empty.error().message, "empty CSV");

    // The file is rejected whole, with no partial rows, even though the row before the bad bytes
    // is valid.
    write("bad.csv", "a\nok\n\xC3(\n");
    auto bad = read_csv(path("bad.csv"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, IoErrorKind::InvalidData);

    auto missing = read_csv(path("nope.csv"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

    // Only regular files are read: nothing waits on a pipe without a writer
    // or reads a device without end.
    ASSERT_EQ(::mkfifo(path("pipe.csv").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", path("zero.csv").c_str()), 0);
    // The symlink is followed, so its device target is judged, and each message names the path as
    // given.
    for (const std::string& other : {dir(), path("pipe.csv"), path("zero.csv")}) {
        auto refused = read_csv(other);
        ASSERT_FALSE(refused) << other;
        EXPECT_EQ(refused.error().kind, IoErrorKind::InvalidInput);
        EXPECT_EQ(refused.error().message, other + " is not a regular file");
    }
}

}  // namespace
