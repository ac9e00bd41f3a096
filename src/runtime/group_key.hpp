// Grouping equality and hashing of values (`eq_value`, `hash_value`) and the
// key of one group or one DISTINCT row (`GroupKey`), for GROUP BY, DISTINCT
// and DISTINCT inside aggregates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "model/value.hpp"
#include "runtime/sip_hasher.hpp"
#include "support/hash_map.hpp"

namespace kelvra::runtime {

// Grouping equality: the same kind on both sides (Int 1 and Float 1.0 are
// different groups), null equal to null, floats by their canonical bits (all
// NaNs one group, -0.0 with 0.0), lists, paths and records element-wise.
bool eq_value(const model::Value& left, const model::Value& right);

// Feeds `value` into `hasher`; values that are `eq_value`-equal feed the same bytes.
void hash_value(const model::Value& value, SipHasher13& hasher);

// The key of one group: its values in key order.
struct GroupKey {
    std::vector<model::Value> values;

    // Same count and `eq_value` pairwise.
    friend bool operator==(const GroupKey& a, const GroupKey& b);
};

// The element count, then every value, through a process-keyed SipHash-1-3.
std::uint64_t hash_group_key(std::span<const model::Value> values);
bool group_keys_equal(std::span<const model::Value> left, std::span<const model::Value> right);

// Hash and equality of group keys for the hash maps of grouping. Both accept a
// span of values too, so a key built in a reused buffer finds its group without
// becoming a `GroupKey` first.
struct GroupKeyHash {
    using is_transparent = void;
    std::size_t operator()(const GroupKey& key) const { return static_cast<std::size_t>(hash_group_key(key.values)); }
    std::size_t operator()(std::span<const model::Value> key) const { return static_cast<std::size_t>(hash_group_key(key)); }
};
struct GroupKeyEq {
    using is_transparent = void;
    static std::span<const model::Value> view(const GroupKey& key) { return key.values; }
    static std::span<const model::Value> view(std::span<const model::Value> key) { return key; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        return group_keys_equal(view(a), view(b));
    }
};

template <class V>
using GroupMap = support::HashMap<GroupKey, V, GroupKeyHash, GroupKeyEq>;
using GroupSet = support::HashSet<GroupKey, GroupKeyHash, GroupKeyEq>;

}  // namespace kelvra::runtime
