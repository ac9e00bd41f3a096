// The file checksum against reference values of XXH64 (seed 0), on inputs
// that reach every tail path: empty, single bytes, under and over one stripe.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <span>
#include <string_view>
#include <vector>

#include "support/checksum.hpp"

namespace {

std::uint64_t of(std::string_view s) {
    return kelvra::support::xxh64({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

TEST(Checksum, MatchesReferenceXxh64) {
    EXPECT_EQ(of(""), 0xef46db3751d8e999ull);
    EXPECT_EQ(of("a"), 0xd24ec4f1a98c6e5bull);
    EXPECT_EQ(of("abc"), 0x44bc2cf5ad770999ull);
    EXPECT_EQ(of(std::string(37, 'x')), 0x1e580c475bdc5381ull);
    std::vector<std::uint8_t> counting(100);
    for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(kelvra::support::xxh64(counting), 0x6ac1e58032166597ull);
}

// Pieces of every size up to past two stripes, cut at every phase of the
// 32-byte stripe, give the hash of the whole.
TEST(Checksum, StreamedPiecesMatchTheWhole) {
    std::vector<std::uint8_t> bytes(300);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const std::span<const std::uint8_t> all(bytes);
    for (const std::size_t length : {0, 5, 31, 32, 33, 64, 100, 300}) {
        const std::uint64_t whole = kelvra::support::xxh64(all.first(length), 9);
        for (std::size_t piece = 1; piece <= 70; ++piece) {
            kelvra::support::Xxh64Stream stream(9);
            for (std::size_t at = 0; at < length; at += piece) stream.update(all.subspan(at, std::min(piece, length - at)));
            stream.update({});
            ASSERT_EQ(stream.digest(), whole) << length << " in pieces of " << piece;
        }
    }
}

// XXH64 as its definition states it, one step at a time, for comparing the
// fast loop against.
std::uint64_t reference_xxh64(std::span<const std::uint8_t> b, std::uint64_t seed) {
    constexpr std::uint64_t p1 = 0x9E3779B185EBCA87ull, p2 = 0xC2B2AE3D27D4EB4Full, p3 = 0x165667B19E3779F9ull,
                            p4 = 0x85EBCA77C2B2AE63ull, p5 = 0x27D4EB2F165667C5ull;
    const auto rd = [&](std::size_t at, int width) {
        std::uint64_t v = 0;
        for (int i = width - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
        return v;
    };
    const auto round = [&](std::uint64_t acc, std::uint64_t in) { return std::rotl(acc + in * p2, 31) * p1; };
    std::size_t i = 0;
    std::uint64_t h;
    if (b.size() >= 32) {
        std::uint64_t v[4] = {seed + p1 + p2, seed + p2, seed, seed - p1};
        for (; i + 32 <= b.size(); i += 32)
            for (int l = 0; l < 4; ++l) v[l] = round(v[l], rd(i + 8 * static_cast<std::size_t>(l), 8));
        h = std::rotl(v[0], 1) + std::rotl(v[1], 7) + std::rotl(v[2], 12) + std::rotl(v[3], 18);
        for (const std::uint64_t lane : v) h = (h ^ round(0, lane)) * p1 + p4;
    } else {
        h = seed + p5;
    }
    h += b.size();
    for (; i + 8 <= b.size(); i += 8) h = std::rotl(h ^ round(0, rd(i, 8)), 27) * p1 + p4;
    if (i + 4 <= b.size()) {
        h = std::rotl(h ^ rd(i, 4) * p1, 23) * p2 + p3;
        i += 4;
    }
    for (; i < b.size(); ++i) h = std::rotl(h ^ b[i] * p5, 11) * p1;
    h = (h ^ h >> 33) * p2;
    h = (h ^ h >> 29) * p3;
    return h ^ h >> 32;
}

// Random bytes of odd lengths, from under a stripe to many pages, at every
// alignment of the first byte: the fast loop gives the definition's value.
TEST(Checksum, RandomBuffersMatchTheDefinition) {
    std::mt19937_64 random(20261216);
    std::vector<std::uint8_t> bytes(3 * 65536 + 64);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
    const std::span<const std::uint8_t> all(bytes);
    for (const std::size_t length : {1, 7, 33, 63, 4095, 4097, 12345, 65537, 3 * 65536 + 1}) {
        for (const std::size_t offset : {0, 1, 3, 7, 13}) {
            const std::span<const std::uint8_t> piece = all.subspan(offset, length);
            const std::uint64_t seed = random() % 2 == 0 ? 0 : random();
            ASSERT_EQ(kelvra::support::xxh64(piece, seed), reference_xxh64(piece, seed))
                << length << " bytes at offset " << offset;
        }
    }
}

}  // namespace
