// The vector passes over 32-bit lists against the plain loop they stand for,
// on every instruction set this processor has: lengths around the vector
// widths, one offender placed at every position, and the extreme values.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/order_scan.hpp"

namespace {

namespace scan = kelvra::support::order_scan;

// The levels to compare with the plain one.
std::vector<scan::Level> vector_levels() {
    std::vector<scan::Level> out;
    for (const scan::Level level : {scan::Level::Sse41, scan::Level::Avx2}) {
        if (scan::available(level)) out.push_back(level);
    }
    return out;
}

// The lists a check meets: ascending lists (strictly, or with equal
// neighbours) in which one value at position `at` drops to 0, jumps to
// UINT32_MAX or repeats its neighbour; plus lists of all zeros and all
// maxima.
std::vector<std::vector<std::uint32_t>> lists_of_length(std::size_t n) {
    std::vector<std::vector<std::uint32_t>> out;
    std::vector<std::uint32_t> ascending(n);
    for (std::size_t i = 0; i < n; ++i) ascending[i] = static_cast<std::uint32_t>(3 * i + 7);
    out.push_back(ascending);
    out.push_back(std::vector<std::uint32_t>(n, 0));
    out.push_back(std::vector<std::uint32_t>(n, UINT32_MAX));
    for (std::size_t at = 0; at < n; ++at) {
        for (const int kind : {0, 1, 2}) {
            std::vector<std::uint32_t> v = ascending;
            if (kind == 0) v[at] = 0;
            if (kind == 1) v[at] = UINT32_MAX;
            if (kind == 2 && at > 0) v[at] = v[at - 1];
            out.push_back(std::move(v));
        }
    }
    return out;
}

TEST(OrderScan, StatsAgreeWithThePlainLoop) {
    const scan::Kernels& plain = scan::kernels(scan::Level::Scalar);
    for (std::size_t n = 0; n <= 70; ++n) {
        for (const std::vector<std::uint32_t>& v : lists_of_length(n)) {
            const scan::OrderStats want = plain.stats(v.data(), v.size());
            for (const scan::Level level : vector_levels()) {
                const scan::OrderStats got = scan::kernels(level).stats(v.data(), v.size());
                ASSERT_EQ(got.most, want.most) << "length " << n << " level " << static_cast<int>(level);
                ASSERT_EQ(got.not_above, want.not_above) << "length " << n << " level " << static_cast<int>(level);
            }
        }
    }
    // The plain loop itself on a few lists.
    const std::vector<std::uint32_t> drops{5, 5, 4, UINT32_MAX, 0, 1};
    EXPECT_EQ(plain.stats(drops.data(), drops.size()).most, UINT32_MAX);
    EXPECT_EQ(plain.stats(drops.data(), drops.size()).not_above, 3u);
    EXPECT_EQ(plain.stats(drops.data(), 0).not_above, 0u);
    EXPECT_EQ(plain.stats(drops.data(), 0).most, 0u);
}

TEST(OrderScan, BlockMaskAgreesWithThePlainLoop) {
    const scan::Kernels& plain = scan::kernels(scan::Level::Scalar);
    for (const std::vector<std::uint32_t>& v : lists_of_length(65)) {
        std::uint32_t want_most = 1;
        const std::uint64_t want = plain.block_not_above(v.data(), want_most);
        for (const scan::Level level : vector_levels()) {
            std::uint32_t most = 1;
            EXPECT_EQ(scan::kernels(level).block_not_above(v.data(), most), want);
            EXPECT_EQ(most, want_most);
        }
    }
    // Bit k answers for b[k + 1] against b[k]; b[0] only precedes.
    std::vector<std::uint32_t> b(65);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint32_t>(i + 10);
    b[0] = UINT32_MAX;
    b[40] = b[39];
    std::uint32_t most = 0;
    EXPECT_EQ(plain.block_not_above(b.data(), most), (std::uint64_t{1} << 0) | (std::uint64_t{1} << 39));
    EXPECT_EQ(most, 74u);
}

}  // namespace
