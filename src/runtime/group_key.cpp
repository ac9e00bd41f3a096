// Grouping equality, the value hash and the keyed hasher's process keys.
// Grouping and DISTINCT hash with a keyed SipHash so that grouped outside
// data cannot force collisions; integers are written as little-endian bytes
// so that a hash does not depend on the host. A group key hashes its element
// count, then every value, through the process-keyed SipHash-1-3.
#include "runtime/group_key.hpp"

#include <bit>
#include <cmath>
#include <cstring>

namespace kelvra::runtime {

// The keyed hasher's members, here with the grouping hash that runs them
// per value.
template <int C, int D>
SipHasher<C, D>::SipHasher(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

template <int C, int D>
void SipHasher<C, D>::write(const void* data, std::size_t len) {
    const auto* p = static_cast<const unsigned char*>(data);
    length_ += len;
    while (len > 0 && ntail_ != 0) {
        push_byte(*p++);
        --len;
    }
    for (; len >= 8; p += 8, len -= 8) {
        std::uint64_t m;
        std::memcpy(&m, p, 8);
        if constexpr (std::endian::native == std::endian::big) m = std::byteswap(m);
        compress(m);
    }
    while (len-- > 0) push_byte(*p++);
}

template <int C, int D>
void SipHasher<C, D>::write_u8(std::uint8_t v) {
    ++length_;
    push_byte(v);
}

template <int C, int D>
void SipHasher<C, D>::write_u32(std::uint32_t v) {
    if (ntail_ <= 4) {
        tail_ |= static_cast<std::uint64_t>(v) << (8 * ntail_);
        ntail_ += 4;
        length_ += 4;
        if (ntail_ == 8) flush_tail();
        return;
    }
    write_le(v, 4);
}

template <int C, int D>
void SipHasher<C, D>::write_u64(std::uint64_t v) {
    if (ntail_ == 0) {
        length_ += 8;
        compress(v);
        return;
    }
    write_le(v, 8);
}

template <int C, int D>
std::uint64_t SipHasher<C, D>::finish() const {
    SipHasher s = *this;
    const std::uint64_t b = ((s.length_ & 0xff) << 56) | s.tail_;
    s.compress(b);
    s.v2_ ^= 0xff;
    for (int i = 0; i < D; ++i) s.round();
    return s.v0_ ^ s.v1_ ^ s.v2_ ^ s.v3_;
}

template <int C, int D>
void SipHasher<C, D>::round() {
    v0_ += v1_;
    v1_ = std::rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = std::rotl(v0_, 32);
    v2_ += v3_;
    v3_ = std::rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = std::rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = std::rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = std::rotl(v2_, 32);
}

template <int C, int D>
void SipHasher<C, D>::compress(std::uint64_t m) {
    v3_ ^= m;
    for (int i = 0; i < C; ++i) round();
    v0_ ^= m;
}

template <int C, int D>
void SipHasher<C, D>::push_byte(unsigned char b) {
    tail_ |= static_cast<std::uint64_t>(b) << (8 * ntail_);
    if (++ntail_ == 8) flush_tail();
}

template <int C, int D>
void SipHasher<C, D>::flush_tail() {
    compress(tail_);
    tail_ = 0;
    ntail_ = 0;
}

template <int C, int D>
void SipHasher<C, D>::write_le(std::uint64_t v, int bytes) {
    length_ += static_cast<std::uint64_t>(bytes);
    for (int i = 0; i < bytes; ++i) push_byte(static_cast<unsigned char>(v >> (8 * i)));
}

// SipHash-1-3 for grouping; SipHash-2-4, the standard variant, for checking
// the hasher against the published vectors.
template class SipHasher<1, 3>;
template class SipHasher<2, 4>;

namespace {

using model::Value;
using Kind = model::Value::Kind;

bool sequences_equal(std::span<const Value> left, std::span<const Value> right) {
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (!eq_value(left[i], right[i])) return false;
    }
    return true;
}

void hash_sequence(std::span<const Value> values, SipHasher13& hasher) {
    hasher.write_u64(values.size());
    for (const Value& v : values) hash_value(v, hasher);
}

}  // namespace

SipHasher13 SipHasher13::with_process_keys() {
    const std::uint64_t k0 = support::process_hash_key();
    return SipHasher13(k0, support::mix64(k0 ^ 0x9e3779b97f4a7c15ULL));
}

namespace {

// The bit pattern grouping uses for a float: NaNs as 0x7FF8000000000000 and -0.0 as +0.0.
std::uint64_t canonical_float_bits(double v) {
    if (std::isnan(v)) return 0x7FF8000000000000ULL;
    if (v == 0.0) return 0;
    return std::bit_cast<std::uint64_t>(v);
}

}  // namespace

bool eq_value(const Value& left, const Value& right) {
    if (left.kind() != right.kind()) return false;
    switch (left.kind()) {
        case Kind::Float: return canonical_float_bits(left.as_float()) == canonical_float_bits(right.as_float());
        case Kind::List: return sequences_equal(left.as_list(), right.as_list());
        case Kind::Path: return sequences_equal(left.as_path(), right.as_path());
        case Kind::Record: {
            // Entries are sorted by key, so equal key sets pair up in order.
            const model::Record& l = left.as_record();
            const model::Record& r = right.as_record();
            if (l.size() != r.size()) return false;
            for (auto a = l.begin(), b = r.begin(); a != l.end(); ++a, ++b) {
                if (a->first != b->first || !eq_value(a->second, b->second)) return false;
            }
            return true;
        }
        default: return left == right;
    }
}

// Per value of every key hashed: the hasher's members, defined above, are
// inlined here whole (flatten), as they were while the header defined them.
[[gnu::flatten]] void hash_value(const Value& value, SipHasher13& hasher) {
    hasher.write_u64(static_cast<std::uint64_t>(value.kind()));
    switch (value.kind()) {
        case Kind::Null: return;
        case Kind::Int: hasher.write_u64(static_cast<std::uint64_t>(value.as_int())); return;
        case Kind::Float: hasher.write_u64(canonical_float_bits(value.as_float())); return;
        case Kind::Str:
            hasher.write(value.as_str());
            hasher.write_u8(0xFF);
            return;
        case Kind::Bool: hasher.write_u8(value.as_bool() ? 1 : 0); return;
        case Kind::List: hash_sequence(value.as_list(), hasher); return;
        case Kind::Record:
            hasher.write_u64(value.as_record().size());
            for (const auto& [key, item] : value.as_record()) {
                hasher.write(key);
                hasher.write_u8(0xFF);
                hash_value(item, hasher);
            }
            return;
        case Kind::Node: hasher.write_u32(value.as_node()); return;
        case Kind::Edge: hasher.write_u32(value.as_edge()); return;
        case Kind::Path: hash_sequence(value.as_path(), hasher); return;
        case Kind::Date: hasher.write_u32(static_cast<std::uint32_t>(value.as_date())); return;
        case Kind::LocalDatetime: hasher.write_u64(static_cast<std::uint64_t>(value.as_local_datetime())); return;
    }
}

bool operator==(const GroupKey& a, const GroupKey& b) { return group_keys_equal(a.values, b.values); }

bool group_keys_equal(std::span<const Value> left, std::span<const Value> right) {
    return sequences_equal(left, right);
}

[[gnu::flatten]] std::uint64_t hash_group_key(std::span<const Value> values) {
    SipHasher13 hasher = SipHasher13::with_process_keys();
    hash_sequence(values, hasher);
    return hasher.finish();
}

}  // namespace kelvra::runtime
