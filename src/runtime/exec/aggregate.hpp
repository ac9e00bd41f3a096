// Aggregation of binding rows into one table row per group: of collected
// rows (`aggregation`: groups of row positions, each aggregate folded over
// its group), or of streamed rows as they come (`streamed_aggregate`: one
// accumulator per group and set function, no row kept, rows that agree on
// what COUNT(*) alone reads taken as one row and a count). Where the host
// reads columns, the typed fold (typed_fold.hpp) or, for COUNT(*) of a comma
// join under equalities, the count per key (pair_count.hpp) answers first.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "runtime/exec/operator.hpp"
#include "runtime/exec/sources.hpp"

namespace kelvra::runtime::exec {

// One table row per group of the collected rows.
std::unique_ptr<const TableOperator> aggregation(std::unique_ptr<const RowsOperator> input,
                                                 const std::vector<syntax::ReturnItem>& items,
                                                 const std::optional<std::vector<syntax::Expr>>& group_by);

// The streamed aggregate of the rows of `source` (`spec` and `query` are the
// plan's). `columns`: the host reads property columns and they are not
// switched off. `order` and `limit`: the ORDER BY straight above the table
// and its cut (0: none), which may leave out of the table rows the cut drops.
std::unique_ptr<const TableOperator> streamed_aggregate(std::unique_ptr<const StreamSource> source,
                                                        const plan::StreamedAggregate& spec,
                                                        const syntax::Query& query, bool columns,
                                                        std::span<const syntax::SortSpec> order = {},
                                                        std::size_t limit = 0);

}  // namespace kelvra::runtime::exec
