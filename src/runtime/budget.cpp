// The query budget's restart and its counted real check.
#include "runtime/budget.hpp"

#include <algorithm>

namespace kelvra::runtime {

void Budget::restart(std::optional<Clock::duration> timeout) {
    if (timeout) {
        const Clock::time_point now = Clock::now();
        const Clock::duration room = Clock::time_point::max() - now;
        deadline_ = *timeout >= room ? Clock::time_point::max() : now + std::max(*timeout, Clock::duration::zero());
    } else {
        deadline_.reset();
    }
    interrupt_ = support::interrupt_check();
    countdown_ = kPollsBetweenChecks;
    interval_ = kPollsBetweenChecks;
    last_check_ = interrupt_ ? Clock::now() : Clock::time_point{};
    expired_ = false;
}

void Budget::pace(Clock::time_point now) noexcept {
    if (last_check_ != Clock::time_point{}) {
        const Clock::duration spent = now - last_check_;
        if (spent > kCheckSpacing)
            interval_ = std::max(interval_ / 2, kMinPollsBetweenChecks);
        else if (spent < kCheckSpacing / 8)
            interval_ = std::min(interval_ * 2, kPollsBetweenChecks);
    }
    last_check_ = now;
}

bool Budget::count_down() {
    if (countdown_ != 0) {
        --countdown_;
        return false;
    }
    // The clock is read only when something needs it.
    const Clock::time_point now = deadline_ || interrupt_ ? Clock::now() : Clock::time_point{};
    if (interrupt_) pace(now);
    countdown_ = interval_;
    if (deadline_ && now >= *deadline_) {
        expired_ = true;
        return true;
    }
    if (cancel_ && cancel_->load(std::memory_order_relaxed)) {
        expired_ = true;
        return true;
    }
    if (interrupt_ && interrupt_()) {
        expired_ = true;
        throw support::Interrupted();
    }
    return false;
}

}  // namespace kelvra::runtime
