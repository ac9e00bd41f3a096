// The query budget's restart and its counted real check.
#include "runtime/budget.hpp"

#include <algorithm>

namespace kelvra::runtime {

void Budget::restart(std::optional<Clock::duration> timeout) {
    const Clock::time_point now = Clock::now();
    if (timeout) {
        const Clock::duration room = Clock::time_point::max() - now;
        deadline_ = *timeout >= room ? Clock::time_point::max() : now + std::max(*timeout, Clock::duration::zero());
    } else {
        deadline_.reset();
    }
    interrupt_ = support::interrupt_check();
    // Paced checks start at once, at the shortest interval.
    countdown_ = interrupt_ ? 0 : kPollsBetweenChecks;
    interval_ = interrupt_ ? 1 : kPollsBetweenChecks;
    last_check_ = now;
    expired_ = false;
}

bool Budget::count_down() {
    if (countdown_ != 0) {
        --countdown_;
        return false;
    }
    // The clock is read only when something needs it.
    const Clock::time_point now = deadline_ || interrupt_ ? Clock::now() : Clock::time_point{};
    if (interrupt_) {
        interval_ = support::CheckPacing::next_interval(interval_, now - last_check_);
        last_check_ = now;
        countdown_ = interval_ - 1;
    } else {
        countdown_ = interval_;
    }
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
