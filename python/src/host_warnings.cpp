// Calls into the host's warnings module.
#include "host_warnings.hpp"

#include "py_build.hpp"

namespace kelvra {

bool warn_all(std::span<const std::string> texts) {
    // An empty span returns true without importing warnings.
    if (texts.empty()) return true;
    PyRef module = PyRef::steal(PyImport_ImportModule("warnings"));
    if (!module) return false;
    PyRef warn = PyRef::steal(PyObject_GetAttrString(module.get(), "warn"));
    if (!warn) return false;
    for (const std::string& text : texts) {
        PyRef message = py_text(text);
        if (!message) return false;
        // Each call passes only the text, so warn uses its default category. A call that raises
        // stops the loop, and later texts are not warned.
        PyRef result = PyRef::steal(PyObject_CallOneArg(warn.get(), message.get()));
        if (!result) return false;
    }
    return true;
}

}  // namespace kelvra
