// Argument readers with the host's error types.
#include "args.hpp"

namespace kelvra {
namespace {

// %.200s caps the printed type name at 200 bytes.
void wrong_kind(PyObject* arg, const char* function, const char* param, const char* wanted) {
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be %s, not %.200s", function, param, wanted,
                 Py_TYPE(arg)->tp_name);
}

}  // namespace

std::optional<std::string_view> text_arg(PyObject* arg, const char* function, const char* param) {
    if (!PyUnicode_Check(arg)) {
        wrong_kind(arg, function, param, "str");
        return std::nullopt;
    }
    Py_ssize_t size = 0;
    // Returns nullptr with the exception already set when the text cannot be encoded as UTF-8. The
    // buffer is cached in the str object, which is why the view lasts as long as arg.
    const char* data = PyUnicode_AsUTF8AndSize(arg, &size);
    if (data == nullptr) return std::nullopt;
    return std::string_view(data, static_cast<std::size_t>(size));
}

std::optional<std::size_t> size_arg(PyObject* arg, const char* function, const char* param) {
    if (!PyLong_Check(arg)) {
        wrong_kind(arg, function, param, "int");
        return std::nullopt;
    }
    const std::size_t value = PyLong_AsSize_t(arg);
    // SIZE_MAX is also a valid result, so only PyErr_Occurred tells a failed conversion (negative
    // or too large, OverflowError) from a real value.
    if (value == static_cast<std::size_t>(-1) && PyErr_Occurred()) return std::nullopt;
    return value;
}

}  // namespace kelvra
