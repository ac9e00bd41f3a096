// The projected table's buffer kept between tables on one thread.
#include "runtime/engine/table.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using kelvra::model::Value;
using kelvra::runtime::engine::Table;

// Rows of an integer and a text long enough to live on the heap.
void fill(Table& t, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        const auto cells = t.add_row();
        cells[0] = Value(static_cast<std::int64_t>(i));
        cells[1] = Value(std::string(40, static_cast<char>('a' + i % 26)));
    }
}

void expect_rows(const Table& t, std::size_t n) {
    ASSERT_EQ(t.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(t[i][0], Value(static_cast<std::int64_t>(i)));
        EXPECT_EQ(t[i][1], Value(std::string(40, static_cast<char>('a' + i % 26))));
    }
}

// A large table's buffer, emptied, serves the next table that reserves no
// more room, which keeps the rows it already holds; a table too large for
// it gets a buffer of its own; copies and moves keep their rows.
TEST(TableBuffer, ALargeTablesBufferServesTheNextTable) {
    constexpr std::size_t rows = 20000;  // 40000 cells: over a mebibyte
    const Value* kept = nullptr;
    {
        Table first(2);
        first.reserve(rows);
        fill(first, 0, rows);
        kept = first.cells().data();
    }
    Table second(2);
    fill(second, 0, 3);  // a few rows before the room is made
    second.reserve_more(rows - 3);
    EXPECT_EQ(second.cells().data(), kept);
    fill(second, 3, rows);
    expect_rows(second, rows);

    Table copy = second;
    Table moved = std::move(second);
    expect_rows(copy, rows);
    expect_rows(moved, rows);
    Table larger(2);
    larger.reserve(4 * rows);
    EXPECT_NE(larger.cells().data(), copy.cells().data());
    fill(larger, 0, 10);
    expect_rows(larger, 10);
}

}  // namespace
