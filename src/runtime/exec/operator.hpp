// The operators of an executor tree: built once from a statement's plan and
// never changed, each run with state of its own against the host. A route
// that cannot answer a run declines (absent), and `first_of` runs the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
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

}  // namespace kelvra::runtime::exec
