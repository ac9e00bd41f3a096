// The file checksum against reference values of XXH64 (seed 0), on inputs
// that reach every tail path: empty, single bytes, under and over one stripe.
#include <gtest/gtest.h>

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

}  // namespace
