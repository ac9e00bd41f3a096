// The rows of batch vectors kept as the typed columns of a table
// (`TableColumns`), strings as ids into the dictionary of the property column
// they were read from, which the table then shares; a failed row is null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/columns/column_kernels.hpp"
#include "runtime/engine/table.hpp"

namespace kelvra::runtime::columns {

class TableColumns {
public:
    // `width` columns; `sources` (and `add_source`): the property columns the
    // vectors may read their strings from.
    TableColumns(std::size_t width, std::vector<std::shared_ptr<const PropertyColumn>> sources);
    ~TableColumns();
    TableColumns(TableColumns&&) noexcept;
    void add_source(std::shared_ptr<const PropertyColumn> source);
    // Appends rows sel[0..m) of `v` (rows 0..m when `sel` is null) to column `c`.
    void append(std::size_t c, const Vec& v, const std::uint32_t* sel, std::size_t m);
    // The rows appended to each column so far (every column holds as many);
    // `add_rows` marks `m` more appended to every column.
    std::size_t rows() const noexcept;
    void add_rows(std::size_t m) noexcept;
    // The table of the columns; the builder is left empty.
    engine::Table take();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelvra::runtime::columns
