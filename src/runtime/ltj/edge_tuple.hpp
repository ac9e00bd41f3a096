// The tuple of the triple index (source, label, target, edge) and the six
// orderings in which the index keeps its tuples.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kelvra::runtime::ltj {
// Source node, label, target node, edge id; in an ordering list the first
// three are permuted by the ordering. Compares lexicographically.
struct EdgeTuple {
    std::array<std::uint32_t, 4> v{};

    friend auto operator<=>(const EdgeTuple&, const EdgeTuple&) = default;
    friend bool operator==(const EdgeTuple&, const EdgeTuple&) = default;
    std::uint32_t operator[](std::size_t i) const noexcept { return v[i]; }
};

inline constexpr std::size_t kOrderCount = 6;
// Per ordering, the component (0 source, 1 label, 2 target) at each of its
// first three positions.
inline constexpr std::array<std::array<std::uint8_t, 3>, kOrderCount> ORDERS{{
    {0, 1, 2},  // 0 SPO
    {0, 2, 1},  // 1 SOP
    {1, 2, 0},  // 2 POS
    {1, 0, 2},  // 3 PSO
    {2, 0, 1},  // 4 OSP
    {2, 1, 0},  // 5 OPS
}};
inline constexpr std::array<std::string_view, kOrderCount> kOrderNames{"SPO", "SOP", "POS", "PSO", "OSP", "OPS"};

// The tuple (s, p, o, e) with its first three values permuted for ordering k.
inline EdgeTuple permute(const EdgeTuple& spo, std::size_t k) noexcept {
    const auto& o = ORDERS[k];
    return EdgeTuple{{spo.v[o[0]], spo.v[o[1]], spo.v[o[2]], spo.v[3]}};
}

// Sorts `tuples` ascending as they compare (a least-significant-digit radix sort).
void radix_sort(std::vector<EdgeTuple>& tuples);
}  // namespace kelvra::runtime::ltj
