// Index statements and their result dicts.
#include "index_statements.hpp"

#include "py_build.hpp"
#include "store/secondary_index.hpp"

namespace kelvra {
namespace {

// Any kind other than BTree prints as "HASH".
PyRef kind_text(store::IndexKind kind) { return py_text(kind == store::IndexKind::BTree ? "BTREE" : "HASH"); }

}  // namespace

PyRef create_index(Connection& conn, const syntax::Statement::CreateIndex& stmt) {
    const store::IndexKind kind = stmt.btree ? store::IndexKind::BTree : store::IndexKind::Hash;
    // Without an explicit name, default_index_name derives one from the label, the property and
    // the kind.
    std::string name = stmt.name ? *stmt.name : store::default_index_name(stmt.label, stmt.prop, kind);
    auto built = conn.store().create_index(std::move(name), stmt.label, stmt.prop, kind);
    // When the store refuses to create the index, its text becomes ValueError.
    if (!built) return fail(Failure::Statement, built.error());
    // The answer reports the index as the store built it: its name, label, property, kind and
    // number of entries.
    return DictBuilder()
        .add("ok", py_bool(true))
        .add("kind", py_text("index"))
        .add("name", py_text(built->name))
        .add("label", py_text(built->label))
        .add("prop", py_text(built->prop))
        .add("index_kind", kind_text(built->kind))
        .add("entries", py_int(built->entries))
        .finish();
}

PyRef drop_index(Connection& conn, const syntax::Statement::DropIndex& stmt) {
    // Dropping an unknown name does not raise. The answer then has "ok" false and "error" set to
    // "index not found".
    const bool found = conn.store().drop_index(stmt.name);
    DictBuilder dict;
    dict.add("ok", py_bool(found)).add("kind", py_text("index")).add("name", py_text(stmt.name));
    if (!found) dict.add("error", py_text("index not found"));
    return dict.finish();
}

PyRef show_indexes(const Connection& conn) {
    const auto& specs = conn.store().secondary_indexes().specs();
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(specs.size())));
    // One dict is built per spec, in the order secondary_indexes() holds them. "auto" carries the
    // spec's is_auto flag.
    for (std::size_t i = 0; list && i < specs.size(); ++i) {
        const store::IndexSpec& spec = specs[i];
        PyRef item = DictBuilder()
                         .add("name", py_text(spec.name))
                         .add("label", py_text(spec.label))
                         .add("prop", py_text(spec.prop))
                         .add("kind", kind_text(spec.kind))
                         .add("auto", py_bool(spec.is_auto))
                         .add("entries", py_int(spec.entries))
                         .finish();
        if (!item) return {};
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    return list;
}

}  // namespace kelvra
