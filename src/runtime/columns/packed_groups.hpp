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

#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/columns/column_kernels.hpp"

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
    ~PackedGroups();

    // Sets gid[i] to the group of row sel[i] of the key vectors `keys`
    // (each `takes`, of the same lanes and dictionaries on every call), for
    // i < m; calls `new_group(context, sel[i])` for each key seen the first
    // time.
    void assign(const Vec* const* keys, const std::uint32_t* sel, std::size_t m, std::uint32_t* gid,
                NewGroup new_group, void* context);

private:
    // The keys' ranges, the table and the hash (packed_groups.cpp).
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelvra::runtime::columns
