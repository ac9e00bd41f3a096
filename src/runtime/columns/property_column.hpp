// A property column (`PropertyColumn`): one property's values over one
// label's nodes in node-list order, read once and kept typed; and what is
// known of a whole column (`ColumnStats`); and the columns a connection
// keeps (`ColumnCache`).
#pragma once

#include <bit>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/value.hpp"
#include "runtime/columns/label_nodes.hpp"

namespace kelvra::runtime::columns {
// The first eight bytes of `s` as a big-endian number, zeros past its end:
// differing prefixes order two strings as their unsigned bytes do.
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
    // The column whose row i is ints[i], none null, and its rows to be
    // written in place (a column serving one chunk of rows after another).
    static PropertyColumn of_ints(std::vector<std::int64_t> ints);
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
    // Per dictionary id, the string's `str_prefix`.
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
    model::Value value(std::size_t row) const;
    std::size_t bytes() const noexcept;  // about the memory the column holds

private:
    // Appends one value read for the next row; turns the typed rows into `Value`s.
    void append(model::Value&& v);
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

// What is known of a whole column without reading it again: its rows holding
// a value, and MIN and MAX as the set functions fold its values in row order.
struct ColumnStats {
    std::int64_t present = 0;  // rows that are not null
    model::Value min, max;     // null when no row holds a value
    static ColumnStats of(const PropertyColumn& column);
};

// The property columns a connection keeps: per label, the length of its node
// list, its node list and the columns asked for, with their statistics, under a
// byte cap; emptied whenever data manipulation changes a node.
class ColumnCache {
public:
    static constexpr std::size_t kDefaultCap = std::size_t{1} << 30;
    explicit ColumnCache(std::size_t cap_bytes = kDefaultCap);
    ~ColumnCache();
    // The length of the label's node list when it was recorded.
    std::optional<std::size_t> rows(std::string_view label) const;
    void keep_rows(std::string_view label, std::size_t rows);
    // The column kept for (label, attr), marked most recently used; null: none.
    std::shared_ptr<const PropertyColumn> find(std::string_view label, std::string_view attr);
    // Keeps `column`, evicting the least recently used past the cap.
    void keep(std::string_view label, std::string_view attr, std::shared_ptr<const PropertyColumn> column);
    // The statistics of the column kept for (label, attr), made on first
    // request; null when no column is kept.
    std::shared_ptr<const ColumnStats> stats(std::string_view label, std::string_view attr);
    // The node list kept for the label (null: none), outside the cap.
    std::shared_ptr<const LabelNodes> nodes(std::string_view label) const;
    void keep_nodes(std::string_view label, std::shared_ptr<const LabelNodes> nodes);
    // Forgets every column, node list and recorded length.
    void clear() noexcept;

    std::size_t bytes() const noexcept;
    std::size_t columns() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
}  // namespace kelvra::runtime::columns
