// The query budget: when its real checks happen and what they find.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "runtime/budget.hpp"

namespace kelvra::runtime {
namespace {

// Polls `n` times; true when any of them answered true.
bool any_of_polls(Budget& b, int n) {
    bool any = false;
    for (int i = 0; i < n; ++i) any = b.expired() || any;
    return any;
}

TEST(Budget, UnarmedNeverExpires) {
    Budget b;
    b.restart(std::nullopt);
    EXPECT_FALSE(any_of_polls(b, 3 * 4097));
}

TEST(Budget, PassedDeadlineFoundAtThe4097thPollAndSticky) {
    Budget b;
    b.restart(std::chrono::nanoseconds(0));
    EXPECT_FALSE(any_of_polls(b, 4096));
    EXPECT_TRUE(b.expired());
    EXPECT_TRUE(b.expired());
    // A restart with a distant deadline clears the state.
    b.restart(std::chrono::hours(1));
    EXPECT_FALSE(any_of_polls(b, 3 * 4097));
    // A timeout past the clock's range saturates instead of wrapping.
    b.restart(std::chrono::steady_clock::duration::max());
    EXPECT_FALSE(any_of_polls(b, 3 * 4097));
}

TEST(Budget, CancelFlagReadAtRealChecksAndKeptByRestart) {
    Budget b;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    b.set_cancel_flag(flag);
    b.restart(std::nullopt);
    EXPECT_FALSE(any_of_polls(b, 2 * 4097));
    flag->store(true);
    EXPECT_FALSE(any_of_polls(b, 4096 - 2));  // the countdown is not reset by setting the flag
    EXPECT_TRUE(any_of_polls(b, 4097));
    EXPECT_TRUE(b.expired());

    b.restart(std::nullopt);  // the flag stays installed and set
    EXPECT_FALSE(any_of_polls(b, 4096));
    EXPECT_TRUE(b.expired());
}

}  // namespace
}  // namespace kelvra::runtime
