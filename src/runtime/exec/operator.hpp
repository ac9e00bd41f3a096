// The operators of an executor tree: built once from a statement's plan and
// never changed, each run with state of its own against the host. A route
// that cannot answer a run declines (absent), and `first_of` runs the next;
// and the executor that holds the tree.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "runtime/engine/table.hpp"
#include "runtime/exec/host.hpp"

namespace kelvra::runtime::exec {
// An operator that gives a `Result`: binding rows or the projected table.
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
    // `describe` with the counts of the runs so far (rows, runs declined).
    engine::Operator shown() const;

private:
    mutable std::uint64_t runs_ = 0, rows_ = 0, declined_ = 0;
};

using RowsOperator = ResultOperator<IntermediateResult>;
using TableOperator = ResultOperator<engine::Table>;

// `routes` as one operator, tried in order: the first that answers gives the
// result (absent when every route declines).
template <class Base>
std::unique_ptr<const Base> first_of(std::vector<std::unique_ptr<const Base>> routes);

using engine::node;  // an operator node for the print

// The executor of one statement: its tree of operators, built once from the
// plan (`build`); the tree refers to the plan and its query, which must outlive it.
// What it gives: the binding rows of a query without RETURN items, or the projected table.
using Output = std::variant<IntermediateResult, engine::Table>;

class Executor {
public:
    Output execute(Host& host) const;
    // The tree for the debug print.
    engine::Operator describe() const;
    // The compiled chain the host keeps in effect while the tree runs, for the
    // subqueries of expressions evaluated outside the source; null when none.
    const CompiledMatch* statement_chain() const noexcept { return statement_chain_.get(); }

private:
    friend Executor build(const plan::QueryPlan& plan, Host& host);

    bool empty_ = false, returns_ = false;  // empty_: LIMIT 0, nothing runs
    std::unique_ptr<const RowsOperator> rows_;  // exactly one root: rows without RETURN, else the table
    std::unique_ptr<const TableOperator> table_;
    std::shared_ptr<const CompiledMatch> statement_chain_;
};

// The executor of `plan`; the host is asked once what the store decides for
// the statement (whether an index orders the binding rows).
Executor build(const plan::QueryPlan& plan, Host& host);
}  // namespace kelvra::runtime::exec
