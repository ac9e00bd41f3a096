// The binding rows of a data-manipulation statement's MATCH part selected
// over property columns (`column_match_rows`): a MATCH of one node pattern
// with one label, a variable and filters (its pushed-down range predicates
// and its WHERE conditions) that compile to column programs
// (columns/column_kernels.hpp). The rows equal the matcher's, in the order
// of the label's node list: a filter that fails to evaluate or yields null
// or false drops the node, as a WHERE condition does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/graph_access.hpp"
#include "runtime/result_row.hpp"
#include "runtime/var_table.hpp"
#include "syntax/query.hpp"

namespace kelvra::store {
class LazyGraphStore;
}  // namespace kelvra::store

namespace kelvra::runtime::columns {
class PropertyColumn;
}  // namespace kelvra::runtime::columns

namespace kelvra::runtime::dm {

// The column of property `attr` over `nodes`, read from the store with its
// unsaved changes; a property every node holds as a stored Int is read
// straight into the column's lane.
std::shared_ptr<const columns::PropertyColumn> node_column(const store::LazyGraphStore& store,
                                                           std::span<const std::uint32_t> nodes,
                                                           const std::string& attr);

// What a selection read of the nodes it answered beside their ids, in
// their order: each property asked for, as stored Ints, and the sizes of
// their stored records; all empty when it read none of them so.
struct NodeReads {
    std::vector<std::vector<std::int64_t>> values;
    std::vector<std::uint32_t> record_sizes;
};

// The variable of `query` (a MATCH part as prepare_match_query gives it)
// when it is one plain MATCH of one node pattern with a variable, under
// WHERE filters or none: each of its rows binds that variable to a
// different node.
std::optional<std::string_view> node_pattern_var(const syntax::Query& query);

// The nodes of the rows of `query` in row order, selected over columns as
// above; absent when the query is not of that shape. With `unfiltered` a
// pattern without filters is of the shape too: the label's node list.
// With `read_values`, the properties `reads` are read with the filters' in
// one pass over the records when every node of the label holds each of
// them as a stored Int; read_values->values[j] then holds reads[j] of each
// node answered, and record_sizes their records' sizes (else both are left
// empty).
std::optional<model::IdList> column_match_nodes(const store::LazyGraphStore& store, const syntax::Query& query,
                                                bool unfiltered, std::span<const std::string> reads,
                                                NodeReads* read_values);

// The rows of `query` (a MATCH part as prepare_match_query gives it), its
// variable interned in `vars`; absent when the query is not of the shape
// above, or the rows are cut at `cap` (0: no cut), and the matcher must
// give them.
std::optional<IntermediateResult> column_match_rows(const store::LazyGraphStore& store, const syntax::Query& query,
                                                    VarTable& vars, std::size_t cap);

}  // namespace kelvra::runtime::dm
