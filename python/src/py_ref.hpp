// PyRef: the owner of one strong reference to a Python object. Every object
// the module creates or receives as a new reference lives in a PyRef until it
// is handed to Python, so an early return on any error releases everything
// built so far.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace kelvra {

class PyRef {
public:
    PyRef() noexcept = default;

    // Takes over a new reference (the result of a constructor such as
    // PyLong_FromLongLong); null stays null, so a failed call can be checked afterwards.
    static PyRef steal(PyObject* obj) noexcept { return PyRef(obj); }
    // Takes a further reference to a borrowed object.
    static PyRef borrow(PyObject* obj) noexcept {
        Py_XINCREF(obj);
        return PyRef(obj);
    }

    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    PyRef(PyRef&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
    PyRef& operator=(PyRef&& other) noexcept {
        if (this != &other) {
            PyObject* old = std::exchange(obj_, std::exchange(other.obj_, nullptr));
            Py_XDECREF(old);
        }
        return *this;
    }
    ~PyRef() { Py_XDECREF(obj_); }

    PyObject* get() const noexcept { return obj_; }
    explicit operator bool() const noexcept { return obj_ != nullptr; }

    // Gives the reference to the caller (for a Python API that steals it, or
    // as the result of an entry point); this owner becomes empty.
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(obj_, nullptr); }

private:
    explicit PyRef(PyObject* obj) noexcept : obj_(obj) {}

    PyObject* obj_ = nullptr;
};

}  // namespace kelvra
