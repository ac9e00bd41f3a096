// The process-wide slot of the host's interrupt check.
#include "support/interrupt.hpp"

#include <atomic>

namespace kelvra::support {
namespace {

std::atomic<InterruptCheck> installed{nullptr};

}  // namespace

void set_interrupt_check(InterruptCheck check) noexcept { installed.store(check, std::memory_order_release); }

InterruptCheck interrupt_check() noexcept { return installed.load(std::memory_order_acquire); }

namespace detail {

std::atomic<std::uint32_t> interrupt_countdown{kPollsBetweenInterruptChecks};

void check_interrupt_counted() {
    interrupt_countdown.store(kPollsBetweenInterruptChecks, std::memory_order_relaxed);
    throw_if_interrupted();
}

}  // namespace detail

void throw_if_interrupted() {
    const InterruptCheck check = interrupt_check();
    if (check != nullptr && check()) throw Interrupted();
}

}  // namespace kelvra::support
