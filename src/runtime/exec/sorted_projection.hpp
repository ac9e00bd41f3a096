// Binding rows ordered by keys of the bindings and projected, the rows of
// a stream (`streamed_sorted_projection`) or collected ones
// (`sorted_projection`): when the items and the keys all compile over the
// properties of the rows' nodes (typed_rows.hpp), the rows are projected in
// batches with the keys as further columns, and the table is sorted on
// those columns as typed cells before they are dropped. The order is the
// binding rows' sort: `sort_keys_total_order` over the keys, a failed or
// null key absent, ties in the rows' order. Where the batches decline, the
// rows are sorted one by one and projected so; the stream's route declines
// instead, before it reads any row.
#pragma once

#include <cstddef>
#include <memory>

#include "runtime/engine/order_by.hpp"
#include "runtime/exec/operator.hpp"
#include "runtime/exec/sources.hpp"

namespace kelvra::runtime::exec {

// The operator over the unordered `rows` of the statement `plan` runs,
// when its ORDER BY (keys of the bindings, no DISTINCT, no aggregate, no
// index that may order the rows) and items suit it; null otherwise, `rows`
// left as it was.
std::unique_ptr<const TableOperator> sorted_projection(std::unique_ptr<const RowsOperator>& rows,
                                                       const plan::QueryPlan& plan, engine::OrderByForce force);

// The same over the rows of `source` (the statement's stream, which the
// operator keeps), handed over in node batches where the search can; null
// when the statement or the stream's shape does not suit it, `source`
// left as it was.
std::unique_ptr<const TableOperator> streamed_sorted_projection(std::unique_ptr<const StreamSource>& source,
                                                                const plan::QueryPlan& plan);

}  // namespace kelvra::runtime::exec
