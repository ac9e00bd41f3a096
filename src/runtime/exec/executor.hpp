// The executor of one statement: the tree of operators built once from its
// plan (`build`) and run by one entry (`Executor::execute`). Rows flow from
// a source through the row operators: count, aggregates, DISTINCT, top-k and
// LIMIT take them as they come where the plan streams them, and the routes
// that may decline at run time (the index-ordered walk, a path search the
// breadth-first shortcut declines) stand beside their fallback as
// alternatives tried in order.
//
// The tree refers to the plan and its query, which must outlive it.
#pragma once

#include <memory>
#include <variant>

#include "runtime/exec/operator.hpp"

namespace kelvra::runtime::exec {

// What a statement gives: the binding rows of a query without RETURN items,
// or the projected table.
using Output = std::variant<IntermediateResult, engine::Table>;

class Executor {
public:
    Output execute(Host& host) const;
    // The tree for the debug print.
    engine::Operator describe() const;
    // The compiled chain the host keeps in effect while the tree runs, so
    // that the subquery bodies of expressions evaluated outside the source
    // (RETURN items, sort keys) take their compiled operators; null when the
    // host compiled none.
    const CompiledMatch* statement_chain() const noexcept { return statement_chain_.get(); }

private:
    friend Executor build(const plan::QueryPlan& plan, Host& host);

    // LIMIT 0: nothing runs.
    bool empty_ = false;
    bool returns_ = false;
    // Exactly one of the two roots, for a query without or with RETURN.
    std::unique_ptr<const RowsOperator> rows_;
    std::unique_ptr<const TableOperator> table_;
    std::shared_ptr<const CompiledMatch> statement_chain_;
};

// The executor of `plan`. The host is asked what the store decides once for
// the statement (whether an index orders the binding rows).
Executor build(const plan::QueryPlan& plan, Host& host);

}  // namespace kelvra::runtime::exec
