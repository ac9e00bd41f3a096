// ByteReader: a read position over a whole sidecar file image. Every read
// checks that its bytes remain before it takes them, and a counted read never
// allocates more than the remaining bytes can fill.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "support/error.hpp"

namespace kelvra::vector {

class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

    // Little-endian numbers.
    support::IoResult<std::uint8_t> u8();
    support::IoResult<std::uint16_t> u16();
    support::IoResult<std::uint32_t> u32();
    support::IoResult<std::uint64_t> u64();
    // A view of the next `n` bytes.
    support::IoResult<std::span<const std::uint8_t>> bytes(std::uint64_t n);
    // `n` values of 4 bytes each; a byte count beyond 64 bits is a truncation.
    support::IoResult<std::vector<float>> f32_vec(std::uint64_t n);
    support::IoResult<std::vector<std::uint32_t>> u32_vec(std::uint64_t n);

    std::size_t position() const noexcept { return pos_; }
    std::size_t remaining() const noexcept { return bytes_.size() - pos_; }

private:
    // The next `n` bytes, the position advanced past them; the truncation
    // error "truncated sidecar: wanted {} bytes at offset {}, {} left" when
    // fewer remain.
    support::IoResult<std::span<const std::uint8_t>> take(std::uint64_t n);
    // Bytes of `n` 4-byte values, saturated at the largest u64.
    static std::uint64_t quad_bytes(std::uint64_t n) noexcept;

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

}  // namespace kelvra::vector
