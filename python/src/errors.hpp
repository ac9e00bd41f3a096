// The one place that decides how a failure of the engine reaches Python: the
// exception type and the message prefix of every failure kind, and the guard
// that keeps C++ exceptions from unwinding into the interpreter.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <string_view>

namespace kelvra {

enum class Failure : std::uint8_t {
    Open,            // RuntimeError "open failed: "
    Save,            // RuntimeError "save: "
    SaveCatalog,     // RuntimeError "save catalog: "
    LoadCsv,         // RuntimeError "load csv: "
    LoadJson,        // RuntimeError "load json: "
    ReopenDefault,   // RuntimeError "reopen to install DEFAULT: "
    PersistCatalog,  // RuntimeError "persist catalog: "
    Statement,       // ValueError carrying the text of the parser, compiler, data manipulation, catalog or index
    Storage,         // RuntimeError: a read of the database file failed during a statement
    Internal,        // RuntimeError: an invariant of the system itself broke
    ForeignThread,   // RuntimeError: a Connection used from a thread other than its creator's
};

// Sets the Python exception for `failure` with its prefix followed by
// `message`, and returns null so that an entry point can return its result.
PyObject* raise_error(Failure failure, std::string_view message) noexcept;

// Raises the Python exception for the C++ exception being handled: an
// internal error or any other failure becomes RuntimeError, an allocation
// failure MemoryError. Call only inside a catch block. Returns null.
PyObject* raise_current_exception() noexcept;

// Runs the body of an entry point; a C++ exception escaping it becomes a
// Python exception and the entry point returns null.
template <class Body>
PyObject* guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return raise_current_exception();
    }
}

}  // namespace kelvra
