// Readers of the arguments of the module's functions and methods. A wrong
// kind of argument raises the host's TypeError naming the function and the
// parameter; an integer out of range raises the host's own OverflowError.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <optional>
#include <string_view>

namespace kelvra {

// The UTF-8 text of a str argument, valid while `arg` lives. Anything else
// raises TypeError "<function>() argument '<param>' must be str, not <type>".
std::optional<std::string_view> text_arg(PyObject* arg, const char* function, const char* param);

// A non-negative int argument (bool included) as an unsigned machine word.
// A non-int raises the TypeError above with "int"; a negative or too large
// value raises the OverflowError of the host's unsigned conversion.
std::optional<std::size_t> size_arg(PyObject* arg, const char* function, const char* param);

}  // namespace kelvra
