// Checksums of whole files written by the system: XXH64 (seed 0), a fast
// 64-bit hash that catches any damage a disk or a copy is likely to do.
#pragma once

#include <cstdint>
#include <span>

namespace kelvra::support {

// XXH64 of `bytes` with the given seed.
std::uint64_t xxh64(std::span<const std::uint8_t> bytes, std::uint64_t seed = 0) noexcept;

}  // namespace kelvra::support
