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
    countdown_ = kPollsBetweenChecks;
    expired_ = false;
}

bool Budget::count_down() {
    if (countdown_ != 0) {
        --countdown_;
        return false;
    }
    countdown_ = kPollsBetweenChecks;
    if (deadline_ && Clock::now() >= *deadline_) {
        expired_ = true;
        return true;
    }
    if (cancel_ && cancel_->load(std::memory_order_relaxed)) {
        expired_ = true;
        return true;
    }
    return false;
}

}  // namespace kelvra::runtime
