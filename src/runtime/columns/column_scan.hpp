// The column scan (`ColumnScan`): a statement `MATCH (p:L) [WHERE cond]
// RETURN ...` over one node pattern with one label, whose every expression
// reads only properties of p, constants and the operators a column program
// compiles (column_kernels.hpp), answered over the label's property columns
// instead of binding rows.
//
// The shape is recognised when the statement is planned
// (`column_scan_shape`); its expressions are compiled once when the
// executor is built (`ColumnScan`). A run takes the label's rows in the
// order of its node list, which is the order the matcher's scan gives them,
// a batch at a time: the pushed-down property predicates and the WHERE
// conditions, run one after another until a batch has no row left, make a
// selection vector, the other expressions run only for batches with a
// selected row, and the selected rows go to
//   - typed accumulators of COUNT(*), COUNT, SUM, AVG, MIN and MAX, and
//     COLLECT_LIST's lists (COUNT, SUM, AVG and COLLECT_LIST of DISTINCT
//     values through a distinct set), per group
//     of the keys (GROUP BY, else the plain items: up to four keys of
//     integers or strings packed into a table, packed_groups.hpp, others
//     through a hash), groups in order of their first row; without
//     filters or keys, COUNT(*) and COUNT, MIN
//     and MAX of a property are taken from the column's statistics
//     (column_stats.hpp) without reading rows; or
//   - the projection, DISTINCT keeping first occurrences (of up to four
//     columns of integers or strings by their packed groups), ORDER BY by keys
//     of the binding rows through a bounded heap under a cut (else a full
//     sort), ties in row order; the rows stop at the cut when nothing orders
//     them. Under a cut the keys are read as typed cells (sort_keys.hpp) and
//     a pass over a batch's first key drops the rows that sort after the
//     heap's root; a key of values without a typed order takes the heap of
//     value cells.
// DISTINCT over groups, ORDER BY over projected columns and the cut above
// stay with the operators the executor puts above the scan; ordered by
// RETURN items under a cut without DISTINCT, the groups are first cut to
// those that come first in that order (typed cells of the groups' values,
// ties in group order), which the sort above finds in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/columns/column_kernels.hpp"
#include "runtime/columns/column_stats.hpp"
#include "runtime/columns/label_nodes.hpp"
#include "runtime/columns/node_steps.hpp"
#include "runtime/columns/property_column.hpp"
#include "model/value.hpp"
#include "runtime/engine/table.hpp"
#include "syntax/descriptor.hpp"
#include "syntax/expr.hpp"
#include "syntax/query.hpp"

namespace kelvra::runtime::columns {

// What a column scan needs of a statement, found when it is planned; the
// pointers point into the query, which must outlive the shape.
struct ColumnScanShape {
    const syntax::Query* query = nullptr;
    std::string_view var;
    std::string_view label;
    // The pushed-down property predicates of the node pattern.
    const std::vector<syntax::ValuePred>* preds = nullptr;
    // The WHERE conditions, innermost first.
    std::vector<const syntax::Expr*> conds;
    bool aggregated = false;
    // Not aggregated, ordered by expressions over the bindings: the scan
    // orders its rows itself.
    bool sorts_rows = false;
    // Aggregated under a cut and ordered by RETURN items alone (no DISTINCT):
    // the scan keeps only the groups that come first in that order.
    bool cuts_groups = false;

    // The print detail: the node pattern, the filters and the RETURN.
    std::string describe() const;
    // The node pattern and its filters alone.
    std::string describe_head() const;
};

// The shape of `query` when a column scan can answer it (`aggregated`: the
// plan's finding that the RETURN aggregates; `limit`: the plan's cut, 0 for
// none); absent otherwise, and for rows that nothing orders, groups or
// deduplicates under a cut, which the matcher stops reading at the cut.
//
// `indexed(label, prop, value)` says whether an equality index answers the
// lookup of `value`; an equality the index answers is left to the matcher,
// which reads only the hits, in the index's order. Empty: every equality is
// taken as answered.
using EqualityIndexed = std::function<bool(std::string_view label, std::string_view prop, const model::Value& value)>;
std::optional<ColumnScanShape> column_scan_shape(const syntax::Query& query, bool aggregated, std::size_t limit,
                                                 const EqualityIndexed& indexed = {});

// The node pattern `pattern` as the filters of a column scan: `(var:L)` with
// pushed-down comparisons under WHERE conditions that column programs
// compile (`var`, `label`, `preds` and `conds` set, the rest left empty);
// absent for any other pattern, and where an index answers an equality (the
// matcher then reads the hits in the index's order, not the label's).
std::optional<ColumnScanShape> node_filter_shape(const syntax::PathPattern& pattern, const EqualityIndexed& indexed = {});

// Where a run reads the label's rows: their number and a column per property.
class ColumnSource {
public:
    virtual ~ColumnSource() = default;
    // The length of the label's node list.
    virtual std::size_t rows() = 0;
    // The property's column over the label's node list, of length rows().
    virtual std::shared_ptr<const PropertyColumn> column(std::string_view attr) = 0;
    // The node of each row, in row order; absent when the source does not
    // say.
    virtual std::optional<std::span<const std::uint32_t>> node_ids() { return std::nullopt; }
    // The node list with each node's position; null when the source does
    // not say.
    virtual std::shared_ptr<const LabelNodes> label_nodes() { return nullptr; }
    // The statistics of the property's column; made from `column(attr)`
    // unless the source keeps them.
    virtual std::shared_ptr<const ColumnStats> stats(std::string_view attr);
    // The store's adjacency read node by node; null when the source does
    // not read it.
    virtual std::unique_ptr<NodeSteps> steps() { return nullptr; }
};

class ColumnScan {
public:
    // Compiles the shape's expressions; `limit` is the plan's cut (0: none).
    ColumnScan(const ColumnScanShape& shape, std::size_t limit);
    ~ColumnScan();

    // The table of the statement before the operators above the scan: the
    // groups when aggregated, else the projected rows (ordered and cut when
    // the scan orders them, cut when nothing orders them).
    engine::Table run(ColumnSource& source) const;

    const ColumnScanShape& shape() const noexcept;

private:
    // The compiled statement and the routines that run it (column_scan.cpp).
    struct Impl;
    std::unique_ptr<const Impl> impl_;
};

}  // namespace kelvra::runtime::columns
