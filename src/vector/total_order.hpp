// The IEEE 754 total order of single-precision floats, the one order every
// distance is sorted and compared by: negative NaN < -inf < ... < -0.0 <
// +0.0 < ... < +inf < positive NaN. Unlike `<` it is a strict weak order for
// every bit pattern, so heaps and sorts over distances never meet NaN trouble.
#pragma once

#include <bit>
#include <compare>
#include <cstdint>

namespace kelvra::vector {

// A signed key whose integer order is the total order of the float: negative
// floats have their magnitude bits flipped so larger magnitudes sort lower.
constexpr std::int32_t total_order_key(float x) noexcept {
    std::int32_t bits = std::bit_cast<std::int32_t>(x);
    bits ^= static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
    return bits;
}

constexpr std::strong_ordering total_cmp(float a, float b) noexcept { return total_order_key(a) <=> total_order_key(b); }

constexpr bool total_less(float a, float b) noexcept { return total_order_key(a) < total_order_key(b); }

}  // namespace kelvra::vector
