// The process-wide slot of the host's interrupt check and the pacing of the
// counted polls.
#include "support/interrupt.hpp"

#include <algorithm>
#include <atomic>

namespace kelvra::support {
namespace {

std::atomic<InterruptCheck> installed{nullptr};

// The interval of the shared countdown and the instant of its last real
// check (clock ticks; 0 before the first).
std::atomic<std::uint32_t> shared_interval{1};
std::atomic<CheckPacing::Clock::rep> shared_last_check{0};

}  // namespace

void set_interrupt_check(InterruptCheck check) noexcept { installed.store(check, std::memory_order_release); }

InterruptCheck interrupt_check() noexcept { return installed.load(std::memory_order_acquire); }

std::uint32_t CheckPacing::next_interval(std::uint32_t interval, Clock::duration spent) noexcept {
    interval = std::clamp<std::uint32_t>(interval, 1, kMaxInterval);
    if (spent >= kSpacing) {
        // In proportion: the next checks come about kSpacing apart at the
        // pace just seen.
        const auto scaled = static_cast<std::uint64_t>(interval) * static_cast<std::uint64_t>(kSpacing.count()) /
                            static_cast<std::uint64_t>(spent.count());
        return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(scaled, 1, kMaxInterval));
    }
    if (spent < kSpacing / 4) return std::min(interval * 2, kMaxInterval);
    return std::min(interval, kMaxInterval);
}

namespace detail {

std::atomic<std::uint32_t> interrupt_countdown{0};

void check_interrupt_counted() {
    const InterruptCheck check = interrupt_check();
    if (check == nullptr) {
        // Nothing to ask: no clock either.
        interrupt_countdown.store(CheckPacing::kMaxInterval, std::memory_order_relaxed);
        return;
    }
    using Clock = CheckPacing::Clock;
    const Clock::rep now = Clock::now().time_since_epoch().count();
    const Clock::rep last = shared_last_check.exchange(now, std::memory_order_relaxed);
    std::uint32_t interval = shared_interval.load(std::memory_order_relaxed);
    // The first check, or one after the host's check was installed, starts
    // at the shortest interval.
    interval = last == 0 ? 1 : CheckPacing::next_interval(interval, Clock::duration(now - last));
    shared_interval.store(interval, std::memory_order_relaxed);
    interrupt_countdown.store(interval - 1, std::memory_order_relaxed);
    if (check()) throw Interrupted();
}

}  // namespace detail

void throw_if_interrupted() {
    const InterruptCheck check = interrupt_check();
    if (check != nullptr && check()) throw Interrupted();
}

}  // namespace kelvra::support
