// The projected table. The cells of all rows lie in one buffer, row after
// row, so that a row costs no allocation of its own; a row is seen as a span
// of its cells. A table of ints alone may be kept as int columns until its
// cells are read (`of_int_columns`: 8 bytes a cell, where a value takes 40),
// and any table as typed columns (`of_columns`), which the conversion to the
// caller's objects reads a column at a time. Reading a cell or changing a row
// as a value makes the cells, row after row (`values`, `make_cells`); at most
// one of the three forms holds cells at a time.
#include "runtime/engine/table.hpp"

#include <iterator>

#include "support/error.hpp"

namespace kelvra::runtime::engine {

Table::Table(std::initializer_list<std::initializer_list<model::Value>> rows) {
    if (rows.size() != 0) width_ = rows.begin()->size();
    for (const auto& row : rows) push_back(std::vector<model::Value>(row));
}

std::span<const model::Value> Table::front() const {
    KELVRA_CHECK(rows_ != 0, "the first row of an empty table read");
    return (*this)[0];
}

void Table::reserve(std::size_t rows) { values().reserve(rows * width_); }

std::span<model::Value> Table::add_rows(std::size_t rows) {
    const std::size_t first = values().size();
    values().resize(first + rows * width_);
    rows_ += rows;
    return {values().data() + first, rows * width_};
}

void Table::push_back(std::span<model::Value> row) {
    if (rows_ == 0) width_ = row.size();
    KELVRA_CHECK(row.size() == width_, "a row of another width than its table's");
    values().insert(values().end(), std::make_move_iterator(row.begin()), std::make_move_iterator(row.end()));
    ++rows_;
}

void Table::pop_back() {
    KELVRA_CHECK(rows_ != 0, "the last row of an empty table dropped");
    values().resize(values().size() - width_);
    --rows_;
}

void Table::truncate(std::size_t rows) {
    if (rows >= rows_) return;
    values().resize(rows * width_);
    rows_ = rows;
}

void Table::reorder(std::span<const std::size_t> order) {
    std::vector<model::Value> out;
    out.reserve(order.size() * width_);
    for (const std::size_t r : order) {
        const std::span<model::Value> row = (*this)[r];
        out.insert(out.end(), std::make_move_iterator(row.begin()), std::make_move_iterator(row.end()));
    }
    values() = std::move(out);
    rows_ = order.size();
}

bool Table::operator==(const Table& other) const {
    return rows_ == other.rows_ && width_ == other.width_ && values() == other.values();
}

Table Table::of_int_columns(std::size_t width, std::size_t rows, std::vector<std::int64_t> ints) {
    KELVRA_CHECK(ints.size() == width * rows, "int columns of another size than their table");
    Table t(width);
    t.rows_ = rows;
    t.ints_ = std::move(ints);
    return t;
}

model::Value TableColumn::cell(std::size_t row) const {
    if (kind == Kind::Values) return values[row];
    if (nulls[row] != 0) return {};
    switch (kind) {
        case Kind::Int: return model::Value(ints[row]);
        case Kind::Float: return model::Value(floats[row]);
        case Kind::Bool: return model::Value(bools[row] != 0);
        case Kind::Str: return model::Value((*dict)[ids[row]]);
        case Kind::Values: break;
    }
    return {};
}

void TableColumn::to_values() {
    if (kind == Kind::Values) return;
    std::vector<model::Value> out;
    out.reserve(nulls.size());
    for (std::size_t r = 0; r < nulls.size(); ++r) out.push_back(cell(r));
    *this = TableColumn{};
    values = std::move(out);
}

Table Table::of_columns(std::size_t rows, std::vector<TableColumn> columns) {
    for (const TableColumn& c : columns) {
        KELVRA_CHECK(c.size() == rows, "a typed column of another length than its table");
        if (c.kind != TableColumn::Kind::Str) continue;
        KELVRA_CHECK(c.dict != nullptr && c.ids.size() == rows, "a string column without its dictionary");
        for (std::size_t r = 0; r < rows; ++r)
            KELVRA_CHECK(c.nulls[r] != 0 || c.ids[r] < c.dict->size(), "a string id outside its dictionary");
    }
    Table t(columns.size());
    t.rows_ = rows;
    if (rows != 0) t.cols_ = std::move(columns);
    return t;
}

void Table::make_cells() const {
    if (!cols_.empty()) {
        std::vector<model::Value> cells;
        cells.reserve(rows_ * width_);
        for (std::size_t r = 0; r < rows_; ++r)
            for (std::size_t c = 0; c < width_; ++c) cells.push_back(cols_[c].cell(r));
        cells_ = std::move(cells);
        cols_ = {};
        return;
    }
    std::vector<model::Value> cells;
    cells.reserve(ints_.size());
    for (std::size_t r = 0; r < rows_; ++r)
        for (std::size_t c = 0; c < width_; ++c) cells.emplace_back(ints_[c * rows_ + r]);
    cells_ = std::move(cells);
    ints_ = {};
}

}  // namespace kelvra::runtime::engine
