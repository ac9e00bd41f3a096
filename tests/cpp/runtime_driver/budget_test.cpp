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

    b.restart(std::nullopt);
    EXPECT_FALSE(any_of_polls(b, 4096));
    EXPECT_EQ(HostCheck::calls, 0);
    EXPECT_FALSE(b.expired());
    EXPECT_EQ(HostCheck::calls, 1);

    HostCheck::stop = true;
    EXPECT_FALSE(any_of_polls(b, 4096));
    EXPECT_THROW((void)b.expired(), support::Interrupted);
    EXPECT_EQ(HostCheck::calls, 2);
    // Sticky afterwards: the search that catches nothing stops anyway.
    EXPECT_TRUE(b.expired());
    EXPECT_EQ(HostCheck::calls, 2);

    // A deadline found first expires the budget without asking the host.
    b.restart(std::chrono::nanoseconds(0));
    EXPECT_FALSE(any_of_polls(b, 4096));
    EXPECT_TRUE(b.expired());
    EXPECT_EQ(HostCheck::calls, 2);
}

TEST(Budget, SlowPollsBringTheHostChecksCloser) {
    const HostCheck host;
    Budget b;
    b.restart(std::nullopt);
    // Real checks further apart than the spacing halve the interval.
    EXPECT_FALSE(any_of_polls(b, 4096));
    std::this_thread::sleep_for(Budget::kCheckSpacing + std::chrono::milliseconds(5));
    EXPECT_FALSE(b.expired());
    EXPECT_EQ(HostCheck::calls, 1);
    EXPECT_FALSE(any_of_polls(b, 2048));
    std::this_thread::sleep_for(Budget::kCheckSpacing + std::chrono::milliseconds(5));
    EXPECT_FALSE(b.expired());
    EXPECT_EQ(HostCheck::calls, 2);
    EXPECT_FALSE(any_of_polls(b, 1024));
    EXPECT_EQ(HostCheck::calls, 2);
    EXPECT_FALSE(b.expired());
    EXPECT_EQ(HostCheck::calls, 3);
    // A restart starts over at the full interval.
    b.restart(std::nullopt);
    EXPECT_FALSE(any_of_polls(b, 4096));
    EXPECT_EQ(HostCheck::calls, 3);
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

}  // namespace
}  // namespace kelvra::runtime
