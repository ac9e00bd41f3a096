// Typed grouped aggregation over rows that read property columns of a few
// node variables (`RowFold`), a batch at a time: groups in the order of
// their first row, each set function folded in row order as the general
// aggregation folds it. A row carries a multiplicity and, for a left join,
// its optional part's matches.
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
    // CountNodes: COUNT(DISTINCT v) over the nodes the rows bind (`add`'s `ids`).
    enum class AggKind : std::uint8_t { CountStar, CountMatches, Count, Sum, Avg, Min, Max, CountNodes };
    struct Agg {
        AggKind kind = AggKind::CountStar;
        // The argument's column (program node); CountNodes: the index in `ids`.
        std::size_t column = 0;
        bool distinct = false;  // Count, Sum and Avg of the distinct values alone
    };
    // Per RETURN item: a set function (into `aggs`) or a plain item (into `columns`).
    struct Item {
        bool agg = false;
        std::size_t index = 0;
    };
    std::vector<Column> columns;
    // The grouping keys, as columns; none: one group of every row.
    std::vector<std::size_t> keys;
    std::vector<Agg> aggs;
    std::vector<Item> items;
    // With a program (rows gathered by position), keys, items and arguments
    // are its nodes, reading `program_columns[i]` for its attrs()[i].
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
    // With a program: the rows added from now on read `program_columns`.
    void reread(std::vector<std::shared_ptr<const PropertyColumn>> program_columns);
    // The groups as table rows; without keys one row even without rows.
    engine::Table finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelvra::runtime::columns
