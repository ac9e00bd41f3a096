/*
 * Table operators that each wrap an owned input operator: `execute` runs the input through `run`,
 * changes the resulting table in place, and returns it, or returns nothing when the input
 * declined. `WalkCountTable` is the one leaf; it asks the host for its count. Each `describe`
 * builds a plan node whose inputs are the wrapped operator's `shown()` node, so the described tree
 * mirrors the operator tree. The free factory functions at the end hand back these private classes
 * as const `TableOperator`s.
 */
#include <utility>

#include "runtime/engine/projection.hpp"
#include "runtime/exec/operator.hpp"
#include "support/format.hpp"

// Operators over a projected table: DISTINCT keeping first occurrences
// (`distinct`), the order by column keys or of aggregated rows
// (`projected_sort`, a bounded heap under a cut) and the final cut
// (`cut_table`). Each passes a decline of its input on.

namespace kelvra::runtime::exec {

namespace {

class Distinct final : public TableOperator {
public:
    explicit Distinct(std::unique_ptr<const TableOperator> input) : input_(std::move(input)) {}
    std::optional<engine::Table> execute(Host& host) const override;
    engine::Operator describe() const override;

private:
    std::unique_ptr<const TableOperator> input_;
};

class ProjectedSort final : public TableOperator {
public:
    ProjectedSort(std::unique_ptr<const TableOperator> input, std::span<const syntax::SortSpec> specs,
                  std::size_t limit, engine::OrderByForce force)
        : input_(std::move(input)), specs_(specs), limit_(limit), force_(force) {}
    std::optional<engine::Table> execute(Host& host) const override;
    engine::Operator describe() const override;

private:
    std::unique_ptr<const TableOperator> input_;
    // A non-owning view: the sort specs must outlive the operator.
    std::span<const syntax::SortSpec> specs_;
    std::size_t limit_;
    engine::OrderByForce force_;
};

class WalkCountTable final : public TableOperator {
public:
    explicit WalkCountTable(const engine::WalkCountShape& shape) : shape_(shape) {}
    std::optional<engine::Table> execute(Host& host) const override;
    engine::Operator describe() const override;

private:
    // Held by reference, so the shape must outlive the operator.
    const engine::WalkCountShape& shape_;
};

class CutTable final : public TableOperator {
public:
    CutTable(std::unique_ptr<const TableOperator> input, std::size_t limit) : input_(std::move(input)), limit_(limit) {}
    std::optional<engine::Table> execute(Host& host) const override;
    engine::Operator describe() const override;

private:
    std::unique_ptr<const TableOperator> input_;
    std::size_t limit_;
};

}  // namespace

std::optional<engine::Table> Distinct::execute(Host& host) const {
    std::optional<engine::Table> table = input_->run(host);
    // Deduplicates only when the input produced a table; an empty optional passes up unchanged.
    if (table) *table = engine::dedup_preserving_order(std::move(*table));
    return table;
}

engine::Operator Distinct::describe() const { return node(engine::OpKind::Distinct, {}, {input_->shown()}); }

std::optional<engine::Table> ProjectedSort::execute(Host& host) const {
    std::optional<engine::Table> table = input_->run(host);
    // Sorts in place; `limit_` and `force_` go straight to `sort_projected_rows`, which with a
    // nonzero limit only guarantees the first `limit_` rows.
    if (table) engine::sort_projected_rows(*table, specs_, limit_, force_);
    return table;
}

engine::Operator ProjectedSort::describe() const {
    // Starts from the plan's own sort node for this limit and attaches the input's node as its
    // only input.
    engine::Operator out = plan::sort_op(limit_);
    out.inputs.push_back(input_->shown());
    return out;
}

std::optional<engine::Table> WalkCountTable::execute(Host& host) const {
    const std::optional<std::int64_t> count = host.walk_count(shape_);
    // The host gives no count when it cannot count this shape, and that decline is passed up.
    if (!count) return std::nullopt;
    // One column and one row holding the count: a count of 7 yields the table [[7]].
    engine::Table table(1);
    table.add_row()[0] = model::Value(*count);
    return table;
}

engine::Operator WalkCountTable::describe() const { return node(engine::OpKind::WalkCounts, shape_.describe()); }

std::optional<engine::Table> CutTable::execute(Host& host) const {
    std::optional<engine::Table> table = input_->run(host);
    // Keeps the first `limit_` rows in their current order: 10 rows under a limit of 3 leave rows
    // 0 to 2.
    if (table) table->truncate(limit_);
    return table;
}

engine::Operator CutTable::describe() const {
    // The node's label is the limit as decimal text, so a limit of 3 shows as "3".
    return node(engine::OpKind::Limit, support::format("{}", limit_), {input_->shown()});
}

std::unique_ptr<const TableOperator> distinct(std::unique_ptr<const TableOperator> input) {
    return std::make_unique<const Distinct>(std::move(input));
}

std::unique_ptr<const TableOperator> projected_sort(std::unique_ptr<const TableOperator> input,
                                                    std::span<const syntax::SortSpec> specs, std::size_t limit,
                                                    engine::OrderByForce force) {
    return std::make_unique<const ProjectedSort>(std::move(input), specs, limit, force);
}

std::unique_ptr<const TableOperator> walk_count_table(const engine::WalkCountShape& shape) {
    return std::make_unique<const WalkCountTable>(shape);
}

std::unique_ptr<const TableOperator> cut_table(std::unique_ptr<const TableOperator> input, std::size_t limit) {
    return std::make_unique<const CutTable>(std::move(input), limit);
}

}  // namespace kelvra::runtime::exec
