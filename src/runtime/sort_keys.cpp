// Key-row comparison for ORDER BY and the total order that sorting uses.
//
// `compare_sort_keys` is the key comparison as queries define it: two absent
// cells tie; one absent cell goes by `nulls_first`, whatever the direction;
// two present cells by `value_cmp` (reversed when descending), an unordered
// or equal pair tying. Letting incomparable values tie is not a strict weak
// ordering, so sorting goes through `sort_keys_total_order` and
// `sorted_row_order`, which refine it into one and break ties by input
// position.
//
// `sort_keys_total_order` orders what `compare_sort_keys` lets tie, the
// classes the same way in both directions: numbers (an Int against a Float
// exactly, where `value_cmp` rounds the Int to a double and so is not
// transitive beyond 2^53), then NaN, then strings, booleans, dates,
// date-times, and last every value without an order (lists, records, nodes,
// edges, paths, null), which tie.
//
// Typed key cells (`KeyCell`, in the header with the per-row comparisons
// that read them) stand for numbers, NaN, strings, booleans and absent
// cells: a string's cell holds its first eight bytes as a big-endian number
// (`key_prefix`), so most string pairs compare without touching the text.
// `KeyCellTopK` keeps the first rows as `BoundedTopK` does.
#include "runtime/sort_keys.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string_view>

#include "runtime/value_compare.hpp"
#include "support/error.hpp"
#include "support/interrupt.hpp"

namespace kelvra::runtime {

namespace {

using model::Value;
using Kind = model::Value::Kind;

// An unordered pair ties.
std::weak_ordering weak_of(std::partial_ordering ord) {
    if (ord < 0) return std::weak_ordering::less;
    if (ord > 0) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

// Where an absent cell goes relative to a present one: -1 before, +1 after.
std::weak_ordering absent_against_present(const SortKeyOrder& order) {
    return order.nulls_first ? std::weak_ordering::less : std::weak_ordering::greater;
}

// Two present values compared: `classes` orders values that the direction
// never reverses, `within` (ascending sense) is reversed for a descending key.
struct TotalCompare {
    std::weak_ordering classes;
    std::weak_ordering within;
};

// Walks the keys with `present` comparing two present cells; stops at the
// first key that does not tie.
// The rows hold at least `orders.size()` cells each.
template <class Present>
std::weak_ordering walk_keys(const SortCell* left, const SortCell* right, std::span<const SortKeyOrder> orders,
                             Present present) {
    for (std::size_t i = 0; i < orders.size(); ++i) {
        const SortCell& l = left[i];
        const SortCell& r = right[i];
        if (!l && !r) continue;
        if (!l) return absent_against_present(orders[i]);
        if (!r) return 0 <=> absent_against_present(orders[i]);
        const TotalCompare c = present(*l, *r);
        if (c.classes != 0) return c.classes;
        if (c.within == 0) continue;
        return orders[i].descending ? 0 <=> c.within : c.within;
    }
    return std::weak_ordering::equivalent;
}

// The class of a value in the total order; classes are never reversed.
int order_class(const Value& v) {
    switch (v.kind()) {
        case Kind::Int: return 0;
        case Kind::Float: return std::isnan(*v.get_if<double>()) ? 1 : 0;
        case Kind::Str: return 2;
        case Kind::Bool: return 3;
        case Kind::Date: return 4;
        case Kind::LocalDatetime: return 5;
        default: return 6;
    }
}

}  // namespace

bool value_key_cell(const model::Value& v, KeyCell& out) noexcept {
    switch (v.kind()) {
        case Kind::Null: out = KeyCell{}; return true;
        case Kind::Int: out = KeyCell::integer(*v.get_if<std::int64_t>()); return true;
        case Kind::Float: out = KeyCell::real(*v.get_if<double>()); return true;
        case Kind::Bool: out = KeyCell::boolean(*v.get_if<bool>()); return true;
        case Kind::Str: {
            const std::string& s = *v.get_if<std::string>();
            out = KeyCell::string(s, key_prefix(s));
            return true;
        }
        default: return false;
    }
}

std::weak_ordering int_against_float(std::int64_t i, double f) noexcept {
    constexpr double two63 = 9223372036854775808.0;
    if (f >= two63) return std::weak_ordering::less;
    if (f < -two63) return std::weak_ordering::greater;
    const double whole = std::trunc(f);
    const auto w = static_cast<std::int64_t>(whole);
    if (i != w) return i <=> w;
    if (f > whole) return std::weak_ordering::less;
    if (f < whole) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

namespace {

std::weak_ordering numbers_exactly(const Value& l, const Value& r) {
    if (l.is_int() && r.is_int()) return *l.get_if<std::int64_t>() <=> *r.get_if<std::int64_t>();
    if (l.is_int()) return int_against_float(*l.get_if<std::int64_t>(), *r.get_if<double>());
    if (r.is_int()) return 0 <=> int_against_float(*r.get_if<std::int64_t>(), *l.get_if<double>());
    const double a = *l.get_if<double>();
    const double b = *r.get_if<double>();
    return a < b ? std::weak_ordering::less : b < a ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

// Two present values in the total order.
TotalCompare total_compare(const Value& l, const Value& r) {
    const int lc = order_class(l);
    const int rc = order_class(r);
    if (lc != rc) return {lc <=> rc, std::weak_ordering::equivalent};
    if (lc == 0) return {std::weak_ordering::equivalent, numbers_exactly(l, r)};
    return {std::weak_ordering::equivalent, weak_of(value_cmp(l, r))};
}

void check_rows(std::span<const SortCell> left, std::span<const SortCell> right, std::span<const SortKeyOrder> orders) {
    KELVRA_CHECK(left.size() >= orders.size() && right.size() >= orders.size(), "sort key row too short");
}

}  // namespace

std::weak_ordering compare_sort_keys(std::span<const SortCell> left, std::span<const SortCell> right,
                                     std::span<const SortKeyOrder> orders) {
    check_rows(left, right, orders);
    return walk_keys(left.data(), right.data(), orders, [](const Value& l, const Value& r) {
        return TotalCompare{std::weak_ordering::equivalent, weak_of(value_cmp(l, r))};
    });
}

std::weak_ordering sort_keys_total_order(std::span<const SortCell> left, std::span<const SortCell> right,
                                         std::span<const SortKeyOrder> orders) {
    check_rows(left, right, orders);
    return walk_keys(left.data(), right.data(), orders, total_compare);
}

namespace {

// Sorts `items` with `before`; with 0 < limit < size only the first `limit`, the rest dropped.
template <class T, class Before>
void sort_prefix(std::vector<T>& items, std::size_t limit, Before before) {
    if (limit > 0 && limit < items.size()) {
        std::partial_sort(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(limit), items.end(), before);
        items.resize(limit);
    } else {
        std::sort(items.begin(), items.end(), before);
    }
}

// A single key whose present cells are all integers, the common ORDER BY,
// sorted over compact (key, position) entries instead of through the cells.
bool sort_single_int_key(std::span<const SortCell> cells, const SortKeyOrder& order, std::size_t limit,
                         std::vector<std::size_t>& out) {
    struct Entry {
        // 0 for an absent key that goes first, 1 for a present key, 2 for an absent key that goes last.
        std::uint8_t rank;
        std::int64_t key;
        std::size_t pos;
    };
    std::vector<Entry> entries;
    entries.reserve(cells.size());
    const std::uint8_t absent_rank = order.nulls_first ? 0 : 2;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (!cells[i]) {
            entries.push_back({absent_rank, 0, i});
        } else if (const auto* v = cells[i]->get_if<std::int64_t>()) {
            // The bitwise complement reverses the order of integers without overflow.
            entries.push_back({1, order.descending ? ~*v : *v, i});
        } else {
            return false;
        }
    }
    const auto before = [](const Entry& a, const Entry& b) {
        support::poll_interrupt();
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.key != b.key) return a.key < b.key;
        return a.pos < b.pos;
    };
    sort_prefix(entries, limit, before);
    out.clear();
    out.reserve(entries.size());
    for (const Entry& e : entries) out.push_back(e.pos);
    return true;
}

}  // namespace

std::vector<std::size_t> sorted_row_order(std::span<const SortCell> cells, std::span<const SortKeyOrder> orders,
                                          std::size_t limit) {
    const std::size_t width = orders.size();
    KELVRA_CHECK(width > 0 && cells.size() % width == 0, "sort key cells are not whole rows");
    std::vector<std::size_t> order;
    if (width == 1 && sort_single_int_key(cells, orders[0], limit, order)) return order;
    order.resize(cells.size() / width);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Equivalent rows keep their input order, which makes the comparison total.
    sort_prefix(order, limit, [&](std::size_t a, std::size_t b) {
        support::poll_interrupt();
        const std::weak_ordering ord = walk_keys(&cells[a * width], &cells[b * width], orders, total_compare);
        return ord != 0 ? ord < 0 : a < b;
    });
    return order;
}

std::vector<std::size_t> sorted_key_rows(std::span<const KeyCell> keys, std::size_t rows,
                                         std::span<const SortKeyOrder> orders) {
    const std::size_t width = orders.size();
    std::vector<std::size_t> order(rows);
    for (std::size_t r = 0; r < rows; ++r) order[r] = r;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        support::poll_interrupt();
        const KeyCell* ka = &keys[a * width];
        const KeyCell* kb = &keys[b * width];
        for (std::size_t j = 0; j < width; ++j) {
            const int c = compare_key_cells(ka[j], kb[j], orders[j]);
            if (c != 0) return c < 0;
        }
        return a < b;
    });
    return order;
}

}  // namespace kelvra::runtime
