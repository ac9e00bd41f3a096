// The store-independent conversions: scalars, texts, element dict parts,
// column keys, validation records and DDL responses.
#include "convert.hpp"

#include "model/calendar.hpp"
#include "support/format.hpp"

namespace kelvra {

// PyDict_SetItem takes its own reference, so the one held by `value` is released on return; an
// empty value answers false without touching the dict, leaving set the error of whatever failed to
// make it.
bool set_item(PyObject* dict, PyObject* key, PyRef value) {
    return value && PyDict_SetItem(dict, key, value.get()) == 0;
}

bool set_item(PyObject* dict, const char* key, PyRef value) {
    return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

PyRef ValueConverterBase::text(std::string_view s) {
    return PyRef::steal(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr));
}

// Interning may swap `obj` for an equal string already interned, handing back that one; a failed
// decode passes through as an empty PyRef with the error set.
PyRef ValueConverterBase::interned_text(std::string_view s) {
    PyObject* obj = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr);
    if (obj != nullptr) PyUnicode_InternInPlace(&obj);
    return PyRef::steal(obj);
}

// None, True and False are shared singletons and are borrowed, not created; dates and datetimes
// are written into scratch_, cleared first, so one buffer serves every value of a conversion.
PyRef ValueConverterBase::scalar(const model::Value& v) {
    using Kind = model::Value::Kind;
    switch (v.kind()) {
        case Kind::Null: return PyRef::borrow(Py_None);
        case Kind::Int: return PyRef::steal(PyLong_FromLongLong(v.as_int()));
        case Kind::Float: return PyRef::steal(PyFloat_FromDouble(v.as_float()));
        case Kind::Str: return text(v.as_str());
        case Kind::Bool: return PyRef::borrow(v.as_bool() ? Py_True : Py_False);
        case Kind::Date:
            scratch_.clear();
            model::append_date(scratch_, v.as_date());
            return text(scratch_);
        case Kind::LocalDatetime:
            scratch_.clear();
            model::append_datetime(scratch_, v.as_local_datetime());
            return text(scratch_);
        default: break;
    }
    support::internal_error(support::format("no scalar conversion for a {} value", model::kind_name(v.kind())));
}

// All six are attempted on every call; element_head calls this only while kind_edge_, the last one
// made, is still empty.
bool ValueConverterBase::make_element_keys() {
    key_kind_ = interned_text("kind");
    key_id_ = interned_text("id");
    key_labels_ = interned_text("labels");
    key_props_ = interned_text("props");
    kind_node_ = interned_text("node");
    kind_edge_ = interned_text("edge");
    return key_kind_ && key_id_ && key_labels_ && key_props_ && kind_node_ && kind_edge_;
}

// Labels come from required_labels in its order, each str stolen into its slot; a failure part way
// releases the list with its unfilled slots, e.g. node 7 with label Person gives {"kind": "node",
// "id": 7, "labels": ["Person"]}.
PyRef ValueConverterBase::element_head(bool is_edge, std::uint32_t id, const types::LabelType& labels) {
    if (!kind_edge_ && !make_element_keys()) return {};
    const std::vector<std::string_view> names = types::LabelType::required_labels(labels);
    PyRef py_labels = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(names.size())));
    if (!py_labels) return {};
    for (std::size_t i = 0; i < names.size(); ++i) {
        PyRef name = text(names[i]);
        if (!name) return {};
        PyList_SET_ITEM(py_labels.get(), static_cast<Py_ssize_t>(i), name.release());
    }
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict || !set_item(dict.get(), key_kind_.get(), PyRef::borrow(is_edge ? kind_edge_.get() : kind_node_.get())) ||
        !set_item(dict.get(), key_id_.get(), PyRef::steal(PyLong_FromUnsignedLong(id))) ||
        !set_item(dict.get(), key_labels_.get(), std::move(py_labels)))
        return {};
    return dict;
}

bool ValueConverterBase::finish_element(PyObject* dict, PyRef props) {
    return set_item(dict, key_props_.get(), std::move(props));
}

// Named columns keep their names and the rest are numbered by position: names ["a", "b"] over
// width 3 give "a", "b", "col2". A failed decode stops the loop, so the vector comes back shorter
// than `width` with the error set.
std::vector<PyRef> column_keys(std::span<const std::string> names, std::size_t width) {
    std::vector<PyRef> keys;
    keys.reserve(width);
    for (std::size_t i = 0; i < width; ++i) {
        PyRef key;
        if (i < names.size()) {
            key = ValueConverterBase::interned_text(names[i]);
        } else {
            key = ValueConverterBase::interned_text(support::format("col{}", i));
        }
        if (!key) break;
        keys.push_back(std::move(key));
    }
    return keys;
}

// A hit needs a filled cache of the same width and equal names. On a miss filled_ is cleared
// first, so a failed rebuild leaves nothing marked reusable and the next call builds again.
std::vector<PyRef> ColumnKeyCache::keys(std::span<const std::string> names, std::size_t width) {
    if (!filled_ || keys_.size() != width || !std::ranges::equal(names_, names)) {
        filled_ = false;
        keys_ = column_keys(names, width);
        // A short list records a Python error: the next result asks again.
        if (keys_.size() != width) return std::move(keys_);
        names_.assign(names.begin(), names.end());
        filled_ = true;
    }
    std::vector<PyRef> out;
    out.reserve(width);
    // Each key is handed out as a new reference, so the caller's keys stay alive if the cache is
    // replaced meanwhile.
    for (const PyRef& key : keys_) out.push_back(PyRef::borrow(key.get()));
    return out;
}

// The four counters go in as Python ints; any failed conversion or insertion releases the dict and
// answers empty.
PyRef validation_to_py(const store::ValidationStatus& status) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict || !set_item(dict.get(), "nodes_checked", PyRef::steal(PyLong_FromUnsignedLong(status.against_node_count))) ||
        !set_item(dict.get(), "edges_checked", PyRef::steal(PyLong_FromUnsignedLong(status.against_edge_count))) ||
        !set_item(dict.get(), "violations", PyRef::steal(PyLong_FromUnsignedLong(status.violations))) ||
        !set_item(dict.get(), "validated_at_unix",
                  PyRef::steal(PyLong_FromUnsignedLongLong(status.validated_at_unix))))
        return {};
    return dict;
}

PyRef ddl_response(std::string_view message) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict || !set_item(dict.get(), "ok", PyRef::borrow(Py_True)) ||
        !set_item(dict.get(), "kind", ValueConverterBase::text("ddl")) ||
        !set_item(dict.get(), "message", ValueConverterBase::text(message)))
        return {};
    return dict;
}

}  // namespace kelvra
