// The groups of a batch's rows under up to four key vectors whose rows are
// integers or ids of one dictionary (`PackedGroups`), null keys apart. While
// each key's values span a small range (a dictionary's ids, integers
// between the least and the greatest seen so far), a row's keys pack into
// one offset of a table of group numbers; past the table's size the groups
// move into a hash on the keys' bits, for the rest of the run.
//
// The caller numbers the groups as they first appear, so groups come in
// order of their first row whichever way they are looked up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/columns/column_kernels.hpp"
#include "support/hash_map.hpp"

namespace kelvra::runtime::columns {

class PackedGroups {
public:
    // The most keys the groups take.
    static constexpr std::size_t kMaxKeys = 4;

    // Whether `v` is a key vector these groups take: integers or
    // dictionary ids, not one constant row.
    static bool takes(const Vec& v) noexcept { return !v.constant && (v.lane == Lane::Int || v.lane == Lane::Str); }

    // Numbers the group whose first row is row `r` of the batch.
    using NewGroup = std::uint32_t (*)(void* context, std::uint32_t r);

    // `keys` keys (1 to kMaxKeys); `rows`, the rows of the whole run,
    // bounds the table.
    PackedGroups(std::size_t keys, std::size_t rows);

    // Sets gid[i] to the group of row sel[i] of the key vectors `keys`
    // (each `takes`, of the same lanes and dictionaries on every call), for
    // i < m; calls `new_group(context, sel[i])` for each key seen the first
    // time.
    void assign(const Vec* const* keys, const std::uint32_t* sel, std::size_t m, std::uint32_t* gid,
                NewGroup new_group, void* context);

private:
    struct Key {
        bool str = false;
        const std::vector<std::string>* dict = nullptr;
        // Integers: the least value the table takes and the values' span.
        std::uint64_t base = 0;
        std::uint64_t span = 0;
        // The key's offsets in the table: its values' and null's (the last).
        std::uint64_t card() const noexcept { return span + 1; }
    };
    struct Bits {
        // Per key, its value's bits (0 for a null key or a key not used).
        std::array<std::uint64_t, kMaxKeys> key{};
        std::uint8_t nulls = 0;
        friend bool operator==(const Bits&, const Bits&) = default;
    };
    struct BitsHash {
        std::size_t operator()(const Bits& b) const noexcept;
    };

    // Sets off[i] to the index of row sel[i] of `v` in `key` (Add: adds
    // it), times `scale`; false when an integer is outside the key's range.
    template <bool Str, bool Add>
    static bool index_rows(const Vec& v, const std::uint32_t* sel, std::size_t m, const Key& key, std::uint64_t scale,
                           std::uint64_t* out);
    // Sets up key j from its first batch's vector.
    void bind(std::size_t j, const Vec& v);
    // Widens the integer keys' ranges to take [lo[j], hi[j]], rebuilding the
    // table, or moving the groups into the hash when it would grow past its
    // bound.
    void widen(const std::int64_t* lo, const std::int64_t* hi);
    void rebuild();
    std::uint64_t offset(const Bits& b) const noexcept;
    // The keys of row r.
    Bits bits_of(const Vec* const* keys, std::uint32_t r) const noexcept;
    void assign_hashed(const Vec* const* keys, const std::uint32_t* sel, std::size_t m, std::uint32_t* gid,
                       NewGroup new_group, void* context);

    std::size_t nkeys_;
    std::size_t limit_;
    bool bound_ = false;
    bool hashed_ = false;
    Key keys_[kMaxKeys];
    // Per group (in number order), its keys.
    std::vector<Bits> groups_;
    std::vector<std::int32_t> table_;
    // Per row of a batch, its offset in the table.
    std::vector<std::uint64_t> offsets_;
    support::HashMap<Bits, std::uint32_t, BitsHash> by_bits_;
};

}  // namespace kelvra::runtime::columns
