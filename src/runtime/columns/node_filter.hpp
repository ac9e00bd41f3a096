// The rows of one label that pass a node pattern's filters (`NodeFilter`):
// its pushed-down comparisons and WHERE conditions (`node_filter_shape`)
// compiled once into a column program and run over the label's property
// columns a batch at a time; the rows kept in the order of the label's node
// list, which is the order the matcher's scan gives them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/columns/column_kernels.hpp"
#include "runtime/columns/column_scan.hpp"

namespace kelvra::runtime::columns {

class NodeFilter {
public:
    // `shape` comes from `node_filter_shape`; its pointers must outlive the filter.
    explicit NodeFilter(const ColumnScanShape& shape);

    // The positions in the label's node list of the nodes that pass.
    std::vector<std::uint32_t> rows(ColumnSource& source) const;

private:
    Program program_;
    std::vector<std::size_t> filters_;
};

}  // namespace kelvra::runtime::columns
