// Operators over collected binding rows: their order by the query's ORDER BY
// keys (`BindingSort`) and the final cut of a query without RETURN items
// (`CutRows`). Each passes a decline of its input on.
#pragma once

#include <cstddef>

#include "runtime/exec/operator.hpp"

namespace kelvra::runtime::exec {

// Orders the rows by the ORDER BY keys, through an index when one orders
// them; with 0 < n only the first n need be right.
class BindingSort final : public RowsOperator {
public:
    BindingSort(std::unique_ptr<const RowsOperator> input, const syntax::Query& query, std::size_t n,
                engine::OrderByForce force)
        : input_(std::move(input)), query_(&query), n_(n), force_(force) {}
    std::optional<IntermediateResult> execute(Host& host) const override;
    engine::Operator describe() const override;

private:
    std::unique_ptr<const RowsOperator> input_;
    const syntax::Query* query_;
    std::size_t n_;
    engine::OrderByForce force_;
};

// Drops the rows after the first `limit` (> 0).
class CutRows final : public RowsOperator {
public:
    CutRows(std::unique_ptr<const RowsOperator> input, std::size_t limit) : input_(std::move(input)), limit_(limit) {}
    std::optional<IntermediateResult> execute(Host& host) const override;
    engine::Operator describe() const override;

private:
    std::unique_ptr<const RowsOperator> input_;
    std::size_t limit_;
};

}  // namespace kelvra::runtime::exec
