// Comparison of ORDER BY key rows (`compare_sort_keys`), the strict total
// order that sorting uses (`sort_keys_total_order`), and its typed key cells.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/value.hpp"

namespace kelvra::runtime {
// One evaluated sort key; absent for a key that evaluated to null or failed.
using SortCell = std::optional<model::Value>;

// The direction and null placement of one key; `nulls_first` holds in both directions.
struct SortKeyOrder {
    bool descending = false;
    bool nulls_first = false;
};

// The order of a sort specification: `dir` (Asc 0, Desc 1), optional `nulls` (First 0, Last 1).
template <class Spec>
SortKeyOrder sort_key_order(const Spec& spec) {
    return SortKeyOrder{
        .descending = std::to_underlying(spec.dir) == 1,
        .nulls_first = spec.nulls.has_value() && std::to_underlying(*spec.nulls) == 0,
    };
}

// Compares two key rows key by key (`orders.size()` cells each) as queries
// define it: absent cells by `nulls_first`, present ones by `value_cmp`, an
// unordered pair tying. Not a strict weak ordering.
std::weak_ordering compare_sort_keys(std::span<const SortCell> left, std::span<const SortCell> right,
                                     std::span<const SortKeyOrder> orders);

// A strict weak ordering that agrees with `compare_sort_keys` on columns of
// one ordered kind without NaN, and orders what that lets tie.
std::weak_ordering sort_keys_total_order(std::span<const SortCell> left, std::span<const SortCell> right,
                                         std::span<const SortKeyOrder> orders);

// The positions of the rows of `cells` (row after row, at least one key)
// sorted by `sort_keys_total_order`, ties in input order; with
// 0 < limit < rows, only the first `limit`.
std::vector<std::size_t> sorted_row_order(std::span<const SortCell> cells, std::span<const SortKeyOrder> orders,
                                          std::size_t limit = 0);

// A sort key of a kind that orders without a `Value` (a number, NaN, a string,
// a boolean, or absent), ordered by `compare_key_cells` as by `sort_keys_total_order`.
struct KeyCell {
    // The classes in total order, never reversed; Absent goes by null placement.
    enum class Class : std::uint8_t { Number = 0, NaN = 1, Str = 2, Bool = 3, Absent = 255 };
    Class cls = Class::Absent;
    bool floating = false;  // a Number held in `f`, else in `i`
    std::int64_t i = 0;     // a Number's integer, a Bool's 0 or 1
    double f = 0;
    const std::string* s = nullptr;  // a Str (which must outlive the cell) and its `key_prefix`
    std::uint64_t prefix = 0;

    static KeyCell integer(std::int64_t v) noexcept { return {.cls = Class::Number, .i = v}; }
    static KeyCell real(double v) noexcept {
        return {.cls = v != v ? Class::NaN : Class::Number, .floating = true, .f = v};
    }
    static KeyCell boolean(bool v) noexcept { return {.cls = Class::Bool, .i = v ? 1 : 0}; }
    static KeyCell string(const std::string& v, std::uint64_t prefix) noexcept {
        return {.cls = Class::Str, .s = &v, .prefix = prefix};
    }
};

// The first eight bytes of `s` as a big-endian number, zeros past its end.
inline std::uint64_t key_prefix(std::string_view s) noexcept {
    std::uint64_t p = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        p = (p << 8) | (i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0u);
    }
    return p;
}

// The key cell of a number, string, boolean or null (absent); false for other
// kinds. A string's cell points into `v`.
bool value_key_cell(const model::Value& v, KeyCell& out) noexcept;

// An Int against a non-NaN Float, exactly (`value_cmp` rounds the Int).
std::weak_ordering int_against_float(std::int64_t i, double f) noexcept;

// <0, 0 or >0 as `a` sorts before, with or after `b` under `order`.
inline int compare_key_cells(const KeyCell& a, const KeyCell& b, SortKeyOrder order) noexcept {
    using Class = KeyCell::Class;
    if (a.cls == Class::Absent || b.cls == Class::Absent) {
        if (a.cls == b.cls) return 0;
        const int absent = order.nulls_first ? -1 : 1;
        return a.cls == Class::Absent ? absent : -absent;
    }
    if (a.cls != b.cls) return a.cls < b.cls ? -1 : 1;
    int c = 0;
    switch (a.cls) {
        case Class::Number:
            if (!a.floating && !b.floating) {
                c = (a.i > b.i) - (a.i < b.i);
            } else if (a.floating && b.floating) {
                c = (a.f > b.f) - (a.f < b.f);
            } else if (!a.floating) {
                const std::weak_ordering o = int_against_float(a.i, b.f);
                c = o < 0 ? -1 : o > 0 ? 1 : 0;
            } else {
                const std::weak_ordering o = int_against_float(b.i, a.f);
                c = o < 0 ? 1 : o > 0 ? -1 : 0;
            }
            break;
        case Class::Str:
            if (a.prefix != b.prefix) {
                c = a.prefix < b.prefix ? -1 : 1;
            } else {
                const int t = std::string_view(*a.s).compare(std::string_view(*b.s));
                c = (t > 0) - (t < 0);
            }
            break;
        case Class::Bool: c = (a.i > b.i) - (a.i < b.i); break;
        default: return 0;
    }
    return order.descending ? -c : c;
}

// The first `k` (> 0) of the rows offered in input order, by their key cells,
// with a payload `T` each; ties keep the earliest rows. A max-heap of the kept
// rows whose root sorts last.
template <class T>
class KeyCellTopK {
public:
    KeyCellTopK(std::span<const SortKeyOrder> orders, std::size_t k)
        : orders_(orders.begin(), orders.end()), width_(orders.size()), cap_(k), scratch_(orders.size()) {}

    bool full() const noexcept { return heap_.size() == cap_; }
    // The keys of the kept row that sorts last; with a full heap only.
    const KeyCell* root() const noexcept { return &keys_[static_cast<std::size_t>(heap_.front()) * width_]; }

    // Offers the next row: `cell(j, out)` writes its key j, asked only as far
    // as the comparison with the root needs; `make()` makes a kept row's payload.
    template <class Cell, class Make>
    void offer(Cell&& cell, Make&& make) {
        std::size_t known = 0;
        if (full()) {
            const KeyCell* r = root();
            int c = 0;
            for (; known < width_ && c == 0; ++known) {
                cell(known, scratch_[known]);
                c = compare_key_cells(scratch_[known], r[known], orders_[known]);
            }
            // A later row tied on every key sorts after the root.
            if (c >= 0) {
                ++position_;
                return;
            }
        }
        for (; known < width_; ++known) cell(known, scratch_[known]);
        std::uint32_t slot = 0;
        if (full()) {
            std::pop_heap(heap_.begin(), heap_.end(), before());
            slot = heap_.back();
            payloads_[slot] = make();
        } else {
            slot = static_cast<std::uint32_t>(heap_.size());
            heap_.push_back(slot);
            keys_.resize(keys_.size() + width_);
            positions_.push_back(0);
            payloads_.push_back(make());
        }
        std::copy(scratch_.begin(), scratch_.end(), keys_.begin() + static_cast<std::ptrdiff_t>(slot * width_));
        positions_[slot] = position_++;
        std::push_heap(heap_.begin(), heap_.end(), before());
    }

    // The kept payloads in sorted order.
    std::vector<T> take() && {
        std::sort_heap(heap_.begin(), heap_.end(), before());
        std::vector<T> out;
        out.reserve(heap_.size());
        for (const std::uint32_t slot : heap_) out.push_back(std::move(payloads_[slot]));
        return out;
    }

private:
    auto before() const {
        return [this](std::uint32_t a, std::uint32_t b) {
            const KeyCell* ka = &keys_[static_cast<std::size_t>(a) * width_];
            const KeyCell* kb = &keys_[static_cast<std::size_t>(b) * width_];
            for (std::size_t j = 0; j < width_; ++j) {
                const int c = compare_key_cells(ka[j], kb[j], orders_[j]);
                if (c != 0) return c < 0;
            }
            return positions_[a] < positions_[b];
        };
    }

    std::vector<SortKeyOrder> orders_;
    std::size_t width_;
    std::size_t cap_;
    std::uint64_t position_ = 0;
    std::vector<KeyCell> scratch_;
    std::vector<KeyCell> keys_;
    std::vector<std::uint64_t> positions_;
    std::vector<T> payloads_;
    std::vector<std::uint32_t> heap_;
};

// The positions of `rows` rows whose key cells are `keys` (row after row),
// sorted by `compare_key_cells`; rows tied on every key keep their input order.
std::vector<std::size_t> sorted_key_rows(std::span<const KeyCell> keys, std::size_t rows,
                                         std::span<const SortKeyOrder> orders);

// The same with the cells written by `cell(j, row, out)`, key j of a row.
template <class Cell>
std::vector<std::size_t> sorted_key_cell_order(std::size_t rows, std::span<const SortKeyOrder> orders, Cell&& cell) {
    const std::size_t width = orders.size();
    std::vector<KeyCell> keys(rows * width);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t j = 0; j < width; ++j) cell(j, r, keys[r * width + j]);
    }
    return sorted_key_rows(keys, rows, orders);
}
}  // namespace kelvra::runtime
