// The column scan as the executor runs it: the
// statement's table from the label's property columns, which the host keeps
// or reads (`Host::label_columns`), with the operators a column scan leaves
// above it (`column_scan_root`).
#pragma once

#include <cstddef>
#include <memory>

#include "runtime/exec/operator.hpp"

namespace kelvra::runtime::exec {

// The statement's tree when its plan chose the column scan: the scan, then
// DISTINCT over groups, the order of projected or aggregated rows and the
// cut. Null when the plan did not choose it.
std::unique_ptr<const TableOperator> column_scan_root(const plan::QueryPlan& plan);

}  // namespace kelvra::runtime::exec
