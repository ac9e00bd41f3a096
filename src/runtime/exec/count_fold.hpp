// A grouped count over rows read as columns (`CountFold`): one grouping key,
// a column of integers or strings, and set functions that are all counts
// (of the rows, or of the rows where a column has a value). Each group keeps
// its counts and, per variable its plain items read, its first row's
// position; the plain items are read from the columns when the table is
// made. The table is the one the typed row fold (columns/row_fold.hpp)
// makes of the same rows, groups in the order of their first row.
//
// Under an ORDER BY whose first key is one of the counts and a cut to the
// first `limit` rows (`CountCut`), only the groups whose count is at least
// as far up as the `limit`-th group's become rows: every group the sort can
// put first is among them, in the same relative order, and the sort above
// gives the rows the whole table would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "runtime/columns/key_groups.hpp"
#include "runtime/columns/row_fold.hpp"
#include "runtime/engine/table.hpp"

namespace kelvra::runtime::exec {

// The first ORDER BY key is the count of RETURN item `item`.
struct CountCut {
    std::size_t item = 0;
    bool descending = false;
    std::size_t limit = 0;
};

class CountFold {
public:
    // The count fold of `spec`, when it has one key of integers or strings
    // and every set function is a count; absent otherwise.
    static std::optional<CountFold> of(const columns::RowFoldSpec& spec);

    // `m` rows: row i reads position rows[v][i] of variable v's columns;
    // `weight` (null: 1 each) per row.
    void add(std::span<const std::uint32_t* const> rows, std::size_t m, const std::uint64_t* weight);

    // The groups as table rows; under `cut` only those the cut may keep.
    engine::Table finish(const std::optional<CountCut>& cut) const;

private:
    explicit CountFold(columns::RowFoldSpec spec) : spec_(std::move(spec)) {}
    std::uint32_t new_group(std::span<const std::uint32_t* const> rows, std::size_t i);

    columns::RowFoldSpec spec_;
    std::size_t groups_ = 0;
    // Per group, one count per set function.
    std::vector<std::int64_t> counts_;
    // The variables the plain items read; per group, its first row's
    // position in each of them.
    std::vector<std::size_t> plain_vars_;
    std::vector<std::uint32_t> firsts_;

    // The groups of the key column.
    columns::KeyGroups groups_of_;
    std::vector<std::uint32_t> gid_;
};

}  // namespace kelvra::runtime::exec
