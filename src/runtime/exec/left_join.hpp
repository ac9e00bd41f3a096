// A fold over a head and one OPTIONAL statement answered as a left join over
// the head's nodes (`left_join_fold`, the plan's `NodeLeftJoin`): the head's
// nodes selected over their label's property columns, the body's matches
// counted per node by one streamed run of head and body joined, and each
// head node folded as max(1, its matches) equal rows by the typed row fold, in the
// order of the label's node list. Declines when the host reads no columns.
#pragma once

#include <cstddef>
#include <memory>

#include "runtime/exec/operator.hpp"

namespace kelvra::runtime::exec {

// The fold over the plan's head and OPTIONAL statement (`join`, `spec` and
// `query` are the plan's).
std::unique_ptr<const TableOperator> left_join_fold(const plan::NodeLeftJoin& join, const plan::StreamedAggregate& spec,
                                                    const syntax::Query& query);

// The binding rows of a head and one OPTIONAL statement of one edge step
// answered as a left join over the head's nodes (the plan's `NodeLeftJoin`
// without a fold): the head's nodes selected over their label's columns, in
// the order of its node list; each head row joined with its matches, or
// with nulls for the body's other variables when it has none, as the
// OPTIONAL pushdown joins them. At most `cap` rows (0: no cap). The matches
// come by one of two ways, chosen per run from the counts:
//   adjacency  when the heads are few against the store's edges, the step
//              leaves the head's node written first and a named edge
//              carries one label: each head node's matches read from its
//              adjacency (`columns::NodeSteps`), the step's conditions
//              evaluated per match, in the order a run pinned to the node
//              gives them (by far node, then by edge);
//   whole      else: one streamed run of head and body joined, the matches
//              taken per node in the order they came.
// `adjacency` (the plan's KELVRA_LEFT_JOIN_ADJACENCY) forces the whole run
// (never) or the adjacency wherever the step allows it (always) whatever the
// counts. Declines when
// the host reads no columns, and when a variable of the body was never
// named to the host.
// `join` and `query` are the plan's.
std::unique_ptr<const RowsOperator> left_join_rows(const plan::NodeLeftJoin& join, const syntax::Query& query,
                                                   std::size_t cap, plan::LeftJoinAdjacency adjacency);

// For rows the plan streams through the OPTIONAL pushdown (a projection
// without an order, or ordered by keys of the binding rows under a cut,
// which takes every row): the same left join by adjacency alone, which
// declines whenever it would take the whole run, the stream then
// answering. Null when the statement is no head and one edge step that
// the adjacency answers, under a cut of rows taken as they come (`cap`:
// the stream stops there itself, having read no more of the head than
// it needs, where the heads' selection reads the label's columns
// whole), when the switches turn it off,
// and when `host` reads no columns (as the route is none of the plan's,
// it is left out of the tree where it could only decline).
std::unique_ptr<const RowsOperator> streamed_left_join_rows(const syntax::Query& query,
                                                            const plan::PlanSettings& settings, std::size_t cap,
                                                            Host& host);

}  // namespace kelvra::runtime::exec
