// The operators of an executor tree. Each is built once from a statement's
// plan and never changed: `execute` runs it against the host with state
// created for that run alone (accumulators, heaps, seen sets), and
// `describe` gives the operator and its inputs for the debug print. The one
// thing a run leaves behind is the count of its runs and rows (`run`,
// `shown`), which the print of the plan that ran reads.
//
// Two kinds carry results up the tree: a `RowsOperator` gives binding rows,
// a `TableOperator` the projected table. Either may decline (absent): the
// route cannot answer this run (an index is missing, a path search the
// breadth-first shortcut declines), and a `first_of` above it runs the next
// route. Sources that stream (`StreamSource`) hand their rows to the sink of
// the operator above them instead, as they come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "runtime/engine/table.hpp"
#include "runtime/exec/host.hpp"
#include "runtime/plan/query_plan.hpp"
#include "runtime/result_row.hpp"

namespace kelvra::runtime::exec {

// What an operator counts over the runs of one statement: its runs, the
// rows it gave and the runs it declined. One increment per run.
class OperatorStats {
public:
    // One run that gave `rows` rows, or declined.
    void record(bool answered, std::size_t rows) const noexcept;
    // `d` with the counts, when the operator ran.
    engine::Operator annotate(engine::Operator d) const;

private:
    mutable std::uint64_t runs_ = 0;
    mutable std::uint64_t rows_ = 0;
    mutable std::uint64_t declined_ = 0;
};

// An operator that gives a `Result` (binding rows or the projected table).
template <class R>
class ResultOperator {
public:
    using Result = R;
    virtual ~ResultOperator() = default;
    // The result, or absent when this route declines.
    virtual std::optional<Result> execute(Host& host) const = 0;
    virtual engine::Operator describe() const = 0;
    // `execute` counted: what the operator above calls.
    std::optional<Result> run(Host& host) const;
    // `describe` with the counts of the runs so far (the rows, and the runs
    // declined).
    engine::Operator shown() const;

private:
    OperatorStats stats_;
};

using RowsOperator = ResultOperator<IntermediateResult>;
using TableOperator = ResultOperator<engine::Table>;

// `routes` as one operator: the route itself when there is one, else the
// routes tried in order, the first that answers giving the result (absent
// when every route declines).
template <class Base>
std::unique_ptr<const Base> first_of(std::vector<std::unique_ptr<const Base>> routes);

// An operator node for the print.
using engine::node;

}  // namespace kelvra::runtime::exec
