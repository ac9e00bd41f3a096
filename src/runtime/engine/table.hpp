// The projected table: one row per output row, one cell per RETURN item, all
// cells in one buffer row after row; or kept as int or typed columns until read.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <span>

#include "model/value.hpp"

namespace kelvra::runtime::engine {
// A lane of one kind beside a null mask, or `Value`s; strings are ids into a shared dictionary.
struct TableColumn {
    enum class Kind : std::uint8_t { Int, Float, Bool, Str, Values };
    Kind kind = Kind::Values;
    std::vector<std::uint8_t> nulls;  // per row: 1 where null (unused for Values)
    std::vector<std::int64_t> ints;
    std::vector<double> floats;
    std::vector<std::uint8_t> bools;
    std::vector<std::uint32_t> ids;
    std::shared_ptr<const std::vector<std::string>> dict;
    std::vector<model::Value> values;

    std::size_t size() const noexcept { return kind == Kind::Values ? values.size() : nulls.size(); }
    model::Value cell(std::size_t row) const;
    void to_values();  // the rows so far as `Value`s (kind Values from then on)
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
    explicit Table(std::size_t width) : width_(width) {}
    // The rows given, which must all have the same number of cells.
    Table(std::initializer_list<std::initializer_list<model::Value>> rows);
    std::size_t width() const noexcept { return width_; }
    std::size_t size() const noexcept { return rows_; }
    bool empty() const noexcept { return rows_ == 0; }
    std::span<const model::Value> operator[](std::size_t row) const { return {values().data() + row * width_, width_}; }
    std::span<model::Value> operator[](std::size_t row) { return {values().data() + row * width_, width_}; }
    std::span<const model::Value> front() const;
    std::span<const model::Value> cells() const { return values(); }  // row after row
    RowIterator<const model::Value> begin() const { return {values().data(), width_, 0}; }
    RowIterator<const model::Value> end() const { return {values().data() + values().size(), width_, rows_}; }
    RowIterator<model::Value> begin() { return {values().data(), width_, 0}; }
    RowIterator<model::Value> end() { return {values().data() + values().size(), width_, rows_}; }
    void reserve(std::size_t rows);
    // Appends null rows and answers their cells to fill, valid until the next row is added.
    std::span<model::Value> add_row() {
        for (std::size_t i = 0; i < width_; ++i) values().emplace_back();
        ++rows_;
        return {values().data() + values().size() - width_, width_};
    }
    std::span<model::Value> add_rows(std::size_t rows);
    // Appends a row, its cells moved in; the first row of an empty table sets the width.
    void push_back(std::span<model::Value> row);
    void push_back(std::vector<model::Value>&& row) { push_back(std::span<model::Value>(row)); }
    void pop_back();
    void truncate(std::size_t rows);                   // keeps at most the first `rows` rows
    void reorder(std::span<const std::size_t> order);  // keeps the rows at `order`, in that order
    bool operator==(const Table& other) const;
    // Tables kept as int columns (cell (r, c) at ints[c * rows + r]) or typed columns until read.
    static Table of_int_columns(std::size_t width, std::size_t rows, std::vector<std::int64_t> ints);
    const std::int64_t* int_columns() const noexcept { return ints_.empty() ? nullptr : ints_.data(); }
    static Table of_columns(std::size_t rows, std::vector<TableColumn> columns);
    const std::vector<TableColumn>* typed_columns() const noexcept { return cols_.empty() ? nullptr : &cols_; }
private:
    std::vector<model::Value>& values() const {
        if (!ints_.empty() || !cols_.empty()) make_cells();
        return cells_;
    }
    void make_cells() const;

    std::size_t width_ = 0;
    std::size_t rows_ = 0;
    // At most one of the three holds cells; const reads turn columns into values.
    mutable std::vector<model::Value> cells_;
    mutable std::vector<std::int64_t> ints_;
    mutable std::vector<TableColumn> cols_;
};
}  // namespace kelvra::runtime::engine
