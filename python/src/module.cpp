// The extension module kelvra: its definition, its state (the Connection
// class) and the module-level functions. Importing it registers, in order,
// Connection, open, import_json, import_json_str and import_csv, and installs
// the engine's interrupt check (Ctrl-C during a statement); it does nothing
// else: no file is touched and no environment variable is read.
#include <string>

#include "args.hpp"
#include "bulk_import.hpp"
#include "connection.hpp"
#include "connection_type.hpp"
#include "cpu_support.hpp"
#include "errors.hpp"
#include "interrupt.hpp"
#include "py_ref.hpp"

namespace kelvra {
namespace {

struct ModuleState {
    PyObject* connection_type;  // strong reference
};

ModuleState* state_of(PyObject* module) { return static_cast<ModuleState*>(PyModule_GetState(module)); }

// Reads the two text arguments of a function taking (first, second) by
// position or keyword; false with the Python error set on failure.
bool two_text_args(PyObject* args, PyObject* kwargs, const char* function, const char* first, const char* second,
                   std::string_view& first_out, std::string_view& second_out) {
    const std::string format = std::string("OO:") + function;
    const char* keywords[] = {first, second, nullptr};
    PyObject* a = nullptr;
    PyObject* b = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format.c_str(), const_cast<char**>(keywords), &a, &b))
        return false;
    const auto first_text = text_arg(a, function, first);
    if (!first_text) return false;
    const auto second_text = text_arg(b, function, second);
    if (!second_text) return false;
    first_out = *first_text;
    second_out = *second_text;
    return true;
}

PyObject* open(PyObject* module, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* const keywords[] = {"path", nullptr};
        PyObject* path_arg = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:open", const_cast<char**>(keywords), &path_arg))
            return nullptr;
        const auto path = text_arg(path_arg, "open", "path");
        if (!path) return nullptr;
        auto opened = Connection::open(std::string(*path));
        if (!opened) return raise_error(Failure::Open, opened.error().message);
        auto* type = reinterpret_cast<PyTypeObject*>(state_of(module)->connection_type);
        return wrap_connection(type, std::move(*opened)).release();
    });
}

PyObject* import_json(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        std::string_view db_path, json_path;
        if (!two_text_args(args, kwargs, "import_json", "db_path", "json_path", db_path, json_path)) return nullptr;
        return kelvra::import_json(db_path, json_path).release();
    });
}

PyObject* import_json_str(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        std::string_view db_path, json;
        if (!two_text_args(args, kwargs, "import_json_str", "db_path", "json", db_path, json)) return nullptr;
        return kelvra::import_json_str(db_path, json).release();
    });
}

PyObject* import_csv(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        std::string_view db_path, csv_dir;
        if (!two_text_args(args, kwargs, "import_csv", "db_path", "csv_dir", db_path, csv_dir)) return nullptr;
        return kelvra::import_csv(db_path, csv_dir).release();
    });
}

template <class F>
PyCFunction as_cfunction(F* f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// Never modified; not const only because the host's API takes it by non-const pointer.
PyMethodDef functions[] = {
    {"open", as_cfunction(open), METH_VARARGS | METH_KEYWORDS,
     "open(path)\n--\n\n"
     "Open the database file at path and return a Connection. When the path does\n"
     "not exist an empty database is created there first."},
    {"import_json", as_cfunction(import_json), METH_VARARGS | METH_KEYWORDS,
     "import_json(db_path, json_path)\n--\n\n"
     "Create the database file db_path from the graph in the JSON file json_path."},
    {"import_json_str", as_cfunction(import_json_str), METH_VARARGS | METH_KEYWORDS,
     "import_json_str(db_path, json)\n--\n\n"
     "Create the database file db_path from the graph in the JSON text json."},
    {"import_csv", as_cfunction(import_csv), METH_VARARGS | METH_KEYWORDS,
     "import_csv(db_path, csv_dir)\n--\n\n"
     "Create the database file db_path from the node and edge files of the CSV\n"
     "directory csv_dir."},
    {nullptr, nullptr, 0, nullptr},
};

int traverse(PyObject* module, visitproc visit, void* arg) {
    ModuleState* state = state_of(module);
    if (state != nullptr) Py_VISIT(state->connection_type);
    return 0;
}

int clear(PyObject* module) {
    ModuleState* state = state_of(module);
    if (state != nullptr) Py_CLEAR(state->connection_type);
    return 0;
}

void free_module(void* module) { clear(static_cast<PyObject*>(module)); }

}  // namespace

// The module definition. The functions are added after the class, so that
// the registration order is Connection first.
PyModuleDef& make_def() {
    static PyModuleDef def = {
        PyModuleDef_HEAD_INIT,
        "kelvra",
        "An embedded graph database with a GQL-style query language.",
        sizeof(ModuleState),
        nullptr,
        nullptr,
        traverse,
        clear,
        free_module,
    };
    return def;
}

}  // namespace kelvra

extern "C" PyMODINIT_FUNC PyInit_kelvra() {
    using namespace kelvra;
    if (const char* missing = missing_cpu_feature()) {
        PyErr_Format(PyExc_ImportError, "kelvra needs an x86-64-v2 processor; this one lacks %s", missing);
        return nullptr;
    }
    return guarded([]() -> PyObject* {
        PyRef module = PyRef::steal(PyModule_Create(&make_def()));
        if (!module) return nullptr;
        PyRef type = make_connection_type(module.get());
        if (!type) return nullptr;
        state_of(module.get())->connection_type = PyRef::borrow(type.get()).release();
        if (PyModule_AddObject(module.get(), "Connection", type.get()) < 0) return nullptr;
        (void)type.release();  // the module holds the reference PyModule_AddObject took over
        if (PyModule_AddFunctions(module.get(), functions) < 0) return nullptr;
        install_interrupt_check();
        return module.release();
    });
}
