// Typed grouped aggregation over rows that read property columns of a few
// node variables (`RowFold`): the rows of a join or of a left join, each
// given per variable as its node's position in the columns of the
// variable's label, a batch at a time. Grouping keys, plain items and set
// function arguments are columns read at those positions; groups come in
// the order of their first row, and each set function folds its values in
// row order with the typed accumulators of the column scan (set_acc.hpp),
// so that the table is the one the general aggregation makes of the same
// rows. Keys, items and arguments may instead be the nodes of a column
// program over the variables' properties (`program`), run a batch of rows at
// a time; COUNT, SUM and AVG may take DISTINCT values, and COUNT(DISTINCT v)
// counts the distinct nodes of a variable (distinct_set.hpp).
//
// A row comes with a multiplicity (`weight`: that many equal rows) and, for
// a left join, the number of matches of its optional part (`matches`: 0 for
// the row with nulls), which COUNT of a variable that part binds counts.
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

struct RowFoldSpec {
    // A property column of one variable's label.
    struct Column {
        std::size_t var = 0;
        std::shared_ptr<const PropertyColumn> column;
    };
    // CountNodes: COUNT(DISTINCT v) of a node variable v, over the nodes
    // the rows bind (`add`'s `ids`).
    enum class AggKind : std::uint8_t { CountStar, CountMatches, Count, Sum, Avg, Min, Max, CountNodes };
    struct Agg {
        AggKind kind = AggKind::CountStar;
        // Count, Sum, Avg, Min and Max: the argument's column (its program
        // node with a program); CountNodes: the variable's index in `ids`.
        std::size_t column = 0;
        // Count, Sum and Avg of the distinct values alone.
        bool distinct = false;
    };
    // Per RETURN item: a set function (index into `aggs`) or a plain item
    // read on its group's first row (index into `columns`).
    struct Item {
        bool agg = false;
        std::size_t index = 0;
    };
    std::vector<Column> columns;
    // The grouping keys, as columns; none: one group of every row.
    std::vector<std::size_t> keys;
    std::vector<Agg> aggs;
    std::vector<Item> items;
    // Compiled expressions over the variables (column_kernels.hpp), their
    // rows gathered by position: with a program, keys, plain items and set
    // function arguments are its nodes and `columns` is not read; the
    // program reads `program_columns[i]` for its attrs()[i].
    std::shared_ptr<const Program> program;
    std::vector<std::shared_ptr<const PropertyColumn>> program_columns;
};

class RowFold {
public:
    explicit RowFold(RowFoldSpec spec);
    ~RowFold();
    RowFold(RowFold&&) noexcept;
    RowFold& operator=(RowFold&&) noexcept;

    // `m` rows: row i reads position rows[v][i] of variable v's columns;
    // `weight` (null: 1 each) and `matches` (null: not read) per row.
    // `ids` per variable of a CountNodes, row i's node at ids[k][i].
    void add(std::span<const std::uint32_t* const> rows, std::size_t m, const std::uint64_t* weight,
             const std::uint64_t* matches, std::span<const std::uint32_t* const> ids = {});

    // With a program: the rows added from now on read `program_columns`
    // in place of the columns before (the program reads the i-th for its
    // attrs()[i]). The groups and their values so far stay.
    void reread(std::vector<std::shared_ptr<const PropertyColumn>> program_columns);

    // The groups as table rows; without keys one row even without rows.
    engine::Table finish();

private:
    // The groups, their accumulators and the lookups of their keys
    // (row_fold.cpp).
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelvra::runtime::columns
