// Checked little-endian reads over a sidecar image or file.
#include "vector/byte_reader.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "support/format.hpp"
#include "support/regular_file.hpp"

namespace kelvra::vector {

using support::IoError;
using support::IoResult;

namespace {

// The least a read from a file takes, and the most a counted read takes at a
// time: a multiple of 4.
constexpr std::size_t kChunk = std::size_t{1} << 16;

// Assembles a T from sizeof(T) bytes, least significant first, whatever the host's byte order; for
// a uint16_t the bytes 0x34, 0x12 give 0x1234.
template <class T>
T load_le(const std::uint8_t* p) noexcept {
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
    return v;
}

}  // namespace

// The offset in the message is the read position before the failed read, since take and require
// fail without advancing.
IoError ByteReader::truncated(std::uint64_t wanted, std::uint64_t left) const {
    return IoError::unexpected_eof(
        support::format("truncated sidecar: wanted {} bytes at offset {}, {} left", wanted, pos_, left));
}

// Refills the window so it holds at least n bytes from the read position on; base_ is the offset
// of view_'s first byte.
IoResult<void> ByteReader::load(std::size_t n) {
    KELVRA_CHECK(fd_ >= 0, "a sidecar image read past its end");
    // The bytes from the position on that the window holds move to its front.
    const std::uint64_t held_end = base_ + view_.size();
    // Bytes already held past the position are kept rather than read again; if the window ends at
    // or before the position, nothing is kept.
    const auto kept = static_cast<std::size_t>(held_end > pos_ ? held_end - pos_ : 0);
    if (kept > 0) std::memmove(buffer_.data(), view_.data() + (pos_ - base_), kept);
    // Reads at least a full chunk when the data allows, so small reads share one refill; e.g. n =
    // 8 with 3 bytes kept reads 65533 more, or only what remains near the end.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining(), std::max(n, kChunk)));
    if (buffer_.size() < want) buffer_.resize(want);
    auto got = support::read_at(fd_, pos_ + kept, std::span(buffer_.data() + kept, want - kept));
    if (!got) return std::unexpected(std::move(got.error()));
    // Set only after a successful read, so a failed read leaves base_ unchanged.
    base_ = pos_;
    view_ = std::span<const std::uint8_t>(buffer_.data(), kept + *got);
    // remaining() already covered n, so a short read here means the file ended early.
    if (view_.size() < n) return support::io_fail(truncated(n, view_.size()));  // the file shrank
    return {};
}

// Checks the length first, so a request past the end fails with a truncation error before any I/O;
// the returned span points into the window and lasts only until the next refill.
IoResult<std::span<const std::uint8_t>> ByteReader::take(std::uint64_t n) {
    if (auto enough = require(n); !enough) return std::unexpected(std::move(enough.error()));
    if (pos_ + n > base_ + view_.size()) {
        if (auto loaded = load(static_cast<std::size_t>(n)); !loaded) return std::unexpected(std::move(loaded.error()));
    }
    const auto view = view_.subspan(static_cast<std::size_t>(pos_ - base_), static_cast<std::size_t>(n));
    pos_ += n;
    return view;
}

// Saturates instead of wrapping, so a huge count fails require; e.g. n = 2^62 yields the maximum,
// not 0.
std::uint64_t ByteReader::quad_bytes(std::uint64_t n) noexcept {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    return n > max / 4 ? max : n * 4;
}

IoResult<void> ByteReader::require(std::uint64_t n) const {
    if (n > remaining()) return support::io_fail(truncated(n, remaining()));
    return {};
}

template <class T, class Convert>
IoResult<void> ByteReader::quads(std::uint64_t n, std::vector<T>& out, Convert&& convert) {
    if (auto enough = require(quad_bytes(n)); !enough) return enough;
    // The reservation is capped at kChunk entries, so a large count grows the vector only as data
    // actually arrives.
    out.reserve(out.size() + static_cast<std::size_t>(std::min<std::uint64_t>(n, kChunk)));
    for (std::uint64_t done = 0; done < n;) {
        // At most kChunk / 4 = 16384 values per take, so each take asks for at most kChunk bytes.
        const std::uint64_t count = std::min<std::uint64_t>(n - done, kChunk / 4);
        auto b = take(count * 4);
        if (!b) return std::unexpected(std::move(b.error()));
        for (std::size_t i = 0; i < count; ++i) out.push_back(convert(load_le<std::uint32_t>(b->data() + 4 * i)));
        done += count;
    }
    return {};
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

// Each 32-bit word is reinterpreted bit for bit as a float, with no numeric conversion.
IoResult<std::vector<float>> ByteReader::f32_vec(std::uint64_t n) {
    std::vector<float> out;
    auto read = quads(n, out, [](std::uint32_t bits) { return std::bit_cast<float>(bits); });
    if (!read) return std::unexpected(std::move(read.error()));
    return out;
}

IoResult<std::vector<std::uint32_t>> ByteReader::u32_vec(std::uint64_t n) {
    std::vector<std::uint32_t> out;
    auto read = append_u32(n, out);
    if (!read) return std::unexpected(std::move(read.error()));
    return out;
}

// Appends after any values already in out.
IoResult<void> ByteReader::append_u32(std::uint64_t n, std::vector<std::uint32_t>& out) {
    return quads(n, out, [](std::uint32_t bits) { return bits; });
}

}  // namespace kelvra::vector
