// The query budget's restart and its counted real check. Path search, the
// join engine, vector search, aggregation and sorting poll it in their loops.
//
// Invariants: `expired_` is sticky until `restart`. Without a deadline, a
// cancel flag and a host interrupt check a poll is one test and counts
// nothing; otherwise every poll decrements the countdown, and a poll that
// finds it at 0 resets it and makes a real check (clock, cancel flag, then the
// host's interrupt check). Without the host's check the interval is fixed, so
// the first real check after a restart is the 4097th poll.
//
// The host's interrupt check (support::interrupt_check, taken at construction
// and at every restart) does not expire the budget: when it answers true the
// real check throws support::Interrupted, so that the statement unwinds with
// no partial result. While it is installed the real checks are paced by time
// (support::CheckPacing): the first is the first poll after a restart, and
// the interval then follows the cost of the polls, so that a search whose
// every poll expands long paths is still stopped within a few milliseconds.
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
