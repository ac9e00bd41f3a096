// The column scan (`ColumnScan`): `MATCH (p:L) [WHERE cond] RETURN ...` answered
// over the label's property columns (`ColumnSource`) instead of binding rows;
// the node filters (`NodeFilter`) and adjacency steps read beside them; and
// batch vectors kept as the typed columns of a table (`TableColumns`).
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
#include "runtime/columns/label_nodes.hpp"
#include "runtime/engine/table.hpp"
#include "syntax/query.hpp"

namespace kelvra::runtime::columns {
// What a column scan needs of a statement; points into the query, which must
// outlive it.
struct ColumnScanShape {
    const syntax::Query* query = nullptr;
    std::string_view var, label;
    const std::vector<syntax::ValuePred>* preds = nullptr;  // the node pattern's pushed-down predicates
    std::vector<const syntax::Expr*> conds;                  // the WHERE conditions, innermost first
    bool aggregated = false;
    // Not aggregated, ordered by expressions over the bindings: the scan
    // orders its rows; aggregated under a cut and ordered by RETURN items
    // alone: the scan keeps only the groups that come first.
    bool sorts_rows = false, cuts_groups = false;

    // The print detail (the node pattern, filters and RETURN); the head alone.
    std::string describe() const;
    std::string describe_head() const;
};

// Whether the store's equality index answers a lookup (empty: every one).
using EqualityIndexed = std::function<bool(std::string_view label, std::string_view prop, const model::Value& value)>;
// The shape of `query` when a column scan can answer it (`aggregated` and
// `limit` are the plan's); absent otherwise.
std::optional<ColumnScanShape> column_scan_shape(const syntax::Query& query, bool aggregated, std::size_t limit,
                                                 const EqualityIndexed& indexed = {});
// The node pattern `(var:L)` as the filters of a column scan; absent for any
// other pattern, and where an index answers an equality.
std::optional<ColumnScanShape> node_filter_shape(const syntax::PathPattern& pattern, const EqualityIndexed& indexed = {});

// One edge step read node by node from a store's adjacency (`NodeSteps`):
// the matches of `(v)-[e]->(f)` or `(v)<-[e]-(f)` from one node, in the
// order the matcher's step from that node visits them.
struct StepMatch {
    std::uint32_t edge = 0, far = 0;
};
class NodeSteps {
public:
    virtual ~NodeSteps() = default;
    // The matches from `node` appended to `out`; a null descriptor accepts every edge (far node).
    virtual void matches(std::uint32_t node, bool outgoing, const syntax::Descriptor* edge,
                         const syntax::Descriptor* far, std::vector<StepMatch>& out) = 0;
    // The number of the store's edges: what a run over every edge reads.
    virtual std::size_t edge_count() = 0;
};

// Where a run reads the label's rows: their number and a column per property.
class ColumnSource {
public:
    virtual ~ColumnSource() = default;
    virtual std::size_t rows() = 0;  // the length of the label's node list
    // The property's column over the label's node list, of length rows().
    virtual std::shared_ptr<const PropertyColumn> column(std::string_view attr) = 0;
    // The node of each row, the node list, the store's adjacency: absent or
    // null when the source does not say.
    virtual std::optional<std::span<const std::uint32_t>> node_ids() { return std::nullopt; }
    virtual std::shared_ptr<const LabelNodes> label_nodes() { return nullptr; }
    virtual std::unique_ptr<NodeSteps> steps() { return nullptr; }
    // The statistics of the property's column (made from `column(attr)`
    // unless the source keeps them).
    virtual std::shared_ptr<const ColumnStats> stats(std::string_view attr);
};

class ColumnScan {
public:
    // Compiles the shape's expressions; `limit` is the plan's cut (0: none).
    ColumnScan(const ColumnScanShape& shape, std::size_t limit);
    ~ColumnScan();
    // The table before the operators above the scan: the groups, or the
    // projected rows (ordered and cut when the scan orders them).
    engine::Table run(ColumnSource& source) const;
    const ColumnScanShape& shape() const noexcept;

private:
    struct Impl;
    std::unique_ptr<const Impl> impl_;
};

// The rows of one label that pass a node pattern's filters (`NodeFilter`),
// compiled once and run over the label's property columns a batch at a time.
class NodeFilter {
public:
    // `shape` comes from `node_filter_shape`; its pointers must outlive the filter.
    explicit NodeFilter(const ColumnScanShape& shape);
    // The positions in the label's node list of the nodes that pass, in order.
    std::vector<std::uint32_t> rows(ColumnSource& source) const;

private:
    Program program_;
    std::vector<std::size_t> filters_;
};

// The rows of batch vectors as the columns of a table, strings as ids into the
// dictionary of the property column they were read from (which the table then
// shares); a failed row is null.
class TableColumns {
public:
    // `width` columns; `sources` (and `add_source`): the property columns the
    // vectors may read their strings from.
    TableColumns(std::size_t width, std::vector<std::shared_ptr<const PropertyColumn>> sources);
    ~TableColumns();
    TableColumns(TableColumns&&) noexcept;
    void add_source(std::shared_ptr<const PropertyColumn> source);
    // Appends rows sel[0..m) of `v` (rows 0..m when `sel` is null) to column `c`.
    void append(std::size_t c, const Vec& v, const std::uint32_t* sel, std::size_t m);
    // The rows appended to each column so far (every column holds as many);
    // `add_rows` marks `m` more appended to every column.
    std::size_t rows() const noexcept;
    void add_rows(std::size_t m) noexcept;
    // The table of the columns; the builder is left empty.
    engine::Table take();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
}  // namespace kelvra::runtime::columns
