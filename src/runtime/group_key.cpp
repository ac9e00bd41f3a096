// Grouping equality, the value hash and the keyed hasher's process keys.
#include "runtime/group_key.hpp"

#include <bit>
#include <cmath>

namespace kelvra::runtime {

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

std::uint64_t canonical_float_bits(double v) {
    if (std::isnan(v)) return 0x7FF8000000000000ULL;
    if (v == 0.0) return 0;
    return std::bit_cast<std::uint64_t>(v);
}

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

void hash_value(const Value& value, SipHasher13& hasher) {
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

std::uint64_t hash_group_key(std::span<const Value> values) {
    SipHasher13 hasher = SipHasher13::with_process_keys();
    hash_sequence(values, hasher);
    return hasher.finish();
}

}  // namespace kelvra::runtime
