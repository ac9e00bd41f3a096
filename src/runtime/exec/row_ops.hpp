// Operators over collected binding rows: their order by the query's ORDER BY
// keys (`binding_sort`) and the final cut of a query without RETURN items
// (`cut_rows`). Each passes a decline of its input on.
#pragma once

#include <cstddef>
#include <memory>

#include "runtime/exec/operator.hpp"

namespace kelvra::runtime::exec {

// Orders the rows by the ORDER BY keys, through an index when one orders
// them; with 0 < n only the first n need be right.
std::unique_ptr<const RowsOperator> binding_sort(std::unique_ptr<const RowsOperator> input,
                                                 const syntax::Query& query, std::size_t n,
                                                 engine::OrderByForce force);

// Drops the rows after the first `limit` (> 0).
std::unique_ptr<const RowsOperator> cut_rows(std::unique_ptr<const RowsOperator> input, std::size_t limit);

}  // namespace kelvra::runtime::exec
