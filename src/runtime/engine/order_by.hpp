// ORDER BY and the row limit: the choice between the bounded heap, the full
// unstable sort and the full stable sort; ordering binding rows by expression
// keys (`sort_rows`), projected rows by column keys (`sort_projected_rows`),
// and the routing of binding rows through a B-tree index order
// (`route_pre_sort`, `btree_bucket_output`).
//
// Key cells are computed once per row. The query's key comparison lets
// incomparable values tie and so is no strict weak ordering; every strategy
// here orders by `sort_keys_total_order`, refined by input position, which is
// a strict total order. Rows with equal keys therefore always keep their
// input order, and the strategies differ in cost only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "model/path_value.hpp"
#include "model/value.hpp"
#include "runtime/engine/expr_result.hpp"
#include "runtime/engine/projection.hpp"
#include "runtime/result_row.hpp"
#include "runtime/sort_keys.hpp"
#include "runtime/var_table.hpp"
#include "syntax/query.hpp"

namespace kelvra::store {
class LazyGraphStore;
}  // namespace kelvra::store

namespace kelvra::runtime::engine {

// The value of `KELVRA_ORDERBY_FORCE`, compared exactly.
enum class OrderByForce : std::uint8_t { None, TopK, Pdqsort, Driftsort };

// "topk", "pdqsort" or "driftsort" exactly; anything else, no value, or a
// value that is not valid UTF-8 is `None`.
OrderByForce parse_orderby_force(std::optional<std::string_view> value);
// `parse_orderby_force` of the environment variable, read now.
OrderByForce orderby_force_from_env();

enum class SortStrategy : std::uint8_t { BoundedHeap, Unstable, Stable };

// The strategy for `rows` rows under the row limit `limit` (0: none):
// the bounded heap when 0 < limit and 2 * limit < rows (with "topk" whenever
// 0 < limit < rows); "driftsort" always the stable sort; otherwise the
// unstable sort.
SortStrategy choose_sort_strategy(std::size_t rows, std::size_t limit, OrderByForce force);

// The first `k` (> 0) rows in sorted order of rows offered one at a time,
// each with its key cells and a payload (`T`, default-constructible and
// movable): a max-heap whose root is the kept row that sorts last, filled
// until it holds k rows. A later row replaces the root only when it sorts
// strictly before it, so among rows tied at the boundary the earliest stay.
template <class T>
class BoundedTopK {
public:
    BoundedTopK(std::span<const SortKeyOrder> orders, std::size_t k);

    // Where the key cells of the next offered row go.
    std::span<SortCell> cells() { return scratch_; }

    // Whether the row whose cells were written to `cells()` is kept (for
    // now); when it is, `keep` must then hand over its payload.
    bool admits() const;

    // Keeps the row whose cells were written to `cells()`, admitted by
    // `admits()`; rows are numbered in the order they are kept.
    void keep(T payload);

    // Offers a row: `fill(cells)` writes its key cells; the payload is made
    // by `make()` only when the row is kept.
    template <class Fill, class Make>
    void offer(Fill&& fill, Make&& make) {
        fill(cells());
        if (admits()) keep(make());
    }

    // The kept payloads in sorted order.
    std::vector<T> take() &&;

private:
    // Slot a sorts after slot b; positions make the order total.
    bool after(std::size_t a, std::size_t b) const;
    void swap_slots(std::size_t a, std::size_t b);
    // A child replaces its parent when it sorts after it; of two children the
    // later-sorting one, the left one on a tie.
    void sift_down(std::size_t at);

    std::vector<SortKeyOrder> orders_;
    std::size_t width_;
    std::size_t cap_;
    std::size_t held_ = 0;
    std::size_t next_row_ = 0;
    std::vector<SortCell> cells_;
    std::vector<std::size_t> pos_;
    std::vector<T> payloads_;
    std::vector<SortCell> scratch_;
};

// The payloads the heap is compiled for: row positions and projected rows.
extern template class BoundedTopK<std::size_t>;
extern template class BoundedTopK<std::vector<model::Value>>;

// The direction and null placement of every spec.
std::vector<SortKeyOrder> key_orders(std::span<const syntax::SortSpec> specs);

// What ordering binding rows needs of the expression evaluator, which
// implements it: `eval(expr, row)` evaluates against the binding row at
// position `row`. The sort is compiled once against it.
class SortKeyEvaluator {
public:
    virtual ExprResult eval(const syntax::Expr& expr, std::size_t row) = 0;

protected:
    ~SortKeyEvaluator() = default;
};

// Orders binding rows by expression keys; a key that is null or fails to
// evaluate is absent and sorts with the nulls. With the bounded heap only the
// first `limit` rows remain; a full sort keeps every row (the caller cuts).
// A key that refers to a RETURN item is an internal fault here.
void sort_rows(IntermediateResult& rows, std::span<const syntax::SortSpec> specs, std::size_t limit,
               OrderByForce force, SortKeyEvaluator& ev);

// The key cells of one projected row: a column (absent past the row's end or
// when null), a cast of a column (absent when the cast gives null or fails),
// a field path into a column (absent when some step is not a record holding
// the field). An expression key cannot be evaluated after projection and is
// absent.
void projected_key_cells(std::span<const model::Value> row, std::span<const syntax::SortSpec> specs,
                         std::span<SortCell> cells);

// Orders projected rows by their column keys, with the strategies of
// `sort_rows`.
void sort_projected_rows(Table& table, std::span<const syntax::SortSpec> specs, std::size_t limit,
                         OrderByForce force);

// The key cell of row `r` of a typed table column (a null cell absent);
// false for a value without one. A string's cell points into the column's
// dictionary or values.
bool table_column_key_cell(const TableColumn& c, std::size_t r, KeyCell& out);

// Orders a projected table by its last `orders.size()` columns, the sort
// keys projected beside the items (a null key absent), rows tied on every
// key in the table's order, as `sort_rows` orders the binding rows; then
// drops those columns and keeps the first `limit` rows (0: all). Typed
// columns stay typed.
Table sort_by_key_columns(Table table, std::span<const SortKeyOrder> orders, std::size_t limit);

// Reorders `rows` by the position in `ordered_ids` of the node `var` is bound
// to, rows of one node in input order, a node listed twice served once. Rows
// where `var` is not bound to a node come after the others, or before them
// with `nulls_first`. With 0 < limit <= rows, only the first `limit` rows
// remain. False, leaving `rows` as they were, when some row's node is missing
// from `ordered_ids`: the index order does not cover that row.
bool btree_bucket_output(IntermediateResult& rows, VarId var, std::span<const std::uint32_t> ordered_ids,
                         std::size_t limit, bool nulls_first);

// The labels through which the index route may order by `var`: the sorted,
// duplicate-free labels that the node patterns binding `var` require (the
// walk enters both sides of concatenations, unions and joins and the inner
// pattern of filters, repetitions and "?", not prefixed or named
// sub-patterns). Empty when an edge pattern anywhere binds `var`: an edge is
// never in a node index, so ordering by the index would leave its rows unsorted.
std::vector<std::string_view> index_route_labels(std::span<const syntax::MatchStatement> matches,
                                                 std::string_view var);

// What the index route reads of the store, as `model::GraphAccess` names
// these reads; the store's adapter implements it, and must outlive its use.
class OrderedNodeSource {
public:
    virtual ~OrderedNodeSource() = default;
    virtual std::optional<std::vector<std::uint32_t>> lookup_node_ordered(std::string_view label, std::string_view prop,
                                                                          bool ascending) const = 0;
    virtual std::optional<std::vector<std::uint32_t>> nodes_with_label(std::string_view label) const = 0;
};

// The index route's reads of the database's store, which must outlive it.
std::unique_ptr<const OrderedNodeSource> ordered_nodes_of(const store::LazyGraphStore& store);

// What the statement alone says of ordering binding rows through an index:
// unless an ORDER BY strategy is forced, a single key `var.attr` over a
// variable bound by node patterns alone, and the variable's labels whose
// B-tree index on attr may order the rows (in the order they are tried).
// Whether such an index exists and holds every node of its label is the
// store's to tell when the rows are ordered.
struct PreSortShape {
    std::string_view var;
    std::string_view attr;
    bool ascending = true;
    bool nulls_first = false;
    std::vector<std::string_view> labels;
};
std::optional<PreSortShape> pre_sort_shape(std::span<const syntax::SortSpec> specs,
                                           std::span<const syntax::MatchStatement> matches, OrderByForce force);

// The index through which binding rows may be ordered before projection:
// unless an ORDER BY strategy is forced, for a single key `v.attr` over a
// variable bound by node patterns alone, the first of v's labels with a
// B-tree index on attr and that index's node ids in key order.
std::optional<std::pair<std::string_view, std::vector<std::uint32_t>>> pre_sort_index(
    std::span<const syntax::SortSpec> specs, std::span<const syntax::MatchStatement> matches, OrderByForce force,
    const OrderedNodeSource& store);

// Orders binding rows before projection. Through the index of
// `pre_sort_index`, when that index holds every node of the label and covers
// every row, the rows are bucketed in index order with no comparison. Every
// other case is `sort_rows`.
void route_pre_sort(IntermediateResult& rows, std::span<const syntax::SortSpec> specs,
                    std::span<const syntax::MatchStatement> matches, std::size_t limit, OrderByForce force,
                    const OrderedNodeSource& store, const VarTable& vars, SortKeyEvaluator& ev);
// The same with the statement's part settled before (`shape`, null when
// no index may order the rows); true when an index ordered them.
bool route_pre_sort(IntermediateResult& rows, const PreSortShape* shape, std::span<const syntax::SortSpec> specs,
                    std::size_t limit, OrderByForce force, const OrderedNodeSource& store, const VarTable& vars,
                    SortKeyEvaluator& ev);

}  // namespace kelvra::runtime::engine
