// The executor of one statement: its tree of operators, built once from the
// plan (`build`) and run by `Executor::execute`. The tree refers to the plan
// and its query, which must outlive it.
#pragma once

#include <memory>
#include <variant>

#include "runtime/exec/operator.hpp"

namespace kelvra::runtime::exec {

// The binding rows of a query without RETURN items, or the projected table.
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
