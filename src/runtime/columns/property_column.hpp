// A property column (`PropertyColumn`): the values of one property over the
// nodes of one label, in the order of the label's node list, read from the
// store once and kept typed. A column whose present values are all of one
// kind (Int, Float, Str, Bool) keeps them in a plain array beside a null
// mask; strings are kept as ids into a dictionary of the distinct strings in
// order of first occurrence. A column that mixes kinds, or holds kinds
// without an array of their own, keeps `Value`s.
#pragma once

#include <bit>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/value.hpp"

namespace kelvra::runtime::columns {

// The first eight bytes of `s` as a big-endian number, zeros past its end:
// of two strings whose prefixes differ, the one with the smaller prefix is
// the smaller in the order of unsigned bytes; equal prefixes decide nothing.
inline std::uint64_t str_prefix(std::string_view s) noexcept {
    std::uint64_t p = 0;
    std::memcpy(&p, s.data(), s.size() < 8 ? s.size() : 8);
    if constexpr (std::endian::native == std::endian::little) p = __builtin_bswap64(p);
    return p;
}

class PropertyColumn {
public:
    // Null: no node has a value (every row null); Mixed: `Value`s.
    enum class Kind : std::uint8_t { Null, Int, Float, Str, Bool, Mixed };

    // Reads the property of `ids[i]` into `out[i]` (null where absent).
    using Reader = std::function<void(std::span<const std::uint32_t> ids, std::span<model::Value> out)>;

    // The column over `nodes`, read through `read` a chunk of nodes at a time.
    static PropertyColumn build(std::span<const std::uint32_t> nodes, const Reader& read);

    // The column whose row i is ints[i], none null: what `build` makes when
    // every node has an Int.
    static PropertyColumn of_ints(std::vector<std::int64_t> ints);
    // The rows of a column of_ints made, to be written in place: a column
    // that serves one chunk of rows after another.
    std::span<std::int64_t> writable_ints() noexcept { return ints_; }

    Kind kind() const noexcept { return kind_; }
    std::size_t size() const noexcept { return size_; }

    // Per row: 1 where the value is null, else 0 (every kind but Mixed).
    const std::uint8_t* nulls() const noexcept { return nulls_.data(); }
    const std::int64_t* ints() const noexcept { return ints_.data(); }
    const double* floats() const noexcept { return floats_.data(); }
    const std::uint8_t* bools() const noexcept { return bools_.data(); }
    const std::uint32_t* str_ids() const noexcept { return str_ids_.data(); }
    const std::vector<std::string>& dict() const noexcept { return dict_; }
    // Per dictionary id, the string's first eight bytes as a big-endian
    // number, zeros past its end (`str_prefix`).
    const std::uint64_t* str_prefixes() const noexcept { return prefixes_.data(); }
    const model::Value* mixed() const noexcept { return mixed_.data(); }

    // Whether row `row` has a value.
    bool present(std::size_t row) const noexcept {
        switch (kind_) {
            case Kind::Null: return false;
            case Kind::Mixed: return !mixed_[row].is_null();
            default: return nulls_[row] == 0;
        }
    }

    // The value of row `row`.
    model::Value value(std::size_t row) const;

    // About the memory the column holds.
    std::size_t bytes() const noexcept;

private:
    // Appends one value read for the next row.
    void append(model::Value&& v);
    // Turns the typed rows so far into `Value`s.
    void to_mixed();

    Kind kind_ = Kind::Null;
    std::size_t size_ = 0;
    std::vector<std::uint8_t> nulls_;
    std::vector<std::int64_t> ints_;
    std::vector<double> floats_;
    std::vector<std::uint8_t> bools_;
    std::vector<std::uint32_t> str_ids_;
    std::vector<std::string> dict_;
    std::vector<std::uint64_t> prefixes_;
    std::vector<model::Value> mixed_;
};

}  // namespace kelvra::runtime::columns
