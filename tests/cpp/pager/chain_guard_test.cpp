#include "pager/chain_guard.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace {

using kelvra::pager::ChainGuard;
using kelvra::pager::PageId;

// Walks of runs up and down, jumps, and steps back into pages met before
// (the run just walked, an earlier run, or an end of one): the guard must
// refuse exactly the first page met twice, and every page outside 1 ..
// count - 1, with the messages that name them.
TEST(ChainGuard, RefusesExactlyTheFirstRepeatedPage) {
    constexpr std::uint32_t kCount = 400;
    std::mt19937 rng(5);
    for (int walk = 0; walk < 3000; ++walk) {
        ChainGuard guard("u32 list", kCount);
        std::set<PageId> seen;
        PageId at = 1 + rng() % (kCount - 1);
        int direction = 1;
        for (int step = 0; step < 300; ++step) {
            auto entered = guard.enter(at);
            if (!seen.insert(at).second) {
                ASSERT_FALSE(entered.has_value()) << "walk " << walk << " step " << step << " page " << at;
                EXPECT_EQ(entered.error().message, "u32 list loops back to page " + std::to_string(at));
                break;
            }
            ASSERT_TRUE(entered.has_value()) << "walk " << walk << " step " << step << " page " << at << ": "
                                             << entered.error().message;
            const std::uint32_t choice = rng() % 16;
            if (choice == 0) {
                at = 1 + rng() % (kCount - 1);  // a jump anywhere
                direction = rng() % 2 == 0 ? 1 : -1;
            } else if (choice == 1 && !seen.empty()) {
                auto it = seen.begin();
                std::advance(it, static_cast<long>(rng() % seen.size()));
                at = *it;  // back to a page met before
            } else {
                const std::int64_t next = std::int64_t{at} + direction;
                at = next < 1 || next >= kCount ? 1 + rng() % (kCount - 1) : static_cast<PageId>(next);
            }
        }
    }
    for (const PageId outside : {PageId{0}, PageId{kCount}, PageId{kCount + 7}}) {
        ChainGuard guard("blob chain", kCount);
        ASSERT_TRUE(guard.enter(5));
        auto entered = guard.enter(outside);
        ASSERT_FALSE(entered.has_value());
        EXPECT_EQ(entered.error().message, "blob chain links to page " + std::to_string(outside) +
                                               " outside the data pages (total: 400)");
    }
}

}  // namespace
