/*
 * Builds and runs the statement's table when the plan chose a column scan. ColumnScanTable asks
 * the host for the label's column source on each execute and runs its scan over that source.
 * column_scan_root stacks DISTINCT, the sort and the cut above the scan as the plan's flags say.
 */
#include "runtime/exec/column_scan_table.hpp"

#include <utility>

#include "runtime/columns/column_scan.hpp"
#include "runtime/exec/table_ops.hpp"
#include "support/error.hpp"

namespace kelvra::runtime::exec {

namespace {

// The statement's table from the label's property columns, which the host
// keeps or reads (`Host::label_columns`).
class ColumnScanTable final : public TableOperator {
public:
    // `shape` must outlive the operator; `limit` is the plan's cut.
    ColumnScanTable(const columns::ColumnScanShape& shape, std::size_t limit) : scan_(shape, limit) {}
    std::optional<engine::Table> execute(Host& host) const override;
    engine::Operator describe() const override;

private:
    columns::ColumnScan scan_;
};

}  // namespace

std::optional<engine::Table> ColumnScanTable::execute(Host& host) const {
    std::unique_ptr<columns::ColumnSource> source = host.label_columns(scan_.shape().label);
    // A null source stops with a check instead of declining, because column_scan_root puts no
    // fallback route beside the scan.
    KELVRA_CHECK(source != nullptr, "a column scan planned on a host that reads no columns");
    return scan_.run(*source);
}

engine::Operator ColumnScanTable::describe() const {
    return node(engine::OpKind::ColumnScan, scan_.shape().describe());
}

std::unique_ptr<const TableOperator> column_scan_root(const plan::QueryPlan& plan) {
    if (!plan.column_scan) return nullptr;
    const syntax::Query& query = *plan.query;
    std::unique_ptr<const TableOperator> out = std::make_unique<const ColumnScanTable>(*plan.column_scan, plan.limit);
    // DISTINCT is added only over aggregated groups, and it sits below the sort, so the sort sees
    // the groups already made distinct.
    if (plan.aggregated && query.distinct) out = distinct(std::move(out));
    if (plan.ordered && (plan.column_key || plan.aggregated)) {
        out = projected_sort(std::move(out), *query.order_by, plan.limit, plan.settings.orderby_force);
    }
    // The cut stays even though the sort was given plan.limit, because the sort only promises that
    // the first limit rows are right and may return more.
    if (plan.limit != 0) out = cut_table(std::move(out), plan.limit);
    return out;
}

}  // namespace kelvra::runtime::exec
