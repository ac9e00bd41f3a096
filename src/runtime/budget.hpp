// The query budget (`Budget`): the cooperative deadline and cancellation
// check that the long loops of the runtime poll.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "support/interrupt.hpp"

namespace kelvra::runtime {
// A poll is cheap; only now and then does it make a real check. Expiry is
// sticky until `restart`.
class Budget {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint32_t kPollsBetweenChecks = 4096;

    Budget() = default;
    // Deadline = now + `timeout` (saturating) when given, else none; not
    // expired. The cancel flag stays; the host's interrupt check is taken anew.
    void restart(std::optional<Clock::duration> timeout);
    // Installs (null: removes) the flag another holder sets to cancel.
    void set_cancel_flag(std::shared_ptr<std::atomic<bool>> flag) noexcept { cancel_ = std::move(flag); }

    // True once the deadline passed or cancellation was requested; throws
    // support::Interrupted when the host asks to stop.
    bool expired() {
        if (expired_) return true;
        if (!deadline_ && !cancel_ && !interrupt_) return false;
        return count_down();
    }

private:
    bool count_down();

    std::optional<Clock::time_point> deadline_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    support::InterruptCheck interrupt_ = support::interrupt_check();
    std::uint32_t countdown_ = kPollsBetweenChecks;
    std::uint32_t interval_ = kPollsBetweenChecks;
    Clock::time_point last_check_{};  // the last real check (or restart), for the pacing
    bool expired_ = false;
};
}  // namespace kelvra::runtime
