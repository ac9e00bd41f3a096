// Small builders of the plain Python objects that statement results are made
// of: ints, bools, texts, and dicts filled key by key in a fixed order.
// Every builder returns a new reference, or an empty PyRef with the Python
// error set; an empty value passed on stays a failure.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <string_view>

#include "convert.hpp"
#include "errors.hpp"
#include "py_ref.hpp"

namespace kelvra {

inline PyRef py_int(std::uint64_t v) { return PyRef::steal(PyLong_FromUnsignedLongLong(v)); }
inline PyRef py_bool(bool v) { return PyRef::borrow(v ? Py_True : Py_False); }
inline PyRef py_none() { return PyRef::borrow(Py_None); }
inline PyRef py_text(std::string_view s) { return ValueConverterBase::text(s); }

// Sets the Python exception of `failure` and gives the empty PyRef.
inline PyRef fail(Failure failure, std::string_view message) {
    raise_error(failure, message);
    return {};
}

// A dict built key by key; the first failure sticks and finish() gives empty.
class DictBuilder {
public:
    DictBuilder() : dict_(PyRef::steal(PyDict_New())) {}

    DictBuilder& add(const char* key, PyRef value) {
        if (dict_ && !set_item(dict_.get(), key, std::move(value))) dict_ = PyRef();
        return *this;
    }

    // The same with a key object (a text that may hold any character).
    DictBuilder& add(PyRef key, PyRef value) {
        if (dict_ && !(key && set_item(dict_.get(), key.get(), std::move(value)))) dict_ = PyRef();
        return *this;
    }

    PyRef finish() { return std::move(dict_); }

private:
    PyRef dict_;
};

}  // namespace kelvra
