// ORDER BY and the row limit over binding rows, projected rows and an index
// order. Rows that tie keep input order.
#pragma once

#include "runtime/engine/expr_result.hpp"
#include "runtime/engine/table.hpp"
#include "runtime/result_row.hpp"
#include "runtime/sort_keys.hpp"
#include "syntax/query.hpp"

namespace kelvra::store {
class LazyGraphStore;
}  // namespace kelvra::store

namespace kelvra::runtime::engine {
// The value of `KELVRA_ORDERBY_FORCE`, compared exactly.
enum class OrderByForce : std::uint8_t { None, TopK, Pdqsort, Driftsort };
OrderByForce parse_orderby_force(std::optional<std::string_view> value);
OrderByForce orderby_force_from_env();
enum class SortStrategy : std::uint8_t { BoundedHeap, Unstable, Stable };
SortStrategy choose_sort_strategy(std::size_t rows, std::size_t limit, OrderByForce force);

// The first `k` (> 0) rows in sorted order of rows offered with key cells and a payload.
template <class T>
class BoundedTopK {
public:
    BoundedTopK(std::span<const SortKeyOrder> orders, std::size_t k);
    std::span<SortCell> cells() { return scratch_; }  // where the next row's keys go
    bool admits() const;  // if so, `keep` must take the row's payload
    void keep(T payload);
    // `fill(cells)` writes a row's keys; `make()` makes its payload only when it is kept.
    template <class Fill, class Make>
    void offer(Fill&& fill, Make&& make) {
        fill(cells());
        if (admits()) keep(make());
    }
    std::vector<T> take() &&;  // the kept payloads in sorted order
private:
    bool after(std::size_t a, std::size_t b) const;
    void swap_slots(std::size_t a, std::size_t b);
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
extern template class BoundedTopK<std::size_t>;
extern template class BoundedTopK<std::vector<model::Value>>;
std::vector<SortKeyOrder> key_orders(std::span<const syntax::SortSpec> specs);

// Evaluates a sort key against the binding row at position `row`.
class SortKeyEvaluator {
public:
    virtual ExprResult eval(const syntax::Expr& expr, std::size_t row) = 0;
protected:
    ~SortKeyEvaluator() = default;
};
// Null or failing keys sort with the nulls; a full sort keeps every row (the caller cuts).
void sort_rows(IntermediateResult& rows, std::span<const syntax::SortSpec> specs, std::size_t limit,
               OrderByForce force, SortKeyEvaluator& ev);
void projected_key_cells(std::span<const model::Value> row, std::span<const syntax::SortSpec> specs,
                         std::span<SortCell> cells);
void sort_projected_rows(Table& table, std::span<const syntax::SortSpec> specs, std::size_t limit,
                         OrderByForce force);
// False for a value without a key cell; a null cell is absent.
bool table_column_key_cell(const TableColumn& c, std::size_t r, KeyCell& out);
// Orders by the last `orders.size()` columns, drops them, keeps `limit` rows (0: all).
Table sort_by_key_columns(Table table, std::span<const SortKeyOrder> orders, std::size_t limit);

// Reorders `rows` by `var`'s node's place in `ordered_ids`; false, unchanged, when one is missing.
bool btree_bucket_output(IntermediateResult& rows, VarId var, std::span<const std::uint32_t> ordered_ids,
                         std::size_t limit, bool nulls_first);
std::vector<std::string_view> index_route_labels(std::span<const syntax::MatchStatement> matches,
                                                 std::string_view var);
class OrderedNodeSource {
public:
    virtual ~OrderedNodeSource() = default;
    virtual std::optional<std::vector<std::uint32_t>> lookup_node_ordered(std::string_view label, std::string_view prop,
                                                                          bool ascending) const = 0;
    virtual std::optional<std::vector<std::uint32_t>> nodes_with_label(std::string_view label) const = 0;
};
std::unique_ptr<const OrderedNodeSource> ordered_nodes_of(const store::LazyGraphStore& store);

// A single key `var.attr` and the labels whose index may order by it, in the order tried.
struct PreSortShape {
    std::string_view var;
    std::string_view attr;
    bool ascending = true;
    bool nulls_first = false;
    std::vector<std::string_view> labels;
};
std::optional<PreSortShape> pre_sort_shape(std::span<const syntax::SortSpec> specs,
                                           std::span<const syntax::MatchStatement> matches, OrderByForce force);
// The first label with a B-tree index on the key, and its node ids in key order.
std::optional<std::pair<std::string_view, std::vector<std::uint32_t>>> pre_sort_index(
    std::span<const syntax::SortSpec> specs, std::span<const syntax::MatchStatement> matches, OrderByForce force,
    const OrderedNodeSource& store);
// Orders binding rows by an index that covers them, else `sort_rows`; true when an index did.
void route_pre_sort(IntermediateResult& rows, std::span<const syntax::SortSpec> specs,
                    std::span<const syntax::MatchStatement> matches, std::size_t limit, OrderByForce force,
                    const OrderedNodeSource& store, const VarTable& vars, SortKeyEvaluator& ev);
bool route_pre_sort(IntermediateResult& rows, const PreSortShape* shape, std::span<const syntax::SortSpec> specs,
                    std::size_t limit, OrderByForce force, const OrderedNodeSource& store, const VarTable& vars,
                    SortKeyEvaluator& ev);
}  // namespace kelvra::runtime::engine
