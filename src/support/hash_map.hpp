// The project-wide hash map and hash set. Everything that needs a hash table
// goes through these aliases so the implementation can be swapped in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

namespace kelvra::support {

// A per-process random key, drawn once at first use, mixed into every hash so
// that iteration order never becomes something callers can rely on.
std::uint64_t process_hash_key();

inline std::uint64_t mix64(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

inline std::uint64_t hash_combine(std::uint64_t seed, std::uint64_t value) {
    return mix64(seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)));
}

template <class T>
struct Hash {
    using is_transparent = void;
    template <class U>
    std::size_t operator()(const U& v) const {
        // Every string-like key (std::string, string_view, a literal) hashes
        // as its characters, so string maps can be probed with any of them.
        using H = std::conditional_t<std::is_convertible_v<const U&, std::string_view>, std::string_view, U>;
        return static_cast<std::size_t>(mix64(std::hash<H>{}(v) ^ process_hash_key()));
    }
};

template <class K, class V, class H = Hash<K>, class Eq = std::equal_to<>>
using HashMap = std::unordered_map<K, V, H, Eq>;

template <class K, class H = Hash<K>, class Eq = std::equal_to<>>
using HashSet = std::unordered_set<K, H, Eq>;

}  // namespace kelvra::support
