// The host's interrupt check: how a long operation learns that the program
// embedding the library asks it to stop (the Python module answers from the
// interpreter's pending signals, so that Ctrl-C reaches a running statement).
// The library itself installs none; without one nothing is ever interrupted.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>

namespace kelvra::support {

// Answers true when the running operation must stop. The host keeps the
// reason itself (the Python module: the exception its signal handler raised)
// and reports it once the operation has unwound. Called on the thread that
// runs the operation; cheap when nothing is pending (the Python module's
// check is a load of the interpreter's signal flag then).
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

// Asks the installed check (if any) now; throws Interrupted when it answers
// true. An operation that changes state calls it last before the change
// becomes final, and nothing that can throw Interrupted after that.
void throw_if_interrupted();

// How counted polls are paced by time: a real check (a clock read and the
// host's check) every `interval` polls, the interval adjusted at each real
// check so that real checks come about `kSpacing` apart, whatever a poll
// costs. Polls that are slow bring the checks closer at once, down to every
// poll; quick ones let the interval double back up to `kMaxInterval`, small
// enough that a loop whose polls turn slow is still asked soon, and large
// enough that the clock costs a quick poll nothing worth measuring.
struct CheckPacing {
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint32_t kMaxInterval = 256;
    static constexpr Clock::duration kSpacing = std::chrono::milliseconds(10);

    // The interval after a real check that came `spent` after the previous
    // one, `interval` polls later. Never 0.
    static std::uint32_t next_interval(std::uint32_t interval, Clock::duration spent) noexcept;
};

namespace detail {
extern std::atomic<std::uint32_t> interrupt_countdown;
void check_interrupt_counted();
}  // namespace detail

// A counted poll of the interrupt check for long loops that have no query
// budget at hand (joins of materialised rows, filters, aggregation, sorting,
// data manipulation, conversion of results): one decrement of a process-wide
// countdown per poll, and a real check when it runs out, paced by time
// (CheckPacing). Throws Interrupted. The countdown and its pacing are shared
// by every thread; a lost update only moves a check.
inline void poll_interrupt() {
    const std::uint32_t left = detail::interrupt_countdown.load(std::memory_order_relaxed);
    if (left != 0) {
        detail::interrupt_countdown.store(left - 1, std::memory_order_relaxed);
        return;
    }
    detail::check_interrupt_counted();
}

}  // namespace kelvra::support
