// The rows of batch vectors kept as the typed columns of a table
// (`TableColumns`): per column, the selected rows of each batch appended to
// a lane of the vector's kind beside a null mask, strings as ids into the
// dictionary of the property column they were read from, which the table
// then shares. A column whose batches change kind, whose strings come from
// no property column, or whose rows are `Value`s keeps `Value`s from then
// on. A failed row is null, as `Vec::value` reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "runtime/columns/column_kernels.hpp"
#include "runtime/columns/property_column.hpp"
#include "runtime/engine/table.hpp"

namespace kelvra::runtime::columns {

class TableColumns {
public:
    // `width` columns; `sources` are the property columns the vectors may
    // read their strings from.
    TableColumns(std::size_t width, std::vector<std::shared_ptr<const PropertyColumn>> sources);

    // One more property column the vectors may read their strings from.
    void add_source(std::shared_ptr<const PropertyColumn> source) { sources_.push_back(std::move(source)); }
    // Appends rows sel[0..m) of `v` (rows 0..m when `sel` is null) to
    // column `c`.
    void append(std::size_t c, const Vec& v, const std::uint32_t* sel, std::size_t m);
    // The rows appended to each column so far (every column must hold as
    // many).
    std::size_t rows() const noexcept { return rows_; }
    // Marks `m` rows appended to every column.
    void add_rows(std::size_t m) noexcept { rows_ += m; }
    // The table of the columns; the builder is left empty.
    engine::Table take();

private:
    struct Column {
        engine::TableColumn out;
        // Every row so far is null: the column may still take any kind.
        bool only_nulls = true;
        const std::vector<std::string>* dict = nullptr;
    };
    // Sets the kind of `col` for a batch of `kind`; false when the column
    // must keep values instead.
    bool fit(Column& col, engine::TableColumn::Kind kind, const std::vector<std::string>* dict);
    std::shared_ptr<const std::vector<std::string>> owner_of(const std::vector<std::string>* dict) const;

    std::vector<Column> columns_;
    std::vector<std::shared_ptr<const PropertyColumn>> sources_;
    std::size_t rows_ = 0;
};

}  // namespace kelvra::runtime::columns
