// Projection of binding rows into the table: of collected rows, row by row
// (`projection`, with DISTINCT as the rows are projected), or of streamed
// rows as they come (`StreamedProjection`: DISTINCT keeping first
// occurrences, an ORDER BY over the projected columns, or under a cut a
// bounded heap over keys of the binding rows, and the cut stopping the
// source). A shortest-path search whose items (and keys) read only the ends
// of each row's path and its edge count is projected from those; rows whose
// items read only properties of the pattern's nodes are projected a batch
// at a time over property columns (typed_rows.hpp).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/engine/shortest.hpp"
#include "runtime/exec/operator.hpp"
#include "runtime/exec/sources.hpp"
#include "runtime/exec/typed_rows.hpp"
#include "runtime/exec/typed_topk.hpp"

namespace kelvra::runtime::exec {

// The collected rows projected one by one; with `query` (whose RETURN
// items are `items`, read when the host reads property columns), a batch at
// a time when every item compiles over its nodes' properties.
std::unique_ptr<const TableOperator> projection(std::unique_ptr<const RowsOperator> input,
                                                const std::vector<syntax::ReturnItem>& items, bool distinct,
                                                const syntax::Query* query = nullptr);

class StreamedProjection final : public TableOperator {
public:
    // `spec` and `query` are the plan's; `limit` is the final cut (0:
    // none), `cap` the rows the source may stop at. `columns`: the host
    // reads property columns (the rows may be projected in batches over
    // them); `typed_topk`: the typed top-k is not switched off.
    StreamedProjection(std::unique_ptr<const StreamSource> source, const plan::StreamedProjection& spec,
                       const syntax::Query& query, std::size_t limit, std::size_t cap, engine::OrderByForce force,
                       bool columns = false, bool typed_topk = false);
    std::optional<engine::Table> execute(Host& host) const override;
    engine::Operator describe() const override;

private:
    std::unique_ptr<const StreamSource> source_;
    const plan::StreamedProjection* spec_;
    const syntax::Query* query_;
    std::span<const syntax::SortSpec> specs_;
    std::size_t limit_;
    std::size_t cap_;
    engine::OrderByForce force_;
    // How the items (and the keys) read the ends of a shortest path; both
    // absent when the rows are not projected from the ends.
    std::optional<std::vector<engine::ShortestEndRead>> item_ends_, key_ends_;
    // The runs answered from the path ends, and the rows they gave.
    mutable std::uint64_t ends_runs_ = 0;
    mutable std::uint64_t ends_rows_ = 0;
    mutable engine::BfsSearchRuns ends_searches_;
    // The ordered cut read as columns, when every key and item compiles
    // over properties of labelled nodes.
    std::optional<TypedTopK> typed_;
    mutable std::uint64_t typed_runs_ = 0;
    // How the typed top-k takes the rows in node batches, settled when it
    // is built; the runs that took them so.
    std::string batches_;
    mutable std::uint64_t batched_runs_ = 0;
    // The rows projected in batches over property columns, when every item
    // compiles over properties of the pattern's nodes; the runs that did.
    std::optional<TypedRows> typed_rows_;
    mutable std::uint64_t typed_rows_runs_ = 0;
};

}  // namespace kelvra::runtime::exec
