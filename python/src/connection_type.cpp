// kelvra.Connection: method table, thread binding and the entry points of its members.
#include "connection_type.hpp"

#include <unistd.h>

#include <memory>
#include <string>

#include "args.hpp"
#include "errors.hpp"
#include "graph_type_statements.hpp"
#include "statement.hpp"
#include "support/format.hpp"

namespace kelvra {
namespace {

// The object layout. `connection` is constructed in place once the host has
// allocated the object and destroyed in dealloc.
struct ConnectionObject {
    PyObject_HEAD
    unsigned long owner_thread;
    // A child made by fork() inherits the object, and with it the parent's
    // hold on the database file; only the process that opened it may use it.
    pid_t owner_process;
    Connection connection;
};

ConnectionObject* as_object(PyObject* self) { return reinterpret_cast<ConnectionObject*>(self); }

// The connection behind `self` when the calling thread of the calling
// process created it; otherwise raises RuntimeError and gives null, so the
// call does nothing.
Connection* bound(PyObject* self) {
    ConnectionObject* obj = as_object(self);
    if (obj->owner_process != ::getpid()) {
        raise_error(Failure::ForeignThread,
                    "kelvra.Connection can only be used in the process that opened it");
        return nullptr;
    }
    if (obj->owner_thread != PyThread_get_thread_ident()) {
        raise_error(Failure::ForeignThread,
                    "kelvra.Connection can only be used on the thread that opened it");
        return nullptr;
    }
    return &obj->connection;
}

// Releases the store and with it the hold on the database file. In a forked
// child this only closes the child's copies of the descriptors: the parent
// keeps its hold, and nothing is written.
void dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    std::destroy_at(&as_object(self)->connection);
    auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_slot(self);
    Py_DECREF(type);
}

PyObject* repr(PyObject* self) {
    return guarded([&]() -> PyObject* {
        Connection* conn = bound(self);
        if (conn == nullptr) return nullptr;
        const std::string text =
            support::format("<kelvra.Connection nodes={} edges={}>", conn->node_count(), conn->edge_count());
        return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    });
}

PyObject* get_node_count(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
        Connection* conn = bound(self);
        return conn == nullptr ? nullptr : PyLong_FromUnsignedLong(conn->node_count());
    });
}

PyObject* get_edge_count(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
        Connection* conn = bound(self);
        return conn == nullptr ? nullptr : PyLong_FromUnsignedLong(conn->edge_count());
    });
}

PyObject* execute(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        Connection* conn = bound(self);
        if (conn == nullptr) return nullptr;
        static const char* const keywords[] = {"query", "limit", nullptr};
        PyObject* query_arg = nullptr;
        PyObject* limit_arg = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:execute", const_cast<char**>(keywords), &query_arg,
                                         &limit_arg))
            return nullptr;
        const auto query = text_arg(query_arg, "execute", "query");
        if (!query) return nullptr;
        std::size_t limit = 0;
        if (limit_arg != nullptr) {
            const auto read = size_arg(limit_arg, "execute", "limit");
            if (!read) return nullptr;
            limit = *read;
        }
        return execute_statement(*conn, *query, limit).release();
    });
}

PyObject* save(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* {
        Connection* conn = bound(self);
        if (conn == nullptr) return nullptr;
        if (auto saved = conn->save(); !saved) return raise_error(Failure::Save, saved.error().message);
        Py_RETURN_NONE;
    });
}

PyObject* graph_types(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* {
        Connection* conn = bound(self);
        return conn == nullptr ? nullptr : graph_types_to_py(*conn).release();
    });
}

PyObject* schema(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* {
        Connection* conn = bound(self);
        return conn == nullptr ? nullptr : label_summary_to_py(*conn).release();
    });
}

// The tables below are never modified; they are not const only because the
// host's API takes them by non-const pointer.

// Members in declaration order: the two properties, then the methods.
PyGetSetDef getset[] = {
    {"node_count", get_node_count, nullptr, "Number of nodes stored in the database file when it was opened.",
     nullptr},
    {"edge_count", get_edge_count, nullptr, "Number of edges stored in the database file when it was opened.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef methods[] = {
    {"execute", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(execute)), METH_VARARGS | METH_KEYWORDS,
     "execute($self, query, limit=0)\n--\n\n"
     "Run one statement and return its result: a list of dicts for queries and\n"
     "listings, a dict for every other statement. A non-zero limit caps the\n"
     "number of rows a query returns."},
    {"save", save, METH_NOARGS,
     "save($self)\n--\n\n"
     "Write the database with every unsaved change to its file."},
    {"graph_types", graph_types, METH_NOARGS,
     "graph_types($self)\n--\n\n"
     "List the stored graph types in name order, each with whether it is active\n"
     "and its numbers of node and edge types."},
    {"schema", schema, METH_NOARGS,
     "schema($self)\n--\n\n"
     "Summarise the stored elements: sorted distinct node and edge labels and the\n"
     "stored node and edge counts."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(repr)},
    {Py_tp_methods, methods},
    {Py_tp_getset, getset},
    {0, nullptr},
};

PyType_Spec spec = {
    "kelvra.Connection",
    sizeof(ConnectionObject),
    0,
#ifdef Py_TPFLAGS_DISALLOW_INSTANTIATION
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
#else
    Py_TPFLAGS_DEFAULT,
#endif
    slots,
};

}  // namespace

PyRef make_connection_type(PyObject* module) {
    PyRef type = PyRef::steal(PyType_FromModuleAndSpec(module, &spec, nullptr));
#ifndef Py_TPFLAGS_DISALLOW_INSTANTIATION
    // Without the flag, a type without tp_new refuses `kelvra.Connection()` the same way.
    if (type) reinterpret_cast<PyTypeObject*>(type.get())->tp_new = nullptr;
#endif
    return type;
}

PyRef wrap_connection(PyTypeObject* type, Connection connection) {
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyRef self = PyRef::steal(alloc(type, 0));
    if (!self) return self;
    ConnectionObject* obj = as_object(self.get());
    obj->owner_thread = PyThread_get_thread_ident();
    obj->owner_process = ::getpid();
    std::construct_at(&obj->connection, std::move(connection));
    return self;
}

}  // namespace kelvra
