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

#include <algorithm>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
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
#include "support/error.hpp"
#include "support/interrupt.hpp"
#include "syntax/query.hpp"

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

// The positions of the decorated rows (`orders.size()` cells per row, row
// after row) in sorted order, all of them.
std::vector<std::size_t> sort_decorated(std::span<const SortCell> cells, std::span<const SortKeyOrder> orders,
                                        bool stable);

// The first `k` (> 0) rows in sorted order of rows offered one at a time,
// each with its key cells and a payload (`T`, default-constructible and
// movable): a max-heap whose root is the kept row that sorts last, filled
// until it holds k rows. A later row replaces the root only when it sorts
// strictly before it, so among rows tied at the boundary the earliest stay.
template <class T>
class BoundedTopK {
public:
    BoundedTopK(std::span<const SortKeyOrder> orders, std::size_t k)
        : orders_(orders.begin(), orders.end()), width_(orders.size()), cap_(k), scratch_(orders.size()) {
        KELVRA_CHECK(k > 0 && !orders.empty(), "bounded heap needs a capacity and a key");
    }

    // Where the key cells of the next offered row go.
    std::span<SortCell> cells() { return scratch_; }

    // Whether the row whose cells were written to `cells()` is kept (for
    // now); when it is, `keep` must then hand over its payload.
    bool admits() const {
        return held_ < cap_ ||
               sort_keys_total_order(scratch_, std::span(cells_).subspan(0, width_), orders_) < 0;
    }

    // Keeps the row whose cells were written to `cells()`, admitted by
    // `admits()`; rows are numbered in the order they are kept.
    void keep(T payload) {
        const std::size_t row = next_row_++;
        if (held_ < cap_) {
            cells_.insert(cells_.end(), std::make_move_iterator(scratch_.begin()),
                          std::make_move_iterator(scratch_.end()));
            pos_.push_back(row);
            payloads_.push_back(std::move(payload));
            if (++held_ == cap_) {
                for (std::size_t i = cap_ / 2; i-- > 0;) sift_down(i);
            }
            return;
        }
        // A later row never ties with the root under the position refinement:
        // it sorts before the root only when its keys do.
        std::swap_ranges(scratch_.begin(), scratch_.end(), cells_.begin());
        pos_[0] = row;
        payloads_[0] = std::move(payload);
        sift_down(0);
    }

    // Offers a row: `fill(cells)` writes its key cells; the payload is made
    // by `make()` only when the row is kept.
    template <class Fill, class Make>
    void offer(Fill&& fill, Make&& make) {
        fill(cells());
        if (admits()) keep(make());
    }

    // The kept payloads in sorted order.
    std::vector<T> take() && {
        std::vector<std::size_t> slots(held_);
        for (std::size_t i = 0; i < held_; ++i) slots[i] = i;
        std::sort(slots.begin(), slots.end(), [&](std::size_t a, std::size_t b) { return after(b, a); });
        std::vector<T> out;
        out.reserve(held_);
        for (const std::size_t s : slots) out.push_back(std::move(payloads_[s]));
        return out;
    }

private:
    // Slot a sorts after slot b; positions make the order total.
    bool after(std::size_t a, std::size_t b) const {
        const std::weak_ordering ord = sort_keys_total_order(std::span(cells_).subspan(a * width_, width_),
                                                             std::span(cells_).subspan(b * width_, width_), orders_);
        return ord != 0 ? ord > 0 : pos_[a] > pos_[b];
    }
    void swap_slots(std::size_t a, std::size_t b) {
        std::swap_ranges(cells_.begin() + static_cast<std::ptrdiff_t>(a * width_),
                         cells_.begin() + static_cast<std::ptrdiff_t>((a + 1) * width_),
                         cells_.begin() + static_cast<std::ptrdiff_t>(b * width_));
        std::swap(pos_[a], pos_[b]);
        std::swap(payloads_[a], payloads_[b]);
    }
    // A child replaces its parent when it sorts after it; of two children the
    // later-sorting one, the left one on a tie.
    void sift_down(std::size_t at) {
        for (;;) {
            const std::size_t left = 2 * at + 1;
            if (left >= cap_) return;
            std::size_t child = left;
            if (left + 1 < cap_ && after(left + 1, left)) child = left + 1;
            if (!after(child, at)) return;
            swap_slots(child, at);
            at = child;
        }
    }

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

// The positions of the first `k` (> 0) of `rows` rows in sorted order. The
// rows are decorated one at a time by `fill(row, cells)`, which writes the
// row's `orders.size()` key cells, and only the k best are held
// (`BoundedTopK`).
template <class Fill>
    requires std::invocable<Fill&, std::size_t, std::span<SortCell>>
std::vector<std::size_t> select_topk_decorated(std::size_t rows, std::span<const SortKeyOrder> orders, std::size_t k,
                                               Fill&& fill) {
    BoundedTopK<std::size_t> heap(orders, std::min(k, std::max<std::size_t>(rows, 1)));
    for (std::size_t row = 0; row < rows; ++row) {
        support::poll_interrupt();
        heap.offer([&](std::span<SortCell> cells) { fill(row, cells); }, [row] { return row; });
    }
    return std::move(heap).take();
}

// The positions of `rows` rows in sorted order by the strategy chosen for
// `limit`: all of them after a full sort, at most `limit` after the heap.
// `fill(row, cells)` writes a row's key cells; it is called once per row.
template <class Fill>
    requires std::invocable<Fill&, std::size_t, std::span<SortCell>>
std::vector<std::size_t> order_positions(std::size_t rows, std::span<const SortKeyOrder> orders, std::size_t limit,
                                         OrderByForce force, Fill&& fill) {
    const SortStrategy strategy = choose_sort_strategy(rows, limit, force);
    if (strategy == SortStrategy::BoundedHeap) return select_topk_decorated(rows, orders, limit, fill);
    const std::size_t width = orders.size();
    std::vector<SortCell> cells(rows * width);
    for (std::size_t row = 0; row < rows; ++row) {
        support::poll_interrupt();
        fill(row, std::span(cells).subspan(row * width, width));
    }
    return sort_decorated(cells, orders, strategy == SortStrategy::Stable);
}

// `items` replaced by the items at `order`, in that order; the rest dropped.
template <class T>
void apply_order(std::vector<T>& items, std::span<const std::size_t> order) {
    std::vector<T> out;
    out.reserve(order.size());
    for (const std::size_t i : order) out.push_back(std::move(items[i]));
    items = std::move(out);
}
inline void apply_order(Table& table, std::span<const std::size_t> order) { table.reorder(order); }

// The direction and null placement of every spec.
std::vector<SortKeyOrder> key_orders(std::span<const syntax::SortSpec> specs);

// What ordering binding rows needs of the expression evaluator: `eval(expr,
// row)` evaluates against the binding row at position `row`.
template <class E>
concept SortKeyEvaluator = requires(E& ev, const syntax::Expr& expr, std::size_t row) {
    { ev.eval(expr, row) } -> std::same_as<ExprResult>;
};

// Orders binding rows by expression keys; a key that is null or fails to
// evaluate is absent and sorts with the nulls. With the bounded heap only the
// first `limit` rows remain; a full sort keeps every row (the caller cuts).
// A key that refers to a RETURN item is an internal fault here.
template <SortKeyEvaluator E>
void sort_rows(IntermediateResult& rows, std::span<const syntax::SortSpec> specs, std::size_t limit,
               OrderByForce force, E& ev) {
    if (rows.empty() || specs.empty()) return;
    std::vector<const syntax::Expr*> keys;
    keys.reserve(specs.size());
    for (const syntax::SortSpec& spec : specs) {
        const auto* expr = std::get_if<syntax::Expr>(&spec.key.node);
        KELVRA_CHECK(expr != nullptr, "a RETURN column key reached the binding-row sort");
        keys.push_back(expr);
    }
    const std::vector<SortKeyOrder> orders = key_orders(specs);
    const std::vector<std::size_t> order =
        order_positions(rows.size(), orders, limit, force, [&](std::size_t row, std::span<SortCell> cells) {
            for (std::size_t i = 0; i < keys.size(); ++i) {
                ExprResult r = ev.eval(*keys[i], row);
                if (r && !r->is_null()) {
                    cells[i] = std::move(*r);
                } else {
                    cells[i].reset();
                }
            }
        });
    apply_order(rows, order);
}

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

// What the index route reads of the store: any `model::GraphAccess` store.
template <class G>
concept OrderedNodeSource = requires(const G& g, std::string_view label, std::string_view prop, bool ascending) {
    { g.lookup_node_ordered(label, prop, ascending) } -> std::same_as<std::optional<std::vector<std::uint32_t>>>;
    { g.nodes_with_label(label) } -> std::same_as<std::optional<std::vector<std::uint32_t>>>;
};

// The index through which binding rows may be ordered before projection:
// unless an ORDER BY strategy is forced, for a single key `v.attr` over a
// variable bound by node patterns alone, the first of v's labels with a
// B-tree index on attr and that index's node ids in key order.
template <OrderedNodeSource G>
std::optional<std::pair<std::string_view, std::vector<std::uint32_t>>> pre_sort_index(
    std::span<const syntax::SortSpec> specs, std::span<const syntax::MatchStatement> matches, OrderByForce force,
    const G& store) {
    if (force != OrderByForce::None || specs.size() != 1) return std::nullopt;
    const syntax::SortSpec& spec = specs.front();
    const auto* expr = std::get_if<syntax::Expr>(&spec.key.node);
    const auto* lookup = expr != nullptr ? expr->get_if<syntax::Expr::AttrLookup>() : nullptr;
    if (lookup == nullptr) return std::nullopt;
    const bool ascending = spec.dir != syntax::SortDir::Desc;
    for (const std::string_view label : index_route_labels(matches, lookup->var)) {
        std::optional<std::vector<std::uint32_t>> ordered = store.lookup_node_ordered(label, lookup->attr, ascending);
        if (ordered) return std::pair{label, std::move(*ordered)};
    }
    return std::nullopt;
}

// Orders binding rows before projection. Through the index of
// `pre_sort_index`, when that index holds every node of the label and covers
// every row, the rows are bucketed in index order with no comparison. Every
// other case is `sort_rows`.
template <OrderedNodeSource G, SortKeyEvaluator E>
void route_pre_sort(IntermediateResult& rows, std::span<const syntax::SortSpec> specs,
                    std::span<const syntax::MatchStatement> matches, std::size_t limit, OrderByForce force,
                    const G& store, const VarTable& vars, E& ev) {
    if (const auto index = pre_sort_index(specs, matches, force, store)) {
        const syntax::SortSpec& spec = specs.front();
        const auto& lookup = std::get<syntax::Expr>(spec.key.node).as<syntax::Expr::AttrLookup>();
        const std::optional<std::vector<std::uint32_t>> all = store.nodes_with_label(index->first);
        const std::optional<VarId> var = vars.find(lookup.var);
        const bool nulls_first = spec.nulls == syntax::NullsOrder::First;
        if (all && all->size() == index->second.size() && var &&
            btree_bucket_output(rows, *var, index->second, limit, nulls_first)) {
            return;
        }
    }
    sort_rows(rows, specs, limit, force, ev);
}

}  // namespace kelvra::runtime::engine
