// The file checksum against reference values of XXH64 (seed 0), on inputs
// that reach every tail path: empty, single bytes, under and over one stripe.
#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
