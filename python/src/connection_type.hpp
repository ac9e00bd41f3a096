// The host class kelvra.Connection: a Python object wrapping one Connection,
// bound to the thread that created it, with its methods, properties and
// representation. It has no constructor callable from Python.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "connection.hpp"
#include "py_ref.hpp"

namespace kelvra {

// Creates the class for `module`; null with the Python error set on failure.
PyRef make_connection_type(PyObject* module);

// A new instance of the class `type` owning `connection`, bound to the calling thread.
PyRef wrap_connection(PyTypeObject* type, Connection connection);

}  // namespace kelvra
