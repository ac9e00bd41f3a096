// The column routes of data manipulation: the MATCH part's rows selected over
// property columns (`column_match_rows`), and SET and REMOVE applied an item
// at a time over the matched nodes (`BatchUpdate`). Both give what the row
// path gives, or decline and leave the statement to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/graph_access.hpp"
#include "runtime/result_row.hpp"
#include "runtime/var_table.hpp"
#include "syntax/dm.hpp"

namespace kelvra::store { class LazyGraphStore; }
namespace kelvra::runtime::columns { class PropertyColumn; }

namespace kelvra::runtime::dm {
// The column of property `attr` over `nodes`, read with the store's unsaved changes.
std::shared_ptr<const columns::PropertyColumn> node_column(const store::LazyGraphStore& store,
                                                           std::span<const std::uint32_t> nodes,
                                                           const std::string& attr);
// Nothing when the record a save would write for the element fits in a page,
// else the save's message; a value without a stored form is left to the save.
std::expected<void, std::string> record_fits_page(const store::LazyGraphStore& store, bool edge, std::uint32_t id);

// What a selection read of its nodes beside their ids, in their order: each
// property asked for as stored Ints, and the record sizes; empty when not read.
struct NodeReads {
    std::vector<std::vector<std::int64_t>> values;
    std::vector<std::uint32_t> record_sizes;
};

// The variable of a prepared MATCH part that is one plain MATCH of one node
// pattern with a variable (each row then binds it to a different node).
std::optional<std::string_view> node_pattern_var(const syntax::Query& query);

// The nodes of the rows of `query` in row order, selected over columns; absent
// when the query is not of that shape (`unfiltered`: a pattern without filters
// is). The properties `reads` may be read on the way into `read_values`.
std::optional<model::IdList> column_match_nodes(const store::LazyGraphStore& store, const syntax::Query& query,
                                                bool unfiltered, std::span<const std::string> reads,
                                                NodeReads* read_values);
// The rows of `query`, its variable interned in `vars`; absent when the
// matcher must give them (another shape, or rows cut at `cap`, 0: no cut).
std::optional<IntermediateResult> column_match_rows(const store::LazyGraphStore& store, const syntax::Query& query,
                                                    VarTable& vars, std::size_t cap);

// A SET or REMOVE applied an item at a time over distinct nodes, with the
// outcome of applying it row by row.
class BatchUpdate {
public:
    // The batch of `op` over the nodes bound to `var`; absent when `op` is not
    // of a shape a batch reproduces.
    static std::optional<BatchUpdate> plan(const syntax::DmOp& op, std::string_view var);
    // Applies the items to `nodes` (distinct live nodes, in row order): true;
    // false when the rows must go one by one, with the store's changes since
    // its savepoint taken back (so the call comes first in its statement).
    // `reads`, when not empty, holds the values of reads() read with the selection.
    bool apply(store::LazyGraphStore& store, std::span<const std::uint32_t> nodes, NodeReads reads);
    // The properties the items' values read.
    const std::vector<std::string>& reads() const noexcept;

    ~BatchUpdate();
    BatchUpdate(BatchUpdate&& other) noexcept;
    BatchUpdate& operator=(BatchUpdate&& other) noexcept;

private:
    struct Impl;
    explicit BatchUpdate(std::string_view var);
    std::unique_ptr<Impl> impl_;
};
}  // namespace kelvra::runtime::dm
