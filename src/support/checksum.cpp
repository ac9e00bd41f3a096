#include "support/checksum.hpp"

#include <bit>
#include <algorithm>
#include <cstring>

namespace kelvra::support {

namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ull;

// Little-endian loads, whatever the host's byte order.
std::uint64_t load64(const std::uint8_t* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

std::uint32_t load32(const std::uint8_t* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

std::uint64_t lane_round(std::uint64_t acc, std::uint64_t input) noexcept {
    acc += input * kPrime2;
    acc = std::rotl(acc, 31);
    return acc * kPrime1;
}

std::uint64_t merge_round(std::uint64_t acc, std::uint64_t value) noexcept {
    acc ^= lane_round(0, value);
    return acc * kPrime1 + kPrime4;
}

// The last steps of XXH64 over the bytes [p, end) left after the stripes,
// from the accumulated value h (the total length already added).
std::uint64_t finish(std::uint64_t h, const std::uint8_t* p, const std::uint8_t* end) noexcept {
    for (; end - p >= 8; p += 8) {
        h ^= lane_round(0, load64(p));
        h = std::rotl(h, 27) * kPrime1 + kPrime4;
    }
    if (end - p >= 4) {
        h ^= std::uint64_t{load32(p)} * kPrime1;
        h = std::rotl(h, 23) * kPrime2 + kPrime3;
        p += 4;
    }
    for (; p < end; ++p) {
        h ^= std::uint64_t{*p} * kPrime5;
        h = std::rotl(h, 11) * kPrime1;
    }
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime3;
    h ^= h >> 32;
    return h;
}

// How far ahead of the stripe being hashed its bytes are asked for. The
// processor's own prefetching stops at every 4 KiB page, and the pages of a
// large file mapping lie scattered in memory: without the hint a hash of
// one runs at the speed of memory latency, with it at that of the lanes.
// A prefetch never faults, so running past the end of the bytes is harmless.
constexpr std::size_t kPrefetchAhead = 4096;

// Runs the four lanes over every whole 32-byte stripe of [p, end); answers
// where the stripes end. The lanes stay in locals: the bytes may alias the
// array, which would otherwise be stored and loaded again on every stripe.
const std::uint8_t* stripes(std::uint64_t (&v)[4], const std::uint8_t* p, const std::uint8_t* end) noexcept {
    std::uint64_t v0 = v[0];
    std::uint64_t v1 = v[1];
    std::uint64_t v2 = v[2];
    std::uint64_t v3 = v[3];
    for (; end - p >= 32; p += 32) {
        __builtin_prefetch(p + kPrefetchAhead);
        v0 = lane_round(v0, load64(p));
        v1 = lane_round(v1, load64(p + 8));
        v2 = lane_round(v2, load64(p + 16));
        v3 = lane_round(v3, load64(p + 24));
    }
    v[0] = v0;
    v[1] = v1;
    v[2] = v2;
    v[3] = v3;
    return p;
}

// The value the lanes give once all stripes are in.
std::uint64_t merge_lanes(const std::uint64_t (&v)[4]) noexcept {
    std::uint64_t h = std::rotl(v[0], 1) + std::rotl(v[1], 7) + std::rotl(v[2], 12) + std::rotl(v[3], 18);
    for (const std::uint64_t lane : v) h = merge_round(h, lane);
    return h;
}

}  // namespace

std::uint64_t xxh64(std::span<const std::uint8_t> bytes, std::uint64_t seed) noexcept {
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* const end = p + bytes.size();
    std::uint64_t h = seed + kPrime5;
    if (bytes.size() >= 32) {
        std::uint64_t v[4] = {seed + kPrime1 + kPrime2, seed + kPrime2, seed, seed - kPrime1};
        p = stripes(v, p, end);
        h = merge_lanes(v);
    }
    return finish(h + bytes.size(), p, end);
}

Xxh64Stream::Xxh64Stream(std::uint64_t seed) noexcept
    : seed_(seed), lanes_{seed + kPrime1 + kPrime2, seed + kPrime2, seed, seed - kPrime1} {}

void Xxh64Stream::update(std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.empty()) return;
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* const end = p + bytes.size();
    total_ += bytes.size();
    if (pending_size_ > 0) {
        const std::size_t fill = std::min<std::size_t>(32 - pending_size_, bytes.size());
        std::memcpy(pending_ + pending_size_, p, fill);
        pending_size_ += fill;
        p += fill;
        if (pending_size_ < 32) return;
        stripes(lanes_, pending_, pending_ + 32);
        pending_size_ = 0;
    }
    p = stripes(lanes_, p, end);
    pending_size_ = static_cast<std::size_t>(end - p);
    if (pending_size_ > 0) std::memcpy(pending_, p, pending_size_);
}

std::uint64_t Xxh64Stream::digest() const noexcept {
    const std::uint64_t h = total_ >= 32 ? merge_lanes(lanes_) : seed_ + kPrime5;
    return finish(h + total_, pending_, pending_ + pending_size_);
}

}  // namespace kelvra::support
