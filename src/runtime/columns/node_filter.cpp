#include "runtime/columns/column_scan.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "support/error.hpp"

// The rows of one label that pass a node pattern's filters (`NodeFilter`):
// its pushed-down comparisons and WHERE conditions (`node_filter_shape`)
// compiled once into a column program and run over the label's property
// columns a batch at a time; the rows kept in the order of the label's node
// list, which is the order the matcher's scan gives them.

namespace kelvra::runtime::columns {

NodeFilter::NodeFilter(const ColumnScanShape& shape) : program_(std::string(shape.var)) {
    if (shape.preds != nullptr) {
        for (const syntax::ValuePred& pred : *shape.preds) filters_.push_back(program_.add_pred(pred));
    }
    for (const syntax::Expr* cond : shape.conds) filters_.push_back(program_.add(*cond));
}

std::vector<std::uint32_t> NodeFilter::rows(ColumnSource& source) const {
    const std::size_t n = source.rows();
    std::vector<std::uint32_t> out;
    if (filters_.empty()) {
        out.resize(n);
        for (std::size_t r = 0; r < n; ++r) out[r] = static_cast<std::uint32_t>(r);
        return out;
    }
    std::vector<std::shared_ptr<const PropertyColumn>> columns;
    for (const std::string& attr : program_.attrs()) {
        std::shared_ptr<const PropertyColumn> column = source.column(attr);
        KELVRA_CHECK(column != nullptr && column->size() == n, "a property column of another length than its label");
        columns.push_back(std::move(column));
    }
    BatchRun run(program_, std::move(columns));
    std::vector<std::uint32_t> sel(kBatch);
    for (std::size_t begin = 0; begin < n; begin += kBatch) {
        const std::size_t len = std::min(kBatch, n - begin);
        run.run(begin, len);
        std::size_t m = len;
        bool first = true;
        for (const std::size_t f : filters_) {
            const Vec& v = run.vec(f);
            std::size_t kept = 0;
            if (v.lane == Lane::Bool && !v.constant) {
                // A row is kept when it holds true: no call per row, no branch.
                const std::uint8_t* __restrict state = v.state;
                const std::uint8_t* __restrict b = v.b;
                std::uint32_t* __restrict s = sel.data();
                for (std::size_t i = 0; i < m; ++i) {
                    const std::uint32_t r = first ? static_cast<std::uint32_t>(i) : s[i];
                    s[kept] = r;
                    kept += static_cast<std::size_t>((state[r] == kValue) & (b[r] != 0));
                }
            } else {
                for (std::size_t i = 0; i < m; ++i) {
                    const std::uint32_t r = first ? static_cast<std::uint32_t>(i) : sel[i];
                    sel[kept] = r;
                    kept += static_cast<std::size_t>(v.is_true(r));
                }
            }
            m = kept;
            first = false;
        }
        for (std::size_t i = 0; i < m; ++i) out.push_back(static_cast<std::uint32_t>(begin + sel[i]));
    }
    return out;
}

}  // namespace kelvra::runtime::columns
