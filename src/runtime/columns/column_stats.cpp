#include "runtime/columns/property_column.hpp"

#include <algorithm>
#include <compare>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/value_compare.hpp"

// What is known of a whole property column without reading it again
// (`ColumnStats`): the number of rows holding a value, and MIN and MAX of the
// column exactly as the set functions fold its values in row order (the
// first value kept, replaced by each later one strictly before or after it
// under `value_cmp`). Made once per kept column (ColumnCache) and dropped
// with it, so it describes the store as the column does.

namespace kelvra::runtime::columns {

namespace {

// The present rows counted and the integer extremes in one pass; a null
// row stands in with a value that changes neither extreme.
void int_stats(const PropertyColumn& column, ColumnStats& out) {
    const std::size_t n = column.size();
    const std::uint8_t* __restrict nulls = column.nulls();
    const std::int64_t* __restrict ints = column.ints();
    std::int64_t lo = std::numeric_limits<std::int64_t>::max();
    std::int64_t hi = std::numeric_limits<std::int64_t>::min();
    std::int64_t present = 0;
    for (std::size_t r = 0; r < n; ++r) {
        const bool here = nulls[r] == 0;
        present += here;
        lo = std::min(lo, here ? ints[r] : lo);
        hi = std::max(hi, here ? ints[r] : hi);
    }
    out.present = present;
    if (present != 0) {
        out.min = model::Value(lo);
        out.max = model::Value(hi);
    }
}

// Floats folded as the set function folds them: IEEE comparison, so a NaN
// kept first stays, a later NaN is passed over, and of values that compare
// equal (0.0 and -0.0) the earliest row's stays.
void float_stats(const PropertyColumn& column, ColumnStats& out) {
    const std::size_t n = column.size();
    const std::uint8_t* nulls = column.nulls();
    const double* floats = column.floats();
    std::size_t r = 0;
    while (r < n && nulls[r] != 0) ++r;
    if (r == n) return;
    double lo = floats[r];
    double hi = floats[r];
    std::int64_t present = 0;
    for (; r < n; ++r) {
        if (nulls[r] != 0) continue;
        ++present;
        const double x = floats[r];
        if (x < lo) lo = x;
        if (x > hi) hi = x;
    }
    out.present = present;
    out.min = model::Value(lo);
    out.max = model::Value(hi);
}

void bool_stats(const PropertyColumn& column, ColumnStats& out) {
    bool any_false = false;
    bool any_true = false;
    for (std::size_t r = 0; r < column.size(); ++r) {
        if (column.nulls()[r] != 0) continue;
        ++out.present;
        (column.bools()[r] != 0 ? any_true : any_false) = true;
    }
    if (out.present == 0) return;
    out.min = model::Value(!any_false);
    out.max = model::Value(any_true);
}

// Equal strings are one value, so the fold's answer is the least (greatest)
// string held by some row, in byte order.
void str_stats(const PropertyColumn& column, ColumnStats& out) {
    const std::vector<std::string>& dict = column.dict();
    std::vector<std::uint8_t> used(dict.size(), 0);
    for (std::size_t r = 0; r < column.size(); ++r) {
        if (column.nulls()[r] != 0) continue;
        ++out.present;
        used[column.str_ids()[r]] = 1;
    }
    const std::string* lo = nullptr;
    const std::string* hi = nullptr;
    for (std::size_t id = 0; id < dict.size(); ++id) {
        if (used[id] == 0) continue;
        const std::string_view s = dict[id];
        if (lo == nullptr || s < std::string_view(*lo)) lo = &dict[id];
        if (hi == nullptr || s > std::string_view(*hi)) hi = &dict[id];
    }
    if (lo != nullptr) {
        out.min = model::Value(*lo);
        out.max = model::Value(*hi);
    }
}

void mixed_stats(const PropertyColumn& column, ColumnStats& out) {
    const model::Value* values = column.mixed();
    bool has = false;
    for (std::size_t r = 0; r < column.size(); ++r) {
        const model::Value& v = values[r];
        if (v.is_null()) continue;
        ++out.present;
        if (!has) {
            out.min = v;
            out.max = v;
            has = true;
            continue;
        }
        if (value_cmp(v, out.min) == std::partial_ordering::less) out.min = v;
        if (value_cmp(v, out.max) == std::partial_ordering::greater) out.max = v;
    }
}

}  // namespace

ColumnStats ColumnStats::of(const PropertyColumn& column) {
    ColumnStats out;
    switch (column.kind()) {
        case PropertyColumn::Kind::Null: break;
        case PropertyColumn::Kind::Int: int_stats(column, out); break;
        case PropertyColumn::Kind::Float: float_stats(column, out); break;
        case PropertyColumn::Kind::Bool: bool_stats(column, out); break;
        case PropertyColumn::Kind::Str: str_stats(column, out); break;
        case PropertyColumn::Kind::Mixed: mixed_stats(column, out); break;
    }
    return out;
}

}  // namespace kelvra::runtime::columns
