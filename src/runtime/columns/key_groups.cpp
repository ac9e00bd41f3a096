#include "runtime/columns/fold_parts.hpp"

#include <optional>

// The groups of rows under one key column of integers or of strings
// (`KeyGroups`): strings by their dictionary id, integers by value, null
// keys in a group of their own. Once integer keys have made many groups and
// the column's keys span a range not much wider than its rows, they are
// looked up by their offset from the least key instead of by hash.
//
// The caller numbers the groups as they first appear; a key's group keeps
// its number whichever way it is looked up.

namespace kelvra::runtime::columns {

namespace {

// Integer keys are looked up by offset once they make this many groups,
// when their span is below the limit.
constexpr std::size_t kOffsetTableAfter = 4096;
constexpr std::uint64_t kOffsetTableLimit = std::uint64_t{1} << 28;

}  // namespace

void KeyGroups::assign(const PropertyColumn& keys, const std::uint32_t* rows, std::size_t n, std::uint32_t* gid,
                       NewGroup new_group, void* context) {
    const bool str = keys.kind() == PropertyColumn::Kind::Str;
    if (str && by_id_.size() < keys.dict().size()) by_id_.resize(keys.dict().size(), -1);
    const std::uint8_t* nulls = keys.nulls();
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t row = rows[i];
        if (nulls[row] != 0) {
            if (null_group_ < 0) null_group_ = new_group(context, i);
            gid[i] = static_cast<std::uint32_t>(null_group_);
        } else if (str) {
            std::int32_t& g = by_id_[keys.str_ids()[row]];
            if (g < 0) g = static_cast<std::int32_t>(new_group(context, i));
            gid[i] = static_cast<std::uint32_t>(g);
        } else if (!by_offset_.empty()) {
            std::int32_t& g = by_offset_[static_cast<std::uint64_t>(keys.ints()[row]) - offset_base_];
            if (g < 0) g = static_cast<std::int32_t>(new_group(context, i));
            gid[i] = static_cast<std::uint32_t>(g);
        } else {
            const auto [it, added] = by_int_.try_emplace(keys.ints()[row], 0);
            if (added) it->second = new_group(context, i);
            gid[i] = it->second;
            // The map may move into the table now: `it` is not used after.
            if (added && by_int_.size() == kOffsetTableAfter) index_by_offset(keys);
        }
    }
}

void KeyGroups::index_by_offset(const PropertyColumn& keys) {
    const std::int64_t* ints = keys.ints();
    const std::uint8_t* nulls = keys.nulls();
    std::optional<std::int64_t> lo, hi;
    for (std::size_t row = 0; row < keys.size(); ++row) {
        if (nulls[row] != 0) continue;
        const std::int64_t v = ints[row];
        if (!lo || v < *lo) lo = v;
        if (!hi || v > *hi) hi = v;
    }
    if (!lo) return;
    // The span of keys as an unsigned count, which cannot overflow.
    const std::uint64_t span = static_cast<std::uint64_t>(*hi) - static_cast<std::uint64_t>(*lo);
    if (span >= 4 * std::uint64_t{keys.size()} + 1024 || span >= kOffsetTableLimit) return;
    offset_base_ = static_cast<std::uint64_t>(*lo);
    by_offset_.assign(static_cast<std::size_t>(span) + 1, -1);
    for (const auto& [key, group] : by_int_) {
        by_offset_[static_cast<std::uint64_t>(key) - offset_base_] = static_cast<std::int32_t>(group);
    }
    support::HashMap<std::int64_t, std::uint32_t>().swap(by_int_);
}

}  // namespace kelvra::runtime::columns
