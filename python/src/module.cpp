// The extension module kelvra.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

PyModuleDef kelvra_module = {
    PyModuleDef_HEAD_INIT,
    "kelvra",
    "An embedded graph database with a GQL-style query language.",
    -1,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

extern "C" PyMODINIT_FUNC PyInit_kelvra() {
    return PyModule_Create(&kelvra_module);
}
