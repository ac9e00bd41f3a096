// Aggregation of binding rows into one table row per group: of collected
// rows (`aggregation`: groups of row positions, each aggregate folded over
// its group), or of streamed rows as they come (`StreamedAggregate`: one
// accumulator per group and set function, no row kept, rows that agree on
// what COUNT(*) alone reads taken as one row and a count). Where the host
// reads columns, the typed fold (typed_fold.hpp) or, for COUNT(*) of a comma
// join under equalities, the count per key (pair_count.hpp) answers first.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/exec/operator.hpp"
#include "runtime/exec/pair_count.hpp"
#include "runtime/exec/sources.hpp"
#include "runtime/exec/typed_fold.hpp"

namespace kelvra::runtime::exec {

// One table row per group of the collected rows.
std::unique_ptr<const TableOperator> aggregation(std::unique_ptr<const RowsOperator> input,
                                                 const std::vector<syntax::ReturnItem>& items,
                                                 const std::optional<std::vector<syntax::Expr>>& group_by);

class StreamedAggregate final : public TableOperator {
public:
    // `spec` and `query` are the plan's.
    // `columns`: the host reads property columns and they are not switched off.
    // `order` and `limit`: the ORDER BY straight above the table and its cut
    // (0: none), which may leave out of the table rows the cut drops.
    StreamedAggregate(std::unique_ptr<const StreamSource> source, const plan::StreamedAggregate& spec,
                      const syntax::Query& query, bool columns, std::span<const syntax::SortSpec> order = {},
                      std::size_t limit = 0)
        : source_(std::move(source)),
          spec_(&spec),
          query_(&query),
          typed_(columns ? TypedFold::of(source_->shape(), spec) : std::nullopt),
          cut_(typed_ ? typed_->cut_of(order, limit) : std::nullopt),
          pairs_(columns ? PairCount::of(source_->shape(), spec) : std::nullopt),
          batches_(typed_ ? batch_route(source_->shape(), typed_->kind()) : std::string()) {}
    std::optional<engine::Table> execute(Host& host) const override;
    engine::Operator describe() const override;

private:
    std::unique_ptr<const StreamSource> source_;
    const plan::StreamedAggregate* spec_;
    const syntax::Query* query_;
    // The rows read as columns, when every read of the fold is a property
    // of a labelled node; the general fold when the host reads no columns.
    std::optional<TypedFold> typed_;
    std::optional<CountCut> cut_;
    // COUNT(*) of a comma join under equalities, counted per key.
    std::optional<PairCount> pairs_;
    mutable std::uint64_t pair_runs_ = 0;
    // How the typed fold takes the rows in node batches, settled when it is
    // built; the runs that took them so.
    std::string batches_;
    mutable std::uint64_t batched_runs_ = 0;
};

}  // namespace kelvra::runtime::exec
