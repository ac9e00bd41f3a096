// The query budget: when its real checks happen and what they find.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "runtime/budget.hpp"
#include "support/interrupt.hpp"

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

// A host interrupt check for the duration of a test: counts its calls and
// answers `stop`.
struct HostCheck {
    static inline int calls = 0;
    static inline bool stop = false;
    static bool check() {
        ++calls;
        return stop;
    }
    HostCheck() {
        calls = 0;
        stop = false;
        support::set_interrupt_check(&check);
    }
    ~HostCheck() { support::set_interrupt_check(nullptr); }
};

TEST(Budget, HostCheckAskedAtRealChecksAndThrowsWithoutExpiringEarlier) {
    Budget b;
    b.restart(std::nullopt);
    const HostCheck host;
    // Taken at restart, not while running.
    EXPECT_FALSE(any_of_polls(b, 2 * 4097));
    EXPECT_EQ(HostCheck::calls, 0);

    // Once taken, the first poll asks.
    b.restart(std::nullopt);
    EXPECT_FALSE(b.expired());
    EXPECT_EQ(HostCheck::calls, 1);

    HostCheck::stop = true;
    EXPECT_THROW((void)any_of_polls(b, 3), support::Interrupted);
    const int asked = HostCheck::calls;
    // Sticky afterwards: the search that catches nothing stops anyway.
    EXPECT_TRUE(b.expired());
    EXPECT_EQ(HostCheck::calls, asked);

    // A deadline found first expires the budget without asking the host.
    b.restart(std::chrono::nanoseconds(0));
    EXPECT_TRUE(b.expired());
    EXPECT_EQ(HostCheck::calls, asked);
}

// Polls until the host is asked `n` more times; the number of polls it took.
int polls_until_asked(Budget& b, int n) {
    const int target = HostCheck::calls + n;
    int polls = 0;
    while (HostCheck::calls < target) {
        EXPECT_FALSE(b.expired());
        ++polls;
    }
    return polls;
}

TEST(Budget, HostChecksPacedByTheCostOfThePolls) {
    using support::CheckPacing;
    const HostCheck host;
    Budget b;
    b.restart(std::nullopt);
    // Quick polls: the interval doubles up to its maximum.
    EXPECT_EQ(polls_until_asked(b, 1), 1);
    EXPECT_EQ(polls_until_asked(b, 1), 2);
    for (int i = 0; i < 20; ++i) (void)polls_until_asked(b, 1);
    EXPECT_EQ(polls_until_asked(b, 1), static_cast<int>(CheckPacing::kMaxInterval));
    // Polls that take a millisecond each: asked within one long interval,
    // then about every spacing.
    auto slow_polls_until_asked = [&b] {
        const int target = HostCheck::calls + 1;
        std::uint32_t polls = 0;
        while (HostCheck::calls < target && polls <= CheckPacing::kMaxInterval) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_FALSE(b.expired());
            ++polls;
        }
        return polls;
    };
    EXPECT_LE(slow_polls_until_asked(), CheckPacing::kMaxInterval);
    EXPECT_LE(slow_polls_until_asked(), 2 * CheckPacing::kSpacing / std::chrono::milliseconds(1));
    // A restart starts over at the shortest interval.
    b.restart(std::nullopt);
    EXPECT_EQ(polls_until_asked(b, 1), 1);
}

TEST(CheckPacing, IntervalFollowsTheTimeSpent) {
    using support::CheckPacing;
    using std::chrono::milliseconds;
    EXPECT_EQ(CheckPacing::next_interval(8, milliseconds(0)), 16u);
    EXPECT_EQ(CheckPacing::next_interval(CheckPacing::kMaxInterval, milliseconds(0)), CheckPacing::kMaxInterval);
    EXPECT_EQ(CheckPacing::next_interval(0, milliseconds(0)), 2u);
    // Neither quick nor slow: kept.
    EXPECT_EQ(CheckPacing::next_interval(100, CheckPacing::kSpacing / 2), 100u);
    // Slow: in proportion, never below 1.
    EXPECT_EQ(CheckPacing::next_interval(256, CheckPacing::kSpacing * 4), 64u);
    EXPECT_EQ(CheckPacing::next_interval(256, std::chrono::hours(1)), 1u);
    EXPECT_EQ(CheckPacing::next_interval(1u << 20, CheckPacing::kSpacing), CheckPacing::kMaxInterval);
}

TEST(InterruptPoll, ThrowsWithinOneIntervalOnceTheHostAsks) {
    const HostCheck host;
    for (int i = 0; i < 4097; ++i) support::poll_interrupt();
    const int asked = HostCheck::calls;
    EXPECT_GE(asked, 1);
    HostCheck::stop = true;
    EXPECT_THROW(
        {
            for (int i = 0; i < 4097; ++i) support::poll_interrupt();
        },
        support::Interrupted);
    EXPECT_EQ(HostCheck::calls, asked + 1);
    support::set_interrupt_check(nullptr);
    for (int i = 0; i < 3 * 4097; ++i) support::poll_interrupt();  // nothing installed: nothing thrown
}

TEST(InterruptPoll, PollsThatTurnSlowAskSoon) {
    using support::CheckPacing;
    const HostCheck host;
    for (int i = 0; i < 64 * 4097; ++i) support::poll_interrupt();  // quick: the longest interval
    // Each poll now takes a millisecond: the host is asked within one long
    // interval, and then about every spacing.
    auto slow_polls_until_asked = [] {
        const int target = HostCheck::calls + 1;
        std::uint32_t polls = 0;
        while (HostCheck::calls < target && polls <= CheckPacing::kMaxInterval) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            support::poll_interrupt();
            ++polls;
        }
        return polls;
    };
    EXPECT_LE(slow_polls_until_asked(), CheckPacing::kMaxInterval);
    EXPECT_LE(slow_polls_until_asked(), 2 * CheckPacing::kSpacing / std::chrono::milliseconds(1));
    support::set_interrupt_check(nullptr);
}

}  // namespace
}  // namespace kelvra::runtime
