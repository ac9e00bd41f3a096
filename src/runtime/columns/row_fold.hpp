// Typed grouped aggregation over rows that read property columns of a few
// node variables (`RowFold`): the rows of a join or of a left join, each
// given per variable as its node's position in the columns of the
// variable's label, a batch at a time. Grouping keys, plain items and set
// function arguments are columns read at those positions; groups come in
// the order of their first row, and each set function folds its values in
// row order with the typed accumulators of the column scan (set_acc.hpp),
// so that the table is the one the general aggregation makes of the same
// rows.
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

#include "runtime/columns/property_column.hpp"
#include "runtime/columns/set_acc.hpp"
#include "runtime/engine/table.hpp"
#include "runtime/group_key.hpp"
#include "support/hash_map.hpp"

namespace kelvra::runtime::columns {

struct RowFoldSpec {
    // A property column of one variable's label.
    struct Column {
        std::size_t var = 0;
        std::shared_ptr<const PropertyColumn> column;
    };
    enum class AggKind : std::uint8_t { CountStar, CountMatches, Count, Sum, Avg, Min, Max };
    struct Agg {
        AggKind kind = AggKind::CountStar;
        // Count, Sum, Avg, Min and Max: the argument's column.
        std::size_t column = 0;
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
};

class RowFold {
public:
    explicit RowFold(RowFoldSpec spec);

    // `m` rows: row i reads position rows[v][i] of variable v's columns;
    // `weight` (null: 1 each) and `matches` (null: not read) per row.
    void add(std::span<const std::uint32_t* const> rows, std::size_t m, const std::uint64_t* weight,
             const std::uint64_t* matches);

    // The groups as table rows; without keys one row even without rows.
    engine::Table finish();

private:
    std::uint32_t new_group(std::span<const std::uint32_t* const> rows, std::size_t i);
    void fold(const RowFoldSpec::Agg& agg, std::span<const std::uint32_t* const> rows, std::size_t m,
              const std::uint64_t* weight, const std::uint64_t* matches, std::size_t a);

    RowFoldSpec spec_;
    std::size_t groups_ = 0;
    std::vector<SetAcc> accs_;
    // Per group, the values of its plain items on its first row.
    std::vector<model::Value> firsts_;
    // Once integer keys make this many groups, they are looked up by their
    // offset from the column's least key when the column's keys span a
    // range not much wider than its rows (and below the limit).
    static constexpr std::size_t kOffsetTableAfter = 4096;
    static constexpr std::uint64_t kOffsetTableLimit = std::uint64_t{1} << 28;
    // Moves the groups of `by_int_` into `by_offset_` when the span of
    // `keys` allows it.
    void index_by_offset(const PropertyColumn& keys);

    // One key of strings: groups by dictionary id; of integers: by value
    // (by offset from `offset_base_` once `by_offset_` is filled); null keys
    // in a group of their own. Else by the keys' values.
    std::vector<std::int32_t> by_id_;
    support::HashMap<std::int64_t, std::uint32_t> by_int_;
    std::vector<std::int32_t> by_offset_;
    std::uint64_t offset_base_ = 0;
    std::int64_t null_group_ = -1;
    GroupMap<std::uint32_t> by_key_;
    std::vector<model::Value> key_;
    std::vector<std::uint32_t> gid_;
};

}  // namespace kelvra::runtime::columns
