// Operators over a projected table: DISTINCT keeping first occurrences
// (`Distinct`), the order by column keys or of aggregated rows
// (`ProjectedSort`, a bounded heap under a cut) and the final cut
// (`CutTable`). Each passes a decline of its input on.
#pragma once

#include <cstddef>
#include <span>

#include "runtime/exec/operator.hpp"

namespace kelvra::runtime::exec {

class Distinct final : public TableOperator {
public:
    explicit Distinct(std::unique_ptr<const TableOperator> input) : input_(std::move(input)) {}
    std::optional<engine::Table> execute(Host& host) const override;
    engine::Operator describe() const override;

private:
    std::unique_ptr<const TableOperator> input_;
};

// Orders the rows by `specs`; with 0 < limit only the first `limit` rows
// need be right (and may be all that remain).
class ProjectedSort final : public TableOperator {
public:
    ProjectedSort(std::unique_ptr<const TableOperator> input, std::span<const syntax::SortSpec> specs,
                  std::size_t limit, engine::OrderByForce force)
        : input_(std::move(input)), specs_(specs), limit_(limit), force_(force) {}
    std::optional<engine::Table> execute(Host& host) const override;
    engine::Operator describe() const override;

private:
    std::unique_ptr<const TableOperator> input_;
    std::span<const syntax::SortSpec> specs_;
    std::size_t limit_;
    engine::OrderByForce force_;
};

// The one-row table of a walk-count statement, its count taken by frontiers
// (`engine::count_walks`); declines when the host cannot count so.
class WalkCountTable final : public TableOperator {
public:
    explicit WalkCountTable(const engine::WalkCountShape& shape) : shape_(shape) {}
    std::optional<engine::Table> execute(Host& host) const override;
    engine::Operator describe() const override;

private:
    const engine::WalkCountShape& shape_;
};

// Drops the rows after the first `limit` (> 0).
class CutTable final : public TableOperator {
public:
    CutTable(std::unique_ptr<const TableOperator> input, std::size_t limit) : input_(std::move(input)), limit_(limit) {}
    std::optional<engine::Table> execute(Host& host) const override;
    engine::Operator describe() const override;

private:
    std::unique_ptr<const TableOperator> input_;
    std::size_t limit_;
};

}  // namespace kelvra::runtime::exec
