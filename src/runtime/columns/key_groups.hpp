// The groups of rows under one key column of integers or of strings
// (`KeyGroups`): strings by their dictionary id, integers by value, null
// keys in a group of their own. Once integer keys have made many groups and
// the column's keys span a range not much wider than its rows, they are
// looked up by their offset from the least key instead of by hash.
//
// The caller numbers the groups as they first appear; a key's group keeps
// its number whichever way it is looked up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/columns/property_column.hpp"
#include "support/hash_map.hpp"

namespace kelvra::runtime::columns {

class KeyGroups {
public:
    // Whether `keys` is a column these groups can key on.
    static bool takes(const PropertyColumn& keys) noexcept {
        return keys.kind() == PropertyColumn::Kind::Int || keys.kind() == PropertyColumn::Kind::Str;
    }

    // Numbers the group whose first row is row `i` of the batch.
    using NewGroup = std::uint32_t (*)(void* context, std::size_t i);

    // Sets gid[i] to the group of the key at position rows[i] of `keys`, for
    // i < n; calls `new_group(context, i)` for each key seen the first time.
    // `keys` is the same column on every call.
    void assign(const PropertyColumn& keys, const std::uint32_t* rows, std::size_t n, std::uint32_t* gid,
                NewGroup new_group, void* context);

private:
    // Moves the groups of `by_int_` into `by_offset_` when the span of
    // `keys` allows it.
    void index_by_offset(const PropertyColumn& keys);

    std::vector<std::int32_t> by_id_;
    support::HashMap<std::int64_t, std::uint32_t> by_int_;
    std::vector<std::int32_t> by_offset_;
    std::uint64_t offset_base_ = 0;
    std::int64_t null_group_ = -1;
};

}  // namespace kelvra::runtime::columns
