// The projected table: one row per output row, one cell per RETURN item. The
// cells of all rows lie in one buffer, row after row, so that a row costs no
// allocation of its own; a row is seen as a span of its cells. A table of
// ints alone may be kept as int columns until its cells are read
// (`of_int_columns`), and any table as typed columns (`of_columns`), which
// the conversion to the caller's objects reads a column at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "model/value.hpp"

namespace kelvra::runtime::engine {

// One column of a table kept as columns: a lane of one kind beside a null
// mask, or `Value`s. Strings are ids into a dictionary that the column
// shares with whatever holds it.
struct TableColumn {
    enum class Kind : std::uint8_t { Int, Float, Bool, Str, Values };
    Kind kind = Kind::Values;
    // Per row: 1 where the cell is null (unused for Values).
    std::vector<std::uint8_t> nulls;
    std::vector<std::int64_t> ints;
    std::vector<double> floats;
    std::vector<std::uint8_t> bools;
    std::vector<std::uint32_t> ids;
    std::shared_ptr<const std::vector<std::string>> dict;
    std::vector<model::Value> values;

    std::size_t size() const noexcept { return kind == Kind::Values ? values.size() : nulls.size(); }
    // The cell of row `row` as a value.
    model::Value cell(std::size_t row) const;
    // Turns the rows so far into `Value`s (kind Values from then on).
    void to_values();
};

class Table {
public:
    // Walks the rows, each seen as the span of its cells.
    template <class Cell>
    class RowIterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::span<Cell>;
        using difference_type = std::ptrdiff_t;
        using reference = std::span<Cell>;

        RowIterator() = default;
        std::span<Cell> operator*() const { return {at_, width_}; }
        RowIterator& operator++() {
            at_ += width_;
            ++row_;
            return *this;
        }
        RowIterator operator++(int) {
            RowIterator old = *this;
            ++*this;
            return old;
        }
        // By row number: the rows of a table of width 0 share one address.
        bool operator==(const RowIterator& other) const { return row_ == other.row_; }

    private:
        friend class Table;
        RowIterator(Cell* at, std::size_t width, std::size_t row) : at_(at), width_(width), row_(row) {}
        Cell* at_ = nullptr;
        std::size_t width_ = 0;
        std::size_t row_ = 0;
    };

    Table() = default;
    // An empty table whose rows will have `width` cells.
    explicit Table(std::size_t width) : width_(width) {}
    // The rows given, which must all have the same number of cells.
    Table(std::initializer_list<std::initializer_list<model::Value>> rows);

    std::size_t width() const noexcept { return width_; }
    std::size_t size() const noexcept { return rows_; }
    bool empty() const noexcept { return rows_ == 0; }

    std::span<const model::Value> operator[](std::size_t row) const { return {values().data() + row * width_, width_}; }
    std::span<model::Value> operator[](std::size_t row) { return {values().data() + row * width_, width_}; }
    std::span<const model::Value> front() const;
    // Every cell, row after row.
    std::span<const model::Value> cells() const { return values(); }

    RowIterator<const model::Value> begin() const { return {values().data(), width_, 0}; }
    RowIterator<const model::Value> end() const { return {values().data() + values().size(), width_, rows_}; }
    RowIterator<model::Value> begin() { return {values().data(), width_, 0}; }
    RowIterator<model::Value> end() { return {values().data() + values().size(), width_, rows_}; }

    void reserve(std::size_t rows);

    // Appends a row of null cells and answers them, for the caller to fill in
    // place; the span holds until the next row is added.
    std::span<model::Value> add_row() {
        for (std::size_t i = 0; i < width_; ++i) values().emplace_back();
        ++rows_;
        return {values().data() + values().size() - width_, width_};
    }
    // Appends `rows` rows of null cells and answers their cells, row after
    // row, for the caller to fill in place; the span holds until the next
    // row is added.
    std::span<model::Value> add_rows(std::size_t rows);
    // Appends a row, its cells moved in. The first row of an empty table
    // sets its width.
    void push_back(std::span<model::Value> row);
    void push_back(std::vector<model::Value>&& row) { push_back(std::span<model::Value>(row)); }
    // Drops the last row.
    void pop_back();
    // Keeps the first `rows` rows (at most the rows there are).
    void truncate(std::size_t rows);
    // The rows at `order`, in that order; the others dropped.
    void reorder(std::span<const std::size_t> order);

    bool operator==(const Table& other) const;

    // A table of `width` columns of `rows` ints, given column after column:
    // cell (r, c) is ints[c * rows + r]. It keeps them so (8 bytes a cell,
    // where a value takes 40) until a cell is read or a row changed as a
    // value; the cells are then made row after row.
    static Table of_int_columns(std::size_t width, std::size_t rows, std::vector<std::int64_t> ints);
    // The cells as `of_int_columns` took them, while the table keeps them
    // so; null otherwise (and for a table without cells).
    const std::int64_t* int_columns() const noexcept { return ints_.empty() ? nullptr : ints_.data(); }

    // A table of `rows` rows kept as `columns` (each of `rows` cells) until
    // a cell is read or a row changed as a value; the cells are then made
    // row after row.
    static Table of_columns(std::size_t rows, std::vector<TableColumn> columns);
    // The columns as `of_columns` took them, while the table keeps them so;
    // null otherwise.
    const std::vector<TableColumn>* typed_columns() const noexcept { return cols_.empty() ? nullptr : &cols_; }

private:
    // The cells row after row, made from the int or typed columns first
    // when the table still keeps those.
    std::vector<model::Value>& values() const {
        if (!ints_.empty() || !cols_.empty()) make_cells();
        return cells_;
    }
    void make_cells() const;

    std::size_t width_ = 0;
    std::size_t rows_ = 0;
    // Invariant: at most one of the three holds cells. All change under
    // const reads, which turn columns into values.
    mutable std::vector<model::Value> cells_;
    mutable std::vector<std::int64_t> ints_;
    mutable std::vector<TableColumn> cols_;
};

}  // namespace kelvra::runtime::engine
