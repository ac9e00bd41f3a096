// The query budget (`Budget`): the cooperative deadline and cancellation check
// that the long loops of path search, the join engine, vector search,
// aggregation and sorting poll.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "support/interrupt.hpp"

namespace kelvra::runtime {

// Polls are cheap: a poll makes a real check (clock, cancel flag, then the
// host's interrupt check, support::interrupt_check) only now and then.
// Without the host's check the interval is fixed, so the first real check
// after a restart is the 4097th poll; with it, the checks are paced by time,
// so that a search whose every poll is costly still stops within a few
// milliseconds. Expiry is sticky until `restart`. The host's check does not
// expire the budget: it makes the real check throw support::Interrupted, so
// that the statement unwinds with no partial result.
class Budget {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint32_t kPollsBetweenChecks = 4096;

    // No deadline, no cancel flag, countdown full, not expired.
    Budget() = default;

    // Deadline = now + `timeout` when one is given (saturating at the clock's
    // latest instant), else none; countdown full; not expired. The cancel flag
    // stays; the host's interrupt check is taken anew.
    void restart(std::optional<Clock::duration> timeout);

    // Installs (or, with null, removes) the flag another holder may set to
    // request cancellation.
    void set_cancel_flag(std::shared_ptr<std::atomic<bool>> flag) noexcept { cancel_ = std::move(flag); }

    // True once the deadline has passed or cancellation was requested, as
    // found by the real checks; the poller then stops its search. Throws
    // support::Interrupted when a real check finds the host asking to stop.
    bool expired() {
        if (expired_) return true;
        if (!deadline_ && !cancel_ && !interrupt_) return false;
        return count_down();
    }

    std::optional<Clock::time_point> deadline() const noexcept { return deadline_; }

private:
    bool count_down();

    std::optional<Clock::time_point> deadline_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    support::InterruptCheck interrupt_ = support::interrupt_check();
    std::uint32_t countdown_ = kPollsBetweenChecks;
    std::uint32_t interval_ = kPollsBetweenChecks;
    // The instant of the last real check (or of the restart), for the pacing.
    Clock::time_point last_check_{};
    bool expired_ = false;
};

}  // namespace kelvra::runtime
