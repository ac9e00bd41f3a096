// The query budget (`Budget`): the cooperative deadline and cancellation check
// that the long loops of path search, the join engine and vector search poll.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace kelvra::runtime {

// Invariants: `expired_` is sticky until `restart`. Without a deadline and
// without a cancel flag a poll is one test and counts nothing; otherwise every
// poll decrements the countdown, and a poll that finds it at 0 resets it to
// `kPollsBetweenChecks` and makes a real check (clock, then cancel flag), so
// the first real check after a restart is the 4097th poll.
class Budget {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint32_t kPollsBetweenChecks = 4096;

    // No deadline, no cancel flag, countdown full, not expired.
    Budget() = default;

    // Deadline = now + `timeout` when one is given (saturating at the clock's
    // latest instant), else none; countdown full; not expired. The cancel flag
    // stays.
    void restart(std::optional<Clock::duration> timeout);

    // Installs (or, with null, removes) the flag another holder may set to
    // request cancellation.
    void set_cancel_flag(std::shared_ptr<std::atomic<bool>> flag) noexcept { cancel_ = std::move(flag); }

    // True once the deadline has passed or cancellation was requested, as
    // found by the real checks; the poller then stops its search.
    bool expired() {
        if (expired_) return true;
        if (!deadline_ && !cancel_) return false;
        return count_down();
    }

    std::optional<Clock::time_point> deadline() const noexcept { return deadline_; }

private:
    bool count_down();

    std::optional<Clock::time_point> deadline_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    std::uint32_t countdown_ = kPollsBetweenChecks;
    bool expired_ = false;
};

}  // namespace kelvra::runtime
