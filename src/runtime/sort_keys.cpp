// Key-row comparison for ORDER BY and the total order that sorting uses.
#include "runtime/sort_keys.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string_view>

#include "runtime/value_compare.hpp"
#include "support/error.hpp"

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
template <class Present>
std::weak_ordering walk_keys(std::span<const SortCell> left, std::span<const SortCell> right,
                             std::span<const SortKeyOrder> orders, Present present) {
    KELVRA_CHECK(left.size() >= orders.size() && right.size() >= orders.size(), "sort key row too short");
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

// An Int against a non-NaN Float, exactly.
std::weak_ordering int_against_float(std::int64_t i, double f) {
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

}  // namespace

std::weak_ordering compare_sort_keys(std::span<const SortCell> left, std::span<const SortCell> right,
                                     std::span<const SortKeyOrder> orders) {
    return walk_keys(left, right, orders, [](const Value& l, const Value& r) {
        return TotalCompare{std::weak_ordering::equivalent, weak_of(value_cmp(l, r))};
    });
}

std::weak_ordering sort_keys_total_order(std::span<const SortCell> left, std::span<const SortCell> right,
                                         std::span<const SortKeyOrder> orders) {
    return walk_keys(left, right, orders, total_compare);
}

std::vector<std::size_t> sorted_row_order(std::span<const SortCell> cells, std::span<const SortKeyOrder> orders,
                                          std::size_t limit) {
    const std::size_t width = orders.size();
    KELVRA_CHECK(width > 0 && cells.size() % width == 0, "sort key cells are not whole rows");
    const std::size_t rows = cells.size() / width;
    std::vector<std::size_t> order(rows);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Equivalent rows keep their input order, which makes the comparison total.
    const auto before = [&](std::size_t a, std::size_t b) {
        const std::weak_ordering ord =
            sort_keys_total_order(cells.subspan(a * width, width), cells.subspan(b * width, width), orders);
        return ord != 0 ? ord < 0 : a < b;
    };
    if (limit > 0 && limit < rows) {
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(limit), order.end(), before);
        order.resize(limit);
    } else {
        std::sort(order.begin(), order.end(), before);
    }
    return order;
}

}  // namespace kelvra::runtime
