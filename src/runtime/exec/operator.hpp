// The operators of an executor tree. Each is built once from a statement's
// plan and never changed: `execute` runs it against the host with state
// created for that run alone (accumulators, heaps, seen sets), and
// `describe` gives the operator and its inputs for the debug print.
//
// Two kinds carry results up the tree: a `RowsOperator` gives binding rows,
// a `TableOperator` the projected table. Either may decline (absent): the
// route cannot answer this run (an index is missing, a path search the
// breadth-first shortcut declines), and a `FirstOf` above it runs the next
// route. Sources that stream (`StreamSource`) hand their rows to the sink of
// the operator above them instead, as they come.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "runtime/engine/table.hpp"
#include "runtime/exec/host.hpp"
#include "runtime/plan/query_plan.hpp"
#include "runtime/result_row.hpp"

namespace kelvra::runtime::exec {

class RowsOperator {
public:
    using Result = IntermediateResult;
    virtual ~RowsOperator() = default;
    // The binding rows, or absent when this route declines.
    virtual std::optional<Result> execute(Host& host) const = 0;
    virtual plan::Operator describe() const = 0;
};

class TableOperator {
public:
    using Result = engine::Table;
    virtual ~TableOperator() = default;
    // The projected table, or absent when this route declines.
    virtual std::optional<Result> execute(Host& host) const = 0;
    virtual plan::Operator describe() const = 0;
};

// Routes tried in order: the first that answers gives the result; absent
// when every route declines.
template <class Base>
class FirstOf final : public Base {
public:
    explicit FirstOf(std::vector<std::unique_ptr<const Base>> routes) : routes_(std::move(routes)) {}
    std::optional<typename Base::Result> execute(Host& host) const override;
    plan::Operator describe() const override;

private:
    std::vector<std::unique_ptr<const Base>> routes_;
};

// `routes` as one operator: the route itself when there is one.
template <class Base>
std::unique_ptr<const Base> first_of(std::vector<std::unique_ptr<const Base>> routes);

// An operator node for the print.
using plan::node;

}  // namespace kelvra::runtime::exec
