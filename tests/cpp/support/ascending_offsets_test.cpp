// Offsets past 4 GiB keep their high bits, however many low halves repeat.
#include "support/ascending_offsets.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace ascending_offsets_test {
namespace {

TEST(AscendingOffsets, KeepsOffsetsAcrossEveryFourGibibytes) {
    constexpr std::uint64_t kGiB4 = std::uint64_t{1} << 32;
    // 0, kGiB4 and 7 * kGiB4 share a low 32-bit half of 0, so only the high bits tell them apart;
    // 0, kGiB4 + 5 and 3 * kGiB4 + 2 each appear twice.
    const std::vector<std::uint64_t> offsets = {0,         0,         17,           kGiB4 - 1,    kGiB4,
                                                kGiB4 + 5, kGiB4 + 5, 3 * kGiB4 + 2, 3 * kGiB4 + 2, 7 * kGiB4};
    kelvra::support::AscendingOffsets list;
    for (const std::uint64_t offset : offsets) list.push_back(offset);
    ASSERT_EQ(list.size(), offsets.size());
    for (std::size_t i = 0; i < offsets.size(); ++i) EXPECT_EQ(list[i], offsets[i]) << i;
    // kGiB4 is below the last value pushed, 7 * kGiB4, so this push must throw, while equal
    // neighbours were accepted above.
    EXPECT_THROW(list.push_back(kGiB4), std::exception);
}

}  // namespace
}  // namespace ascending_offsets_test
