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
// KELVRA_LEFT_JOIN_ADJACENCY=never (always) takes the whole run (the
// adjacency wherever the step allows it) whatever the counts. Declines when
// the host reads no columns, and when a variable of the body was never
// named to the host.
class LeftJoinRows final : public RowsOperator {
public:
    // `join` and `query` are the plan's.
    LeftJoinRows(const plan::NodeLeftJoin& join, const syntax::Query& query, std::size_t cap);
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
    static std::unique_ptr<const LeftJoinRows> streamed(const syntax::Query& query,
                                                        const plan::PlanSettings& settings, std::size_t cap,
                                                        Host& host);
    std::optional<IntermediateResult> execute(Host& host) const override;
    engine::Operator describe() const override;

    // The heads are few enough for their adjacency: at most one per
    // `kAdjacencyRatio` of the store's edges.
    static constexpr std::size_t kAdjacencyRatio = 8;

private:
    // The step of the body from the head's node written first, when the
    // adjacency can answer it.
    struct Step {
        bool outgoing = true;
        const syntax::Descriptor* edge = nullptr;
        const syntax::Descriptor* far = nullptr;
        std::string edge_var;
        std::string far_var;
        // The body's conditions, innermost first.
        std::vector<const syntax::Expr*> conds;
    };
    enum class Adjacency : std::uint8_t { ByCounts, Never, Always };

    LeftJoinRows(std::unique_ptr<const plan::NodeLeftJoin> owned, const syntax::Query& query, std::size_t cap);

    // The join of `streamed`, whose body shape is empty: no whole run.
    std::unique_ptr<const plan::NodeLeftJoin> owned_;
    const plan::NodeLeftJoin* join_;
    const syntax::Query* query_;
    std::size_t cap_;
    columns::NodeFilter filter_;
    // The body's variables the head does not bind, sorted.
    std::vector<std::string> new_vars_;
    std::optional<Step> step_;
    // The names the step binds: the head's, the edge's and the far node's.
    std::vector<std::string> names_;
    Adjacency adjacency_ = Adjacency::ByCounts;
    mutable std::uint64_t heads_ = 0;
    mutable std::uint64_t matches_ = 0;
    mutable std::uint64_t runs_ = 0;
    mutable std::uint64_t by_adjacency_ = 0;
    mutable plan::StreamAnswer answered_ = plan::StreamAnswer::Declined;
};

}  // namespace kelvra::runtime::exec
