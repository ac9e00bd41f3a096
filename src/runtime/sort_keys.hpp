// Comparison of ORDER BY key rows. `compare_sort_keys` is the key comparison
// as queries define it; it lets incomparable values tie, which is not a strict
// weak ordering, so sorting goes through `sort_keys_total_order` and
// `sorted_row_order`, which refine it into one and break ties by input position.
#pragma once

#include <compare>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "model/value.hpp"

namespace kelvra::runtime {

// One evaluated sort key; absent for a key that evaluated to null or failed.
using SortCell = std::optional<model::Value>;

// The direction and null placement of one key, decided once per sort.
struct SortKeyOrder {
    bool descending = false;
    // Absent keys before present ones; otherwise after, in both directions.
    bool nulls_first = false;
};

// The order of a sort specification with `dir` (Asc 0, Desc 1) and an optional
// `nulls` (First 0, Last 1).
template <class Spec>
SortKeyOrder sort_key_order(const Spec& spec) {
    return SortKeyOrder{
        .descending = std::to_underlying(spec.dir) == 1,
        .nulls_first = spec.nulls.has_value() && std::to_underlying(*spec.nulls) == 0,
    };
}

// Compares two key rows key by key: two absent cells tie; one absent cell goes
// by `nulls_first`, whatever the direction; two present cells by `value_cmp`
// (reversed when descending), an unordered or equal pair tying. Reads
// `orders.size()` cells of each row.
std::weak_ordering compare_sort_keys(std::span<const SortCell> left, std::span<const SortCell> right,
                                     std::span<const SortKeyOrder> orders);

// A strict weak ordering that agrees with `compare_sort_keys` on columns whose
// present values are all of one ordered kind without NaN. Elsewhere it orders
// what `compare_sort_keys` lets tie, the classes the same way in both
// directions: numbers (an Int against a Float exactly, where `value_cmp`
// rounds the Int to a double and so is not transitive beyond 2^53), then NaN,
// then strings, booleans, dates, date-times, and last every value without an
// order (lists, records, nodes, edges, paths, null), which tie.
std::weak_ordering sort_keys_total_order(std::span<const SortCell> left, std::span<const SortCell> right,
                                         std::span<const SortKeyOrder> orders);

// The positions of the rows of `cells` (row after row, `orders.size()` cells
// each; at least one key) sorted by `sort_keys_total_order`, equivalent rows
// in input order.
// With 0 < limit < rows, only the first `limit` positions.
std::vector<std::size_t> sorted_row_order(std::span<const SortCell> cells, std::span<const SortKeyOrder> orders,
                                          std::size_t limit = 0);

}  // namespace kelvra::runtime
