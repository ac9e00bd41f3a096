// Grouping equality and hashing of values (`eq_value`, `hash_value`) and the
// key of one group or DISTINCT row (`GroupKey`) with its hash-map functors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "model/value.hpp"
#include "support/hash_map.hpp"

namespace kelvra::runtime {
// SipHash-C-D over the bytes written to it, integers as little-endian bytes.
// Instantiated for SipHash-1-3 and SipHash-2-4.
template <int C, int D>
class SipHasher {
public:
    SipHasher(std::uint64_t k0, std::uint64_t k1);
    void write(const void* data, std::size_t len);
    void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
    void write_u8(std::uint8_t v);
    void write_u32(std::uint32_t v);
    void write_u64(std::uint64_t v);
    std::uint64_t finish() const;

private:
    void round();
    void compress(std::uint64_t m);
    void push_byte(unsigned char b);
    void flush_tail();
    void write_le(std::uint64_t v, int bytes);

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;  // bytes since the last whole word, the first lowest
    unsigned ntail_ = 0;
    std::uint64_t length_ = 0;
};

// The hasher of grouping keys, keyed with the process's random hash key.
class SipHasher13 : public SipHasher<1, 3> {
public:
    using SipHasher<1, 3>::SipHasher;
    static SipHasher13 with_process_keys();
};

// Grouping equality: the same kind on both sides (Int 1 and Float 1.0 differ),
// null equal to null, floats by canonical bits (NaNs one group, -0.0 with 0.0),
// lists, paths and records element-wise.
bool eq_value(const model::Value& left, const model::Value& right);
// Feeds `value` into `hasher`; `eq_value`-equal values feed the same bytes.
void hash_value(const model::Value& value, SipHasher13& hasher);

// The key of one group: its values in key order; equal when pairwise `eq_value`.
struct GroupKey {
    std::vector<model::Value> values;
    friend bool operator==(const GroupKey& a, const GroupKey& b);
};

std::uint64_t hash_group_key(std::span<const model::Value> values);
bool group_keys_equal(std::span<const model::Value> left, std::span<const model::Value> right);

// Hash and equality of group keys; both take a span of values too, so a key in
// a reused buffer finds its group without becoming a `GroupKey`.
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
    bool operator()(const A& a, const B& b) const { return group_keys_equal(view(a), view(b)); }
};

template <class V>
using GroupMap = support::HashMap<GroupKey, V, GroupKeyHash, GroupKeyEq>;
using GroupSet = support::HashSet<GroupKey, GroupKeyHash, GroupKeyEq>;
}  // namespace kelvra::runtime
