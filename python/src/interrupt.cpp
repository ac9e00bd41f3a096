// The interrupt check over the interpreter's pending signals.
#include "interrupt.hpp"

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "support/interrupt.hpp"

namespace kelvra {
namespace {

// Depth of checks running handlers. Only touched under the interpreter lock.
int running_handlers = 0;

// Called by the engine on the thread running the statement, which holds the
// interpreter lock. PyErr_CheckSignals is cheap when no signal is pending.
bool signal_pending() {
    ++running_handlers;
    const int status = PyErr_CheckSignals();
    --running_handlers;
    return status != 0;
}

}  // namespace

void install_interrupt_check() noexcept { support::set_interrupt_check(&signal_pending); }

bool interrupt_handlers_running() noexcept { return running_handlers != 0; }

}  // namespace kelvra
