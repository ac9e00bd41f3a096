// Conversion of statement results into plain Python objects: values, pattern
// bindings, projected tables and binding rows, validation records and DDL
// responses. Nodes and edges become dicts whose labels and properties are read
// from the store at conversion time, so that unsaved changes show.
//
// Every function returns a new reference, or an empty PyRef with the Python
// error set; objects built before a failure are released on the way out.
// The conversions of whole results poll for Ctrl-C at every row and leave
// with support::Interrupted, the partial result released.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/graph_access.hpp"
#include "model/path_value.hpp"
#include "model/value.hpp"
#include "py_ref.hpp"
#include "runtime/engine/table.hpp"
#include "runtime/result_row.hpp"
#include "runtime/var_table.hpp"
#include "store/catalog.hpp"
#include "support/error.hpp"
#include "support/interrupt.hpp"
#include "types/label_type.hpp"

namespace kelvra {

// Automatic collections paused for the life of the object, the previous
// state restored after: every row's dict counts as a new container for the
// collector, so a large result would start a collection every few hundred
// rows, each walking the caller's young (and at times all its) objects,
// while rows made of fresh values can form no cycle to collect. Nothing is
// paused where the interpreter has no call for it.
class CollectorPause {
public:
    CollectorPause() noexcept {
#if PY_VERSION_HEX >= 0x030A0000
        was_enabled_ = PyGC_Disable() != 0;
#endif
    }
    ~CollectorPause() {
#if PY_VERSION_HEX >= 0x030A0000
        if (was_enabled_) PyGC_Enable();
#endif
    }
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;

private:
    bool was_enabled_ = false;
};

// The store-independent half of a conversion: scalars, texts and the parts of
// node and edge dicts. The key objects of element dicts are made once per
// conversion, on first use.
class ValueConverterBase {
public:
    // str from UTF-8 bytes; invalid UTF-8 raises UnicodeDecodeError.
    static PyRef text(std::string_view s);
    // The same, interned: for keys repeated across many dicts.
    static PyRef interned_text(std::string_view s);
    // Null, Int, Float, Str, Bool, Date and LocalDatetime; any other variant
    // is an internal error.
    PyRef scalar(const model::Value& v);

protected:
    // {"kind": "node"/"edge", "id": id, "labels": labels} with "props" still to come.
    PyRef element_head(bool is_edge, std::uint32_t id, const types::LabelType& labels);
    // Adds "props": props to an element dict.
    bool finish_element(PyObject* dict, PyRef props);

private:
    bool make_element_keys();

    std::string scratch_;  // text of dates and datetimes; its capacity is reused
    PyRef key_kind_, key_id_, key_labels_, key_props_, kind_node_, kind_edge_;
};

// Converts values whose nodes and edges belong to `Store`.
template <model::GraphAccess Store>
class ValueConverter : public ValueConverterBase {
public:
    explicit ValueConverter(const Store& store) : store_(store) {}

    PyRef value(const model::Value& v);
    PyRef path_value(const model::PathValue& v);
    PyRef node(std::uint32_t id) { return element(false, id, store_.node_labels(id), store_.node_props(id)); }
    PyRef edge(std::uint32_t id) { return element(true, id, store_.edge_labels(id), store_.edge_props(id)); }

private:
    PyRef element(bool is_edge, std::uint32_t id, const types::LabelType& labels, const model::PropertyMap& props);
    template <class Items, class Convert>
    PyRef list_of(const Items& items, Convert&& convert);

    const Store& store_;
};

// The keys of a result's rows, made once per result: keys[i] is the name of
// column i, or "col{i}" past the named columns. Interned, so that every
// row's dict shares them.
std::vector<PyRef> column_keys(std::span<const std::string> names, std::size_t width);

// column_keys of the last result that asked, kept for the next: a statement
// repeated with other constants names the same columns, and its rows take
// the same key objects without decoding and interning the names again.
class ColumnKeyCache {
public:
    // The keys of `names` over `width` columns, as new references: a
    // statement that runs while the caller converts (from a finalizer) may
    // replace the cached ones. Fewer than `width` after a Python error.
    std::vector<PyRef> keys(std::span<const std::string> names, std::size_t width);

private:
    std::vector<std::string> names_;
    std::vector<PyRef> keys_;
    bool filled_ = false;
};

// The list of dicts of a projected table: one dict per row, cell i under
// column_keys' key i; a later cell under a repeated name replaces the value
// and keeps the first position.
template <model::GraphAccess Store>
PyRef table_to_py(const Store& store, std::span<const std::string> names, const runtime::engine::Table& table);
// The same list, the keys given (column_keys of the table's width).
template <model::GraphAccess Store>
PyRef table_to_py_with_keys(const Store& store, const std::vector<PyRef>& keys, const runtime::engine::Table& table);

// The list of dicts of binding rows: "_paths" (per matched path, the list of
// its converted elements), then one key per element binding, named from `vars`.
template <model::GraphAccess Store>
PyRef binding_rows_to_py(const Store& store, const runtime::VarTable& vars,
                         std::span<const runtime::ResultRow> rows);

template <model::GraphAccess Store>
PyRef value_to_py(const Store& store, const model::Value& v) {
    return ValueConverter<Store>(store).value(v);
}

template <model::GraphAccess Store>
PyRef pathvalue_to_py(const Store& store, const model::PathValue& v) {
    return ValueConverter<Store>(store).path_value(v);
}

// {"nodes_checked", "edges_checked", "violations", "validated_at_unix"}.
PyRef validation_to_py(const store::ValidationStatus& status);

// {"ok": True, "kind": "ddl", "message": message}.
PyRef ddl_response(std::string_view message);

// Sets dict[key] = value, taking the value over; false on failure (an empty
// value, meaning an earlier failure, included).
bool set_item(PyObject* dict, PyObject* key, PyRef value);
// The same with a key given as text.
bool set_item(PyObject* dict, const char* key, PyRef value);

// ---------------------------------------------------------------------------

template <model::GraphAccess Store>
PyRef ValueConverter<Store>::value(const model::Value& v) {
    using Kind = model::Value::Kind;
    switch (v.kind()) {
        case Kind::Int: return PyRef::steal(PyLong_FromLongLong(*v.get_if<std::int64_t>()));
        case Kind::Node: return node(v.as_node());
        case Kind::Edge: return edge(v.as_edge());
        case Kind::List: return list_of(v.as_list(), [this](const model::Value& item) { return value(item); });
        case Kind::Path: return list_of(v.as_path(), [this](const model::Value& item) { return value(item); });
        case Kind::Record: {
            if (Py_EnterRecursiveCall(" while converting a result value")) return {};
            PyRef dict = PyRef::steal(PyDict_New());
            bool ok = static_cast<bool>(dict);
            for (auto it = v.as_record().begin(); ok && it != v.as_record().end(); ++it) {
                PyRef key = text(it->first);
                ok = key && set_item(dict.get(), key.get(), value(it->second));
            }
            Py_LeaveRecursiveCall();
            return ok ? std::move(dict) : PyRef();
        }
        default: return scalar(v);
    }
}

template <model::GraphAccess Store>
PyRef ValueConverter<Store>::path_value(const model::PathValue& v) {
    using Kind = model::PathValue::Kind;
    switch (v.kind()) {
        case Kind::Node: return node(v.id());
        case Kind::DirectedEdge:
        case Kind::UndirectedEdge: return edge(v.id());
        case Kind::Null: return PyRef::borrow(Py_None);
        case Kind::List:
        case Kind::Path:
            return list_of(v.items(), [this](const model::PathValue& item) { return path_value(item); });
    }
    return PyRef::borrow(Py_None);
}

template <model::GraphAccess Store>
PyRef ValueConverter<Store>::element(bool is_edge, std::uint32_t id, const types::LabelType& labels,
                                     const model::PropertyMap& props) {
    PyRef dict = element_head(is_edge, id, labels);
    if (!dict) return dict;
    PyRef py_props = PyRef::steal(PyDict_New());
    if (!py_props) return {};
    if (Py_EnterRecursiveCall(" while converting a result value")) return {};
    bool ok = true;
    for (auto it = props.begin(); ok && it != props.end(); ++it) {
        PyRef key = text(it->first);
        ok = key && set_item(py_props.get(), key.get(), value(it->second));
    }
    Py_LeaveRecursiveCall();
    if (!ok || !finish_element(dict.get(), std::move(py_props))) return {};
    return dict;
}

template <model::GraphAccess Store>
template <class Items, class Convert>
PyRef ValueConverter<Store>::list_of(const Items& items, Convert&& convert) {
    if (Py_EnterRecursiveCall(" while converting a result value")) return {};
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
    Py_ssize_t i = 0;
    for (auto it = items.begin(); list && it != items.end(); ++it, ++i) {
        PyRef item = convert(*it);
        if (!item) list = PyRef();
        else PyList_SET_ITEM(list.get(), i, item.release());
    }
    Py_LeaveRecursiveCall();
    return list;
}

// Fills `list` (untracked, of `rows` empty slots) with the dicts of a table
// kept as typed columns, their cells made a column at a time: a string of
// a dictionary is made once per conversion and shared by the rows that hold
// it, where the dictionary is not much longer than the rows.
template <model::GraphAccess Store>
PyRef typed_columns_to_py(ValueConverter<Store>& convert, const std::vector<PyRef>& keys,
                          const std::vector<runtime::engine::TableColumn>& columns, std::size_t rows, PyRef list);

template <model::GraphAccess Store>
PyRef table_to_py(const Store& store, std::span<const std::string> names, const runtime::engine::Table& table) {
    return table_to_py_with_keys(store, column_keys(names, table.width()), table);
}

template <model::GraphAccess Store>
PyRef table_to_py_with_keys(const Store& store, const std::vector<PyRef>& keys, const runtime::engine::Table& table) {
    const std::size_t width = table.width();
    if (keys.size() != width) return {};
    ValueConverter<Store> convert(store);
    const CollectorPause pause;
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(table.size())));
    if (!list) return list;
    // The collector does not see the list until it is full: the collections
    // that the rows' allocations start would otherwise walk every row made so
    // far, again and again. Until then the list is reachable from here only.
    PyObject_GC_UnTrack(list.get());
    // A table kept as columns is read so: reading its cells as values would
    // make them all first.
    if (const std::vector<runtime::engine::TableColumn>* columns = table.typed_columns()) {
        return typed_columns_to_py(convert, keys, *columns, table.size(), std::move(list));
    }
    const std::size_t rows = table.size();
    const std::int64_t* ints = table.int_columns();
    const model::Value* cell = ints != nullptr ? nullptr : table.cells().data();
    for (std::size_t r = 0; r < rows; ++r) {
        // Ctrl-C drops the rows made so far with the list.
        support::poll_interrupt();
        PyRef dict = PyRef::steal(PyDict_New());
        if (!dict) return {};
        for (std::size_t c = 0; c < width; ++c) {
            // Ints, the commonest cells, are made here without the general
            // conversion's dispatch.
            PyRef item;
            if (ints != nullptr) {
                item = PyRef::steal(PyLong_FromLongLong(ints[c * rows + r]));
            } else {
                item = cell->is_int() ? PyRef::steal(PyLong_FromLongLong(*cell->get_if<std::int64_t>()))
                                      : convert.value(*cell);
                ++cell;
            }
            if (!item || PyDict_SetItem(dict.get(), keys[c].get(), item.get()) != 0) return {};
        }
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(r), dict.release());
    }
    PyObject_GC_Track(list.get());
    return list;
}

template <model::GraphAccess Store>
PyRef typed_columns_to_py(ValueConverter<Store>& convert, const std::vector<PyRef>& keys,
                          const std::vector<runtime::engine::TableColumn>& columns, std::size_t rows, PyRef list) {
    using Kind = runtime::engine::TableColumn::Kind;
    PyObject* const out = list.get();
    for (std::size_t r = 0; r < rows; ++r) {
        // Ctrl-C drops the rows made so far with the list.
        if (r % 1024 == 0) support::poll_interrupt();
        PyObject* dict = PyDict_New();
        if (dict == nullptr) return {};
        PyList_SET_ITEM(out, static_cast<Py_ssize_t>(r), dict);
    }
    // The strings of a dictionary made so far, by id.
    std::vector<PyRef> strings;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const runtime::engine::TableColumn& col = columns[c];
        PyObject* const key = keys[c].get();
        const bool shared = col.kind == Kind::Str && col.dict->size() <= 2 * rows + 1024;
        strings.clear();
        if (shared) strings.resize(col.dict->size());
        for (std::size_t r = 0; r < rows; ++r) {
            if (r % 1024 == 0) support::poll_interrupt();
            PyObject* dict = PyList_GET_ITEM(out, static_cast<Py_ssize_t>(r));
            PyRef item;
            if (col.kind == Kind::Values) {
                const model::Value& v = col.values[r];
                item = v.is_int() ? PyRef::steal(PyLong_FromLongLong(*v.get_if<std::int64_t>())) : convert.value(v);
            } else if (col.nulls[r] != 0) {
                item = PyRef::borrow(Py_None);
            } else {
                switch (col.kind) {
                    case Kind::Int: item = PyRef::steal(PyLong_FromLongLong(col.ints[r])); break;
                    case Kind::Float: item = PyRef::steal(PyFloat_FromDouble(col.floats[r])); break;
                    case Kind::Bool: item = PyRef::borrow(col.bools[r] != 0 ? Py_True : Py_False); break;
                    case Kind::Str: {
                        const std::uint32_t id = col.ids[r];
                        if (!shared) {
                            item = ValueConverterBase::text((*col.dict)[id]);
                            break;
                        }
                        PyRef& made = strings[id];
                        if (!made) {
                            made = ValueConverterBase::text((*col.dict)[id]);
                            if (!made) return {};
                        }
                        item = PyRef::borrow(made.get());
                        break;
                    }
                    case Kind::Values: break;
                }
            }
            if (!item || PyDict_SetItem(dict, key, item.get()) != 0) return {};
        }
    }
    PyObject_GC_Track(out);
    return list;
}

template <model::GraphAccess Store>
PyRef binding_rows_to_py(const Store& store, const runtime::VarTable& vars,
                         std::span<const runtime::ResultRow> rows) {
    // One key object per variable, made when the variable is first met.
    std::vector<PyRef> var_keys(vars.size());
    PyRef paths_key = PyRef::steal(PyUnicode_InternFromString("_paths"));
    if (!paths_key) return {};
    ValueConverter<Store> convert(store);
    const CollectorPause pause;
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(rows.size())));
    if (!list) return list;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        support::poll_interrupt();
        const runtime::ResultRow& row = rows[r];
        PyRef dict = PyRef::steal(PyDict_New());
        if (!dict) return {};
        PyRef paths = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(row.paths.size())));
        if (!paths) return {};
        for (std::size_t p = 0; p < row.paths.size(); ++p) {
            const auto& elements = row.paths[p].elements;
            PyRef path = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(elements.size())));
            if (!path) return {};
            for (std::size_t e = 0; e < elements.size(); ++e) {
                PyRef item = convert.path_value(elements[e]);
                if (!item) return {};
                PyList_SET_ITEM(path.get(), static_cast<Py_ssize_t>(e), item.release());
            }
            PyList_SET_ITEM(paths.get(), static_cast<Py_ssize_t>(p), path.release());
        }
        if (!set_item(dict.get(), paths_key.get(), std::move(paths))) return {};
        for (const auto& binding : row.assignment.elements()) {
            KELVRA_CHECK(binding.var.id < var_keys.size(), "binding of a variable outside the query's table");
            PyRef& key = var_keys[binding.var.id];
            if (!key) {
                key = ValueConverterBase::interned_text(vars.name(binding.var));
                if (!key) return {};
            }
            if (!set_item(dict.get(), key.get(), convert.path_value(binding.value))) return {};
        }
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(r), dict.release());
    }
    return list;
}

}  // namespace kelvra
