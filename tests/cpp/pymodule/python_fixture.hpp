// An embedded interpreter for tests of the module's C++ side, with helpers
// that read results and pending errors back as text.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <gtest/gtest.h>

#include <string>

#include "py_ref.hpp"

namespace kelvra::testing {

class PythonTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!Py_IsInitialized()) Py_InitializeEx(0);
    }
    void TearDown() override {
        if (PyErr_Occurred()) {
            PyErr_Print();
            ADD_FAILURE() << "a Python error was left set";
        }
    }

    // repr(obj); the object must exist.
    static std::string repr(const PyRef& obj) {
        if (!obj) {
            ADD_FAILURE() << "no object; pending error: " << take_error();
            return "<null>";
        }
        PyRef text = PyRef::steal(PyObject_Repr(obj.get()));
        return text ? PyUnicode_AsUTF8(text.get()) : "<repr failed>";
    }

    // "TypeName: message" of the pending error, which is cleared; "" when none.
    static std::string take_error() {
        if (!PyErr_Occurred()) return "";
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        PyErr_NormalizeException(&type, &value, &traceback);
        PyRef t = PyRef::steal(type), v = PyRef::steal(value), tb = PyRef::steal(traceback);
        PyRef text = PyRef::steal(PyObject_Str(v.get()));
        std::string out = reinterpret_cast<PyTypeObject*>(t.get())->tp_name;
        out += ": ";
        out += text ? PyUnicode_AsUTF8(text.get()) : "?";
        return out;
    }
};

}  // namespace kelvra::testing
