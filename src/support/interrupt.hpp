// The host's interrupt check: how a long operation learns that the program
// embedding the library asks it to stop (the Python module answers from the
// interpreter's pending signals, so that Ctrl-C reaches a running statement).
// The library itself installs none; without one nothing is ever interrupted.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>

namespace kelvra::support {

// Answers true when the running operation must stop. The host keeps the
// reason itself (the Python module: the exception its signal handler raised)
// and reports it once the operation has unwound. Called on the thread that
// runs the operation.
using InterruptCheck = bool (*)();

// Installs the check for the whole process (null removes it).
void set_interrupt_check(InterruptCheck check) noexcept;

// The installed check, or null.
InterruptCheck interrupt_check() noexcept;

// Thrown out of a long operation when the interrupt check answered true. It
// passes every layer untouched: the statement's changes are taken back on
// the way out, and the host reports its own reason in place of this one.
class Interrupted : public std::exception {
public:
    const char* what() const noexcept override { return "interrupted"; }
};

// Asks the installed check (if any) now; throws Interrupted when it answers true.
void throw_if_interrupted();

namespace detail {
inline constexpr std::uint32_t kPollsBetweenInterruptChecks = 4096;
extern std::atomic<std::uint32_t> interrupt_countdown;
void check_interrupt_counted();
}  // namespace detail

// A counted poll of the interrupt check for long loops that have no query
// budget at hand (joins of materialised rows, aggregation, sorting, data
// manipulation): one decrement of a process-wide countdown per poll and a
// real check every 4097th poll. Throws Interrupted. The countdown is shared by
// every thread; a lost decrement only delays a check.
inline void poll_interrupt() {
    const std::uint32_t left = detail::interrupt_countdown.load(std::memory_order_relaxed);
    if (left != 0) {
        detail::interrupt_countdown.store(left - 1, std::memory_order_relaxed);
        return;
    }
    detail::check_interrupt_counted();
}

}  // namespace kelvra::support
