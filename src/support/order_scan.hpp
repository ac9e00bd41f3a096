// Whole-array passes over lists of unsigned 32-bit values that data read
// from a file is checked with: the largest value and the places where a
// value is not above the one before it. They only tell whether something is
// wrong; the callers look for the first offender with plain loops when one
// is, so the passes can go many values at a time (SSE4.1, which every
// processor the library runs on has, and AVX2 where the processor has it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kelvra::support::order_scan {

struct OrderStats {
    std::uint32_t most = 0;          // the largest value, 0 for an empty list
    std::uint64_t not_above = 0;     // positions i >= 1 with v[i] <= v[i - 1]
};

// The instruction sets a pass can use; every level is a complete
// implementation, `Scalar` the reference for the others.
enum class Level { Scalar, Sse41, Avx2 };

struct Kernels {
    // The largest value and the count of values not above their predecessor.
    OrderStats (*stats)(const std::uint32_t* v, std::size_t n) noexcept;
    // For a block of 65 values b[0..64]: bit k set where b[k + 1] <= b[k];
    // `most` becomes the largest of b[1..64].
    std::uint64_t (*block_not_above)(const std::uint32_t* b, std::uint32_t& most) noexcept;
};

// Whether this processor runs the level's passes.
bool available(Level level) noexcept;
// The passes of one level (which must be available).
const Kernels& kernels(Level level) noexcept;
// The passes of the widest available level, chosen once.
const Kernels& best() noexcept;

inline OrderStats stats(std::span<const std::uint32_t> v) noexcept { return best().stats(v.data(), v.size()); }

}  // namespace kelvra::support::order_scan
