// Checked little-endian reads over a sidecar image.
#include "vector/byte_reader.hpp"

#include <bit>
#include <cstring>
#include <limits>

#include "support/format.hpp"

namespace kelvra::vector {

using support::IoError;
using support::IoResult;

namespace {

template <class T>
T load_le(const std::uint8_t* p) noexcept {
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
    return v;
}

}  // namespace

IoResult<std::span<const std::uint8_t>> ByteReader::take(std::uint64_t n) {
    if (n > remaining()) {
        return support::io_fail(IoError::unexpected_eof(
            support::format("truncated sidecar: wanted {} bytes at offset {}, {} left", n, pos_, remaining())));
    }
    const auto view = bytes_.subspan(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return view;
}

std::uint64_t ByteReader::quad_bytes(std::uint64_t n) noexcept {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    return n > max / 4 ? max : n * 4;
}

IoResult<std::uint8_t> ByteReader::u8() {
    auto b = take(1);
    if (!b) return support::io_fail(std::move(b.error()));
    return (*b)[0];
}

IoResult<std::uint16_t> ByteReader::u16() {
    auto b = take(2);
    if (!b) return support::io_fail(std::move(b.error()));
    return load_le<std::uint16_t>(b->data());
}

IoResult<std::uint32_t> ByteReader::u32() {
    auto b = take(4);
    if (!b) return support::io_fail(std::move(b.error()));
    return load_le<std::uint32_t>(b->data());
}

IoResult<std::uint64_t> ByteReader::u64() {
    auto b = take(8);
    if (!b) return support::io_fail(std::move(b.error()));
    return load_le<std::uint64_t>(b->data());
}

IoResult<std::span<const std::uint8_t>> ByteReader::bytes(std::uint64_t n) { return take(n); }

IoResult<std::vector<float>> ByteReader::f32_vec(std::uint64_t n) {
    auto b = take(quad_bytes(n));
    if (!b) return support::io_fail(std::move(b.error()));
    std::vector<float> out(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = std::bit_cast<float>(load_le<std::uint32_t>(b->data() + 4 * i));
    }
    return out;
}

IoResult<std::vector<std::uint32_t>> ByteReader::u32_vec(std::uint64_t n) {
    auto b = take(quad_bytes(n));
    if (!b) return support::io_fail(std::move(b.error()));
    std::vector<std::uint32_t> out(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = load_le<std::uint32_t>(b->data() + 4 * i);
    return out;
}

}  // namespace kelvra::vector
