// hash_string: the hash of the writer's in-memory string indexes (the string
// table's intern index and the element-name deduplication). Strings of up to
// 16 bytes, the common case of names, labels and keys, hash from two loads and
// two multiplications; longer ones take the project-wide string hash. Keyed
// per process like every other hash, so inputs cannot aim at one probe run.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "support/hash_map.hpp"

namespace kelvra::store {

inline std::uint64_t hash_string(std::string_view s) {
    const std::size_t n = s.size();
    if (n > 16) return support::Hash<std::string_view>{}(s);
    const char* p = s.data();
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    if (n >= 8) {
        std::memcpy(&a, p, 8);
        std::memcpy(&b, p + n - 8, 8);
    } else if (n >= 4) {
        std::uint32_t x = 0;
        std::uint32_t y = 0;
        std::memcpy(&x, p, 4);
        std::memcpy(&y, p + n - 4, 4);
        a = x;
        b = y;
    } else if (n > 0) {
        a = static_cast<std::uint64_t>(static_cast<unsigned char>(p[0])) |
            static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8 |
            static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16;
    }
    const std::uint64_t key = support::process_hash_key();
    const unsigned __int128 product = static_cast<unsigned __int128>(a ^ key) *
                                      static_cast<unsigned __int128>(b ^ (key >> 1) ^ (n * 0x9e3779b97f4a7c15ULL));
    return support::mix64(static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64));
}

}  // namespace kelvra::store
