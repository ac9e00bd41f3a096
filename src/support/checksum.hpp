// Checksums of whole files written by the system: XXH64 (seed 0), a fast
// 64-bit hash that catches any damage a disk or a copy is likely to do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kelvra::support {

// XXH64 of `bytes` with the given seed.
std::uint64_t xxh64(std::span<const std::uint8_t> bytes, std::uint64_t seed = 0) noexcept;

// XXH64 of bytes given in pieces: digest() after update(a), update(b), ...
// equals xxh64 of the concatenation a, b, ...
class Xxh64Stream {
public:
    explicit Xxh64Stream(std::uint64_t seed = 0) noexcept;
    void update(std::span<const std::uint8_t> bytes) noexcept;
    std::uint64_t digest() const noexcept;

private:
    std::uint64_t seed_;
    std::uint64_t lanes_[4];
    std::uint64_t total_ = 0;
    std::uint8_t pending_[32] = {};
    std::size_t pending_size_ = 0;
};

}  // namespace kelvra::support
