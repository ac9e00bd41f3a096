// Strategy choice, the bounded heap, full sorts, the order of binding rows
// and of projected rows, index-order bucketing and the index route.
//
// Key cells are computed once per row. The query's key comparison lets
// incomparable values tie and so is no strict weak ordering; every strategy
// here orders by `sort_keys_total_order`, refined by input position, which is
// a strict total order. Rows with equal keys therefore always keep their
// input order, and the strategies differ in cost only.
#include "runtime/engine/order_by.hpp"

#include <algorithm>
#include <compare>
#include <concepts>
#include <iterator>
#include <numeric>
#include <utility>
#include <string>
#include <type_traits>

#include "runtime/engine/builtins.hpp"
#include "store/lazy_graph_store.hpp"
#include "support/env.hpp"
#include "support/error.hpp"
#include "support/hash_map.hpp"
#include "support/interrupt.hpp"
#include "support/unicode.hpp"

namespace kelvra::runtime::engine {

namespace {

// Writes the key cells of the row at a position: `fill(row, cells)` of a
// callable held by reference, so that one sort serves every key source.
class RowCellsFill {
public:
    template <class F>
        requires std::invocable<F&, std::size_t, std::span<SortCell>> &&
                 (!std::same_as<std::remove_cv_t<F>, RowCellsFill>)
    explicit RowCellsFill(F& fill) noexcept
        : fill_(const_cast<void*>(static_cast<const void*>(&fill))),
          call_([](void* f, std::size_t row, std::span<SortCell> cells) { (*static_cast<F*>(f))(row, cells); }) {}
    void operator()(std::size_t row, std::span<SortCell> cells) const { call_(fill_, row, cells); }

private:
    void* fill_;
    void (*call_)(void*, std::size_t, std::span<SortCell>);
};

}  // namespace

// "topk", "pdqsort" or "driftsort" exactly; anything else, no value, or a
// value that is not valid UTF-8, is `None`;
// `orderby_force_from_env` reads the variable now.
OrderByForce parse_orderby_force(std::optional<std::string_view> value) {
    if (!value || !support::is_valid_utf8(*value)) return OrderByForce::None;
    if (*value == "topk") return OrderByForce::TopK;
    if (*value == "pdqsort") return OrderByForce::Pdqsort;
    if (*value == "driftsort") return OrderByForce::Driftsort;
    return OrderByForce::None;
}

OrderByForce orderby_force_from_env() { return parse_orderby_force(support::env_text("KELVRA_ORDERBY_FORCE")); }

// The bounded heap when 0 < limit and 2 * limit < rows (with "topk" whenever
// 0 < limit < rows); "driftsort" always the stable sort; otherwise the
// unstable sort.
SortStrategy choose_sort_strategy(std::size_t rows, std::size_t limit, OrderByForce force) {
    switch (force) {
        case OrderByForce::Driftsort: return SortStrategy::Stable;
        case OrderByForce::Pdqsort: return SortStrategy::Unstable;
        case OrderByForce::TopK: return limit > 0 && limit < rows ? SortStrategy::BoundedHeap : SortStrategy::Unstable;
        case OrderByForce::None: break;
    }
    // 2k < n without overflow: k < n - k.
    return limit > 0 && limit < rows && limit < rows - limit ? SortStrategy::BoundedHeap : SortStrategy::Unstable;
}

namespace {

// The positions of the decorated rows (`orders.size()` cells per row, row
// after row) in sorted order, all of them.
std::vector<std::size_t> sort_decorated(std::span<const SortCell> cells, std::span<const SortKeyOrder> orders,
                                        bool stable) {
    const std::size_t width = orders.size();
    KELVRA_CHECK(width > 0 && cells.size() % width == 0, "sort key cells are not whole rows");
    // The unstable sort refines ties by position, so both give one order.
    if (!stable) return sorted_row_order(cells, orders);
    std::vector<std::size_t> order(cells.size() / width);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        support::poll_interrupt();
        return sort_keys_total_order(cells.subspan(a * width, width), cells.subspan(b * width, width), orders) < 0;
    });
    return order;
}

}  // namespace

// The heap is a max-heap whose root is the kept row that sorts last, filled
// until it holds k rows. A later row replaces the root only when it sorts
// strictly before it, so among rows tied at the boundary the earliest stay.
// `admits` says whether the row whose cells were written to `cells()` is kept
// (for now). Rows are numbered in the order they are kept; the
// payload (`T`, default-constructible and movable) is handed over by `keep`
// only for an admitted row. The payloads compiled are row positions and
// projected rows.
template <class T>
BoundedTopK<T>::BoundedTopK(std::span<const SortKeyOrder> orders, std::size_t k)
    : orders_(orders.begin(), orders.end()), width_(orders.size()), cap_(k), scratch_(orders.size()) {
    KELVRA_CHECK(k > 0 && !orders.empty(), "bounded heap needs a capacity and a key");
}

template <class T>
bool BoundedTopK<T>::admits() const {
    return held_ < cap_ || sort_keys_total_order(scratch_, std::span(cells_).subspan(0, width_), orders_) < 0;
}

template <class T>
void BoundedTopK<T>::keep(T payload) {
    const std::size_t row = next_row_++;
    if (held_ < cap_) {
        cells_.insert(cells_.end(), std::make_move_iterator(scratch_.begin()), std::make_move_iterator(scratch_.end()));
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

template <class T>
std::vector<T> BoundedTopK<T>::take() && {
    std::vector<std::size_t> slots(held_);
    for (std::size_t i = 0; i < held_; ++i) slots[i] = i;
    std::sort(slots.begin(), slots.end(), [&](std::size_t a, std::size_t b) { return after(b, a); });
    std::vector<T> out;
    out.reserve(held_);
    for (const std::size_t s : slots) out.push_back(std::move(payloads_[s]));
    return out;
}

// Slot a sorts after slot b; positions make the order total.
template <class T>
bool BoundedTopK<T>::after(std::size_t a, std::size_t b) const {
    const std::weak_ordering ord = sort_keys_total_order(std::span(cells_).subspan(a * width_, width_),
                                                         std::span(cells_).subspan(b * width_, width_), orders_);
    return ord != 0 ? ord > 0 : pos_[a] > pos_[b];
}

template <class T>
void BoundedTopK<T>::swap_slots(std::size_t a, std::size_t b) {
    std::swap_ranges(cells_.begin() + static_cast<std::ptrdiff_t>(a * width_),
                     cells_.begin() + static_cast<std::ptrdiff_t>((a + 1) * width_),
                     cells_.begin() + static_cast<std::ptrdiff_t>(b * width_));
    std::swap(pos_[a], pos_[b]);
    std::swap(payloads_[a], payloads_[b]);
}

// A child replaces its parent when it sorts after it; of two children the
// later-sorting one, the left one on a tie.
template <class T>
void BoundedTopK<T>::sift_down(std::size_t at) {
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

template class BoundedTopK<std::size_t>;
template class BoundedTopK<std::vector<model::Value>>;

namespace {

// The positions of the first `k` (> 0) of `rows` rows in sorted order. The
// rows are decorated one at a time by `fill(row, cells)`, which writes the
// row's `orders.size()` key cells, and only the k best are held
// (`BoundedTopK`).
std::vector<std::size_t> select_topk_decorated(std::size_t rows, std::span<const SortKeyOrder> orders, std::size_t k,
                                               RowCellsFill fill) {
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
std::vector<std::size_t> order_positions(std::size_t rows, std::span<const SortKeyOrder> orders, std::size_t limit,
                                         OrderByForce force, RowCellsFill fill) {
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

}  // namespace

// The direction and null placement of every spec.
std::vector<SortKeyOrder> key_orders(std::span<const syntax::SortSpec> specs) {
    std::vector<SortKeyOrder> orders;
    orders.reserve(specs.size());
    for (const syntax::SortSpec& spec : specs) orders.push_back(sort_key_order(spec));
    return orders;
}

namespace {

template <class T>
void apply_order(std::vector<T>& items, std::span<const std::size_t> order) {
    std::vector<T> out;
    out.reserve(order.size());
    for (const std::size_t i : order) out.push_back(std::move(items[i]));
    items = std::move(out);
}
void apply_order(Table& table, std::span<const std::size_t> order) { table.reorder(order); }

// The value a present cell holds: absent for a missing or null value.
SortCell present(const model::Value* value) {
    if (value == nullptr || value->is_null()) return std::nullopt;
    return *value;
}

SortCell field_path_cell(const model::Value* value, std::span<const std::string> path) {
    for (const std::string& name : path) {
        const model::Record* record = value != nullptr ? value->get_if<model::Record>() : nullptr;
        if (record == nullptr || record->empty()) return std::nullopt;
        value = record->find(name);
    }
    return present(value);
}

}  // namespace

// A column key is absent past the row's end or when null; a cast of a column
// is absent when the cast gives null or fails; a field path into a column is
// absent when some step is not a record holding the field. An expression key
// cannot be evaluated after projection and is absent.
void projected_key_cells(std::span<const model::Value> row, std::span<const syntax::SortSpec> specs,
                         std::span<SortCell> cells) {
    const auto cell_at = [&](std::size_t col) { return col < row.size() ? &row[col] : nullptr; };
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const auto& node = specs[i].key.node;
        if (const auto* column = std::get_if<syntax::SortKey::Column>(&node)) {
            cells[i] = present(cell_at(column->col));
        } else if (const auto* cast = std::get_if<syntax::SortKey::ColumnCast>(&node)) {
            const model::Value* value = cell_at(cast->col);
            ExprResult r = value != nullptr && !value->is_null() ? cast_value_to_type(*value, cast->ty) : ExprResult();
            cells[i] = r ? present(&*r) : std::nullopt;
        } else if (const auto* field = std::get_if<syntax::SortKey::ColumnField>(&node)) {
            cells[i] = field_path_cell(cell_at(field->col), field->path);
        } else {
            cells[i].reset();
        }
    }
}

namespace {

// Rows `order` of `c`, in that order.
TableColumn permuted(const TableColumn& c, std::span<const std::size_t> order) {
    TableColumn out;
    out.kind = c.kind;
    out.dict = c.dict;
    const auto take = [&](auto& to, const auto& from) {
        if (from.empty()) return;
        to.resize(order.size());
        for (std::size_t i = 0; i < order.size(); ++i) to[i] = from[order[i]];
    };
    take(out.nulls, c.nulls);
    take(out.ints, c.ints);
    take(out.floats, c.floats);
    take(out.bools, c.bools);
    take(out.ids, c.ids);
    take(out.values, c.values);
    return out;
}

}  // namespace

// The key cell of row `r` of a typed table column (a null cell absent); false
// for a value without one. A string's cell points into the column's
// dictionary or values.
bool table_column_key_cell(const TableColumn& c, std::size_t r, KeyCell& out) {
    if (c.kind == TableColumn::Kind::Values) return value_key_cell(c.values[r], out);
    if (c.nulls[r] != 0) {
        out = KeyCell{};
        return true;
    }
    switch (c.kind) {
        case TableColumn::Kind::Int: out = KeyCell::integer(c.ints[r]); return true;
        case TableColumn::Kind::Float: out = KeyCell::real(c.floats[r]); return true;
        case TableColumn::Kind::Bool: out = KeyCell::boolean(c.bools[r] != 0); return true;
        case TableColumn::Kind::Str: {
            const std::string& s = (*c.dict)[c.ids[r]];
            out = KeyCell::string(s, key_prefix(s));
            return true;
        }
        case TableColumn::Kind::Values: break;
    }
    return false;
}

// Orders a projected table by its last `orders.size()` columns, then drops
// those columns and keeps the first `limit` rows (0: all); typed columns stay
// typed. The sort keys are projected beside the items (a null key absent); rows tied
// on every key stay in the table's order, as `sort_rows` orders the binding
// rows.
Table sort_by_key_columns(Table table, std::span<const SortKeyOrder> orders, std::size_t limit) {
    const std::size_t rows = table.size();
    const std::size_t nk = orders.size();
    KELVRA_CHECK(nk > 0 && table.width() >= nk, "a table without its sort key columns");
    const std::size_t items = table.width() - nk;
    const std::vector<TableColumn>* cols = table.typed_columns();
    bool typed = true;
    std::vector<std::size_t> order = sorted_key_cell_order(rows, orders, [&](std::size_t j, std::size_t r, KeyCell& out) {
        const bool ok = cols != nullptr ? table_column_key_cell((*cols)[items + j], r, out)
                                        : value_key_cell(table[r][items + j], out);
        if (!ok) out = KeyCell{};
        typed = typed && ok;
    });
    if (!typed) {
        // Keys of values without a typed order: their value cells.
        std::vector<SortCell> cells(rows * nk);
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t j = 0; j < nk; ++j) {
                const model::Value& v = table[r][items + j];
                if (!v.is_null()) cells[r * nk + j] = v;
            }
        }
        order = rows == 0 ? std::vector<std::size_t>{} : sorted_row_order(cells, orders);
        cols = table.typed_columns();
    }
    if (limit != 0 && order.size() > limit) order.resize(limit);
    if (cols != nullptr) {
        std::vector<TableColumn> out;
        out.reserve(items);
        for (std::size_t c = 0; c < items; ++c) out.push_back(permuted((*cols)[c], order));
        if (!order.empty()) return Table::of_columns(order.size(), std::move(out));
        return Table(items);
    }
    Table out(items);
    out.reserve(order.size());
    for (const std::size_t r : order) {
        std::span<model::Value> row = out.add_row();
        for (std::size_t c = 0; c < items; ++c) row[c] = std::move(table[r][c]);
    }
    return out;
}

// Orders projected rows by their column keys, with the strategies of `sort_rows`.
void sort_projected_rows(Table& table, std::span<const syntax::SortSpec> specs, std::size_t limit,
                         OrderByForce force) {
    if (table.empty() || specs.empty()) return;
    const std::vector<SortKeyOrder> orders = key_orders(specs);
    const auto fill = [&](std::size_t row, std::span<SortCell> cells) { projected_key_cells(table[row], specs, cells); };
    const std::vector<std::size_t> order = order_positions(table.size(), orders, limit, force, RowCellsFill(fill));
    apply_order(table, order);
}

// Rows of one node stay in input order, a node listed twice is served once.
// Rows where `var` is not bound to a node come after the others, or before
// them with `nulls_first`. With 0 < limit <= rows, only the first `limit`
// rows remain. A node missing from `ordered_ids` means the index order does
// not cover its row.
bool btree_bucket_output(IntermediateResult& rows, VarId var, std::span<const std::uint32_t> ordered_ids,
                         std::size_t limit, bool nulls_first) {
    // Buckets as chains of row positions in input order: one map entry per
    // node, no list per node.
    struct Chain {
        std::size_t head;
        std::size_t tail;
        bool emitted = false;
    };
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    support::HashMap<std::uint32_t, Chain> buckets;
    std::vector<std::size_t> next(rows.size(), none);
    std::vector<std::size_t> unbound;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const model::PathValue* binding = rows[i].assignment.get(var);
        if (binding == nullptr || !binding->is_node()) {
            unbound.push_back(i);
            continue;
        }
        auto [it, fresh] = buckets.try_emplace(binding->id(), Chain{i, i});
        if (!fresh) {
            next[it->second.tail] = i;
            it->second.tail = i;
        }
    }
    std::vector<std::size_t> order;
    order.reserve(rows.size());
    const auto emit_unbound = [&] { order.insert(order.end(), unbound.begin(), unbound.end()); };
    if (nulls_first) emit_unbound();
    std::size_t served = 0;
    for (const std::uint32_t id : ordered_ids) {
        if (served == buckets.size()) break;
        auto it = buckets.find(id);
        if (it == buckets.end() || it->second.emitted) continue;
        it->second.emitted = true;
        ++served;
        for (std::size_t i = it->second.head; i != none; i = next[i]) order.push_back(i);
    }
    if (served != buckets.size()) return false;
    if (!nulls_first) emit_unbound();
    if (limit > 0 && limit < order.size()) order.resize(limit);
    apply_order(rows, order);
    return true;
}

namespace {

// Collects the required labels of node patterns binding `var` and notes an
// edge pattern binding it. Labels come from the walk the index route trusts;
// the edge test looks everywhere.
struct LabelWalk {
    std::string_view var;
    std::vector<std::string_view> labels;
    bool bound_by_edge = false;

    void walk(const syntax::PathPattern& p, bool collect) {
        using K = syntax::PathPattern::Kind;
        if (p.is_element()) {
            const std::optional<syntax::Descriptor>& desc = *p.element_desc();
            if (!desc || desc->var != var) return;
            if (p.is_edge()) {
                bound_by_edge = true;
            } else if (collect) {
                for (const std::string_view l : types::LabelType::required_labels(desc->dtype.label)) {
                    labels.push_back(l);
                }
            }
            return;
        }
        switch (p.kind()) {
            case K::Concat: binary(p.as<syntax::PathPattern::Concat>(), collect); return;
            case K::Union: binary(p.as<syntax::PathPattern::Union>(), collect); return;
            case K::Join: binary(p.as<syntax::PathPattern::Join>(), collect); return;
            case K::Filter: walk(*p.as<syntax::PathPattern::Filter>().pattern, collect); return;
            case K::Repeat: walk(*p.as<syntax::PathPattern::Repeat>().pattern, collect); return;
            case K::Questioned: walk(*p.as<syntax::PathPattern::Questioned>().pattern, collect); return;
            case K::Selected: walk(*p.as<syntax::PathPattern::Selected>().pattern, false); return;
            case K::Named: walk(*p.as<syntax::PathPattern::Named>().pattern, false); return;
            default: return;
        }
    }
    template <class B>
    void binary(const B& b, bool collect) {
        walk(*b.left, collect);
        walk(*b.right, collect);
    }
};

}  // namespace

// The sorted, duplicate-free labels through which the index route may order
// by `var`: those that the node patterns binding `var` require. The walk enters
// both sides of concatenations, unions and joins and the inner pattern of
// filters, repetitions and "?", not prefixed or named sub-patterns. An edge is
// never in a node index, so ordering an edge variable by the index would
// leave its rows unsorted.
std::vector<std::string_view> index_route_labels(std::span<const syntax::MatchStatement> matches,
                                                 std::string_view var) {
    LabelWalk w{var, {}, false};
    for (const syntax::MatchStatement& m : matches) w.walk(m.pattern, true);
    if (w.bound_by_edge) return {};
    std::sort(w.labels.begin(), w.labels.end());
    w.labels.erase(std::unique(w.labels.begin(), w.labels.end()), w.labels.end());
    return std::move(w.labels);
}

// A key that is null or fails to evaluate is absent and sorts with the
// nulls. With the bounded heap only the first `limit` rows remain; a full
// sort keeps every row (the caller cuts). A key that refers to a RETURN item
// is an internal fault here.
void sort_rows(IntermediateResult& rows, std::span<const syntax::SortSpec> specs, std::size_t limit,
               OrderByForce force, SortKeyEvaluator& ev) {
    if (rows.empty() || specs.empty()) return;
    std::vector<const syntax::Expr*> keys;
    keys.reserve(specs.size());
    for (const syntax::SortSpec& spec : specs) {
        const auto* expr = std::get_if<syntax::Expr>(&spec.key.node);
        KELVRA_CHECK(expr != nullptr, "a RETURN column key reached the binding-row sort");
        keys.push_back(expr);
    }
    const std::vector<SortKeyOrder> orders = key_orders(specs);
    const auto fill = [&](std::size_t row, std::span<SortCell> cells) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            ExprResult r = ev.eval(*keys[i], row);
            if (r && !r->is_null()) {
                cells[i] = std::move(*r);
            } else {
                cells[i].reset();
            }
        }
    };
    const std::vector<std::size_t> order = order_positions(rows.size(), orders, limit, force, RowCellsFill(fill));
    apply_order(rows, order);
}

// Unless an ORDER BY strategy is forced: a single key `var.attr` over a
// variable bound by node patterns alone. Whether an index on attr exists and
// holds every node of its label is the store's to tell when the rows are
// ordered.
std::optional<PreSortShape> pre_sort_shape(std::span<const syntax::SortSpec> specs,
                                           std::span<const syntax::MatchStatement> matches, OrderByForce force) {
    if (force != OrderByForce::None || specs.size() != 1) return std::nullopt;
    const syntax::SortSpec& spec = specs.front();
    const auto* expr = std::get_if<syntax::Expr>(&spec.key.node);
    const auto* lookup = expr != nullptr ? expr->get_if<syntax::Expr::AttrLookup>() : nullptr;
    if (lookup == nullptr) return std::nullopt;
    PreSortShape shape{lookup->var, lookup->attr, spec.dir != syntax::SortDir::Desc,
                       spec.nulls == syntax::NullsOrder::First, index_route_labels(matches, lookup->var)};
    if (shape.labels.empty()) return std::nullopt;
    return shape;
}

namespace {

class StoreOrder final : public OrderedNodeSource {
public:
    explicit StoreOrder(const store::LazyGraphStore& store) noexcept : store_(store) {}
    std::optional<std::vector<std::uint32_t>> lookup_node_ordered(std::string_view label, std::string_view prop,
                                                                  bool ascending) const override {
        return store_.lookup_node_ordered(label, prop, ascending);
    }
    std::optional<std::vector<std::uint32_t>> nodes_with_label(std::string_view label) const override {
        return store_.nodes_with_label(label);
    }

private:
    const store::LazyGraphStore& store_;
};

// The first label of the shape with a B-tree index and that index's node ids
// in key order.
std::optional<std::pair<std::string_view, std::vector<std::uint32_t>>> pre_sort_index(const PreSortShape& shape,
                                                                                      const OrderedNodeSource& store) {
    for (const std::string_view label : shape.labels) {
        std::optional<std::vector<std::uint32_t>> ordered = store.lookup_node_ordered(label, shape.attr, shape.ascending);
        if (ordered) return std::pair{label, std::move(*ordered)};
    }
    return std::nullopt;
}

}  // namespace

// The store's reads, as `model::GraphAccess` names them; the store must
// outlive the source.
std::unique_ptr<const OrderedNodeSource> ordered_nodes_of(const store::LazyGraphStore& store) {
    return std::make_unique<StoreOrder>(store);
}

std::optional<std::pair<std::string_view, std::vector<std::uint32_t>>> pre_sort_index(
    std::span<const syntax::SortSpec> specs, std::span<const syntax::MatchStatement> matches, OrderByForce force,
    const OrderedNodeSource& store) {
    const std::optional<PreSortShape> shape = pre_sort_shape(specs, matches, force);
    if (!shape) return std::nullopt;
    return pre_sort_index(*shape, store);
}

// Through the index of `pre_sort_index`, when that index holds every node of
// the label and covers every row, the rows are bucketed in index order with
// no comparison. Every other case is `sort_rows`.
void route_pre_sort(IntermediateResult& rows, std::span<const syntax::SortSpec> specs,
                    std::span<const syntax::MatchStatement> matches, std::size_t limit, OrderByForce force,
                    const OrderedNodeSource& store, const VarTable& vars, SortKeyEvaluator& ev) {
    const std::optional<PreSortShape> shape = pre_sort_shape(specs, matches, force);
    route_pre_sort(rows, shape ? &*shape : nullptr, specs, limit, force, store, vars, ev);
}

// The same with the statement's part settled before (`shape`, null when no
// index may order the rows); true when an index ordered them.
bool route_pre_sort(IntermediateResult& rows, const PreSortShape* shape, std::span<const syntax::SortSpec> specs,
                    std::size_t limit, OrderByForce force, const OrderedNodeSource& store, const VarTable& vars,
                    SortKeyEvaluator& ev) {
    if (shape != nullptr) {
        if (const auto index = pre_sort_index(*shape, store)) {
            const std::optional<std::vector<std::uint32_t>> all = store.nodes_with_label(index->first);
            const std::optional<VarId> var = vars.find(shape->var);
            if (all && all->size() == index->second.size() && var &&
                btree_bucket_output(rows, *var, index->second, limit, shape->nulls_first)) {
                return true;
            }
        }
    }
    sort_rows(rows, specs, limit, force, ev);
    return false;
}

}  // namespace kelvra::runtime::engine
