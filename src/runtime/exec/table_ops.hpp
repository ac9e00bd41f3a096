// Operators over a projected table: DISTINCT keeping first occurrences
// (`distinct`), the order by column keys or of aggregated rows
// (`projected_sort`, a bounded heap under a cut) and the final cut
// (`cut_table`). Each passes a decline of its input on.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "runtime/exec/operator.hpp"

namespace kelvra::runtime::exec {

// DISTINCT over the table, first occurrences kept.
std::unique_ptr<const TableOperator> distinct(std::unique_ptr<const TableOperator> input);

// Orders the rows by `specs`; with 0 < limit only the first `limit` rows
// need be right (and may be all that remain).
std::unique_ptr<const TableOperator> projected_sort(std::unique_ptr<const TableOperator> input,
                                                    std::span<const syntax::SortSpec> specs, std::size_t limit,
                                                    engine::OrderByForce force);

// The one-row table of a walk-count statement, its count taken by frontiers
// (`engine::count_walks`); declines when the host cannot count so.
std::unique_ptr<const TableOperator> walk_count_table(const engine::WalkCountShape& shape);

// Drops the rows after the first `limit` (> 0).
std::unique_ptr<const TableOperator> cut_table(std::unique_ptr<const TableOperator> input, std::size_t limit);

}  // namespace kelvra::runtime::exec
