// A fold over a head and one OPTIONAL statement answered as a left join over
// the head's nodes (`LeftJoinFold`, the plan's `NodeLeftJoin`): the head's
// nodes selected over their label's property columns, the body's matches
// counted per node by one streamed run of head and body joined, and each
// head node folded as max(1, its matches) equal rows by the typed row fold, in the
// order of the label's node list. Declines when the host reads no columns.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "runtime/columns/node_filter.hpp"
#include "runtime/exec/operator.hpp"

namespace kelvra::runtime::exec {

class LeftJoinFold final : public TableOperator {
public:
    // `join`, `spec` and `query` are the plan's.
    LeftJoinFold(const plan::NodeLeftJoin& join, const plan::StreamedAggregate& spec, const syntax::Query& query);
    std::optional<engine::Table> execute(Host& host) const override;
    engine::Operator describe() const override;

private:
    const plan::NodeLeftJoin* join_;
    const plan::StreamedAggregate* spec_;
    const syntax::Query* query_;
    columns::NodeFilter filter_;
    // Over the runs: the head's nodes selected, the body's matches.
    mutable std::uint64_t heads_ = 0;
    mutable std::uint64_t matches_ = 0;
    mutable std::uint64_t runs_ = 0;
    mutable plan::StreamAnswer answered_ = plan::StreamAnswer::Declined;
};

// The binding rows of a head and one OPTIONAL statement of one edge step
// answered as a left join over the head's nodes (the plan's `NodeLeftJoin`
// without a fold): the head's nodes selected over their label's columns, in
// the order of its node list; the body's matches found by one streamed run
// of head and body joined, taken per node in the order they came; each head
// row joined with its matches, or with nulls for the body's other variables
// when it has none, as the OPTIONAL pushdown joins them. At most `cap` rows
// (0: no cap). Declines when the host reads no columns, and when a variable
// of the body was never named to the host.
class LeftJoinRows final : public RowsOperator {
public:
    // `join` and `query` are the plan's.
    LeftJoinRows(const plan::NodeLeftJoin& join, const syntax::Query& query, std::size_t cap);
    std::optional<IntermediateResult> execute(Host& host) const override;
    engine::Operator describe() const override;

private:
    const plan::NodeLeftJoin* join_;
    const syntax::Query* query_;
    std::size_t cap_;
    columns::NodeFilter filter_;
    // The body's variables the head does not bind, sorted.
    std::vector<std::string> new_vars_;
    mutable std::uint64_t heads_ = 0;
    mutable std::uint64_t matches_ = 0;
    mutable std::uint64_t runs_ = 0;
    mutable plan::StreamAnswer answered_ = plan::StreamAnswer::Declined;
};

}  // namespace kelvra::runtime::exec
