// Failure kinds to Python exceptions.
#include "errors.hpp"

#include <exception>
#include <new>
#include <string>

#include "store/lazy_storage_error.hpp"
#include "support/error.hpp"
#include "support/interrupt.hpp"

namespace kelvra {
namespace {

// The exception type and message prefix that one failure kind maps to.
struct ExceptionForm {
    PyObject* type;
    std::string_view prefix;
};

// Each enumerator has its own case. The trailing return catches a value outside the enumerators,
// such as one cast from a bare integer, and gives RuntimeError with no prefix. Statement, Internal
// and ForeignThread add no prefix, so their message reaches the user exactly as given.
ExceptionForm form_of(Failure failure) noexcept {
    switch (failure) {
        case Failure::Open: return {PyExc_RuntimeError, "open failed: "};
        case Failure::Save: return {PyExc_RuntimeError, "save: "};
        case Failure::SaveCatalog: return {PyExc_RuntimeError, "save catalog: "};
        case Failure::LoadCsv: return {PyExc_RuntimeError, "load csv: "};
        case Failure::LoadJson: return {PyExc_RuntimeError, "load json: "};
        case Failure::ReopenDefault: return {PyExc_RuntimeError, "reopen to install DEFAULT: "};
        case Failure::PersistCatalog: return {PyExc_RuntimeError, "persist catalog: "};
        case Failure::Statement: return {PyExc_ValueError, ""};
        case Failure::Storage: return {PyExc_RuntimeError, "storage error: "};
        case Failure::Internal: return {PyExc_RuntimeError, ""};
        case Failure::ForeignThread: return {PyExc_RuntimeError, ""};
    }
    return {PyExc_RuntimeError, ""};
}

// Raises `type` with `text`, decoded leniently: a message that quotes
// damaged input must still reach the user rather than fail to decode.
PyObject* raise_text(PyObject* type, std::string_view text) noexcept {
    // If the decode itself fails, PyUnicode_DecodeUTF8 has already set its own exception. That
    // exception is what the caller sees, and null is still returned.
    PyObject* message = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (message == nullptr) return nullptr;
    // PyErr_SetObject keeps its own reference, so the local one is released right after.
    PyErr_SetObject(type, message);
    Py_DECREF(message);
    return nullptr;
}

}  // namespace

PyObject* raise_error(Failure failure, std::string_view message) noexcept {
    const ExceptionForm form = form_of(failure);
    try {
        std::string text;
        // Prefix and message are joined in one allocation. A bad_alloc is turned into MemoryError
        // here, because letting it leave this noexcept function would terminate the process.
        text.reserve(form.prefix.size() + message.size());
        text.append(form.prefix).append(message);
        return raise_text(form.type, text);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

// Rethrows the exception in flight so its type can be matched. The handlers are tried top to
// bottom, so the std::exception handler receives only what the earlier handlers let through.
PyObject* raise_current_exception() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const support::Interrupted&) {
        // The host's signal handler has set its own exception (KeyboardInterrupt).
        if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
        // Null is returned with an exception always pending, whether it came from the host's
        // handler or from the line above.
        return nullptr;
    } catch (const store::StorageError& e) {
        // The user sees "storage error: " followed by the store's own text.
        return raise_error(Failure::Storage, e.what());
    } catch (const support::InternalError& e) {
        return raise_error(Failure::Internal, e.what());
    } catch (const std::exception& e) {
        return raise_error(Failure::Internal, e.what());
    } catch (...) {
        return raise_error(Failure::Internal, "internal error: unknown exception");
    }
}

}  // namespace kelvra
