// Ctrl-C during a statement: the interrupt check the module installs for the
// engine's long loops. It runs the interpreter's pending signal handlers; when
// one raises (KeyboardInterrupt from the default SIGINT handler) the engine
// unwinds with support::Interrupted and the entry point returns with the
// handler's exception set.
#pragma once

namespace kelvra {

// Installs the check; called once at module initialisation.
void install_interrupt_check() noexcept;

// True while the check runs signal handlers, that is while a statement is
// in the middle of its work: a handler must not start another statement then.
bool interrupt_handlers_running() noexcept;

}  // namespace kelvra
