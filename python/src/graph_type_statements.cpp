// Graph-type statements, the graph-type list and the label summary.
#include "graph_type_statements.hpp"

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "py_build.hpp"
#include "store/catalog.hpp"
#include "support/format.hpp"
#include "support/interrupt.hpp"
#include "typing/format.hpp"
#include "typing/validate.hpp"

namespace kelvra {
namespace {

using store::GraphTypeCatalog;
using store::kDefaultTypeName;

using NameSet = std::set<std::string, std::less<>>;

// SHOW and VALIDATE take "default" in any letter case for DEFAULT.
std::string_view resolve_name(std::string_view name) {
    // For example, "default" and "Default" both look up the stored DEFAULT, while any other name
    // passes through unchanged.
    return store::is_reserved_name(name) ? kDefaultTypeName : name;
}

PyRef not_found(std::string_view name_as_written) {
    // The message quotes the name as the user wrote it, not the resolved form.
    return fail(Failure::Statement, support::format("graph type '{}' not found", name_as_written));
}

// Writes the changed catalog and makes it the store's; on failure raises
// "save catalog: " and gives false, the store's catalog unchanged. A catalog
// statement changes a copy and commits it, so that a statement that fails
// leaves nothing behind. The last interrupt check of a catalog statement
// comes first (support::Interrupted, nothing written): after the write only
// the answer is left to make.
bool commit_catalog(Connection& conn, GraphTypeCatalog next) {
    support::throw_if_interrupted();
    if (auto written = conn.store().commit_catalog(std::move(next)); !written) {
        // The Python error is set here, so the callers only need to return an empty PyRef.
        raise_error(Failure::SaveCatalog, written.error().message);
        return false;
    }
    return true;
}

// An empty result means a Python error is pending.
PyRef commit_or_fail(Connection& conn, GraphTypeCatalog next, std::string_view message) {
    if (!commit_catalog(conn, std::move(next))) return {};
    return ddl_response(message);
}

PyRef names_to_py(const NameSet& names) {
    // If PyList_New fails, the list is empty, the loop never runs, and the empty list is returned
    // with the error set. If a name fails midway, the partly filled list is dropped.
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(names.size())));
    Py_ssize_t i = 0;
    for (auto it = names.begin(); list && it != names.end(); ++it, ++i) {
        PyRef name = py_text(*it);
        if (!name) return {};
        PyList_SET_ITEM(list.get(), i, name.release());
    }
    return list;
}

// Adds the names of `labels` that `names` lacks; an allocation only for a new name.
void gather_labels(NameSet& names, const types::LabelType& labels) {
    // NameSet's transparent comparator lets a string_view be looked up without allocating. For
    // example, labels {A, B} against names {A} add only B.
    for (std::string_view name : types::LabelType::required_labels(labels))
        if (names.find(name) == names.end()) names.emplace(name);
}

// The keys a stored type adds to SHOW GRAPH TYPE and SHOW CURRENT GRAPH TYPE:
// "nodes", "edges", "formatted", then "validation" when one is recorded.
void add_type_details(DictBuilder& dict, const GraphTypeCatalog& catalog, std::string_view name,
                      const types::Schema& schema) {
    // "nodes" and "edges" are the lengths of the schema's two type lists. "formatted" is the
    // schema printed as text.
    dict.add("nodes", py_int(schema.nodes->size()))
        .add("edges", py_int(schema.edges->size()))
        .add("formatted", py_text(typing::format::format_schema(schema)));
    // A record exists once VALIDATE GRAPH TYPE has committed one for this name.
    if (const auto* status = catalog.validation_for(name)) dict.add("validation", validation_to_py(*status));
}

PyRef sample_to_py(const typing::Violation& v) {
    // One violating element becomes {"kind", "id", "labels", "props"}, where props maps each
    // property name to its type printed as text.
    PyRef labels = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(v.labels.size())));
    for (std::size_t i = 0; labels && i < v.labels.size(); ++i) {
        PyRef label = py_text(v.labels[i]);
        if (!label) return {};
        PyList_SET_ITEM(labels.get(), static_cast<Py_ssize_t>(i), label.release());
    }
    DictBuilder props;
    for (const auto& [name, type] : v.props) props.add(py_text(name), py_text(type.to_string()));
    return DictBuilder()
        .add("kind", py_text(v.kind == typing::Violation::kNode ? "node" : "edge"))
        .add("id", py_int(v.id))
        .add("labels", std::move(labels))
        .add("props", props.finish())
        .finish();
}

}  // namespace

PyRef graph_types_to_py(const Connection& conn) {
    const GraphTypeCatalog& catalog = conn.store().catalog();
    const auto listed = catalog.list();
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(listed.size())));
    for (std::size_t i = 0; list && i < listed.size(); ++i) {
        DictBuilder dict;
        dict.add("name", py_text(listed[i].name)).add("active", py_bool(listed[i].active));
        // A listed name with no stored schema gets only "name" and "active".
        if (const types::Schema* schema = catalog.find(listed[i].name))
            dict.add("nodes", py_int(schema->nodes->size())).add("edges", py_int(schema->edges->size()));
        PyRef item = dict.finish();
        if (!item) return {};
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    return list;
}

PyRef label_summary_to_py(const Connection& conn) {
    const store::LazyGraphStore& store = conn.store();
    NameSet node_labels, edge_labels;
    // Every node id and edge id from zero up to its count is visited, so the cost grows with the
    // graph. The sets keep the names sorted and unique.
    for (std::uint32_t id = 0; id < store.node_count(); ++id) gather_labels(node_labels, store.node_labels(id));
    for (std::uint32_t id = 0; id < store.edge_count(); ++id) gather_labels(edge_labels, store.edge_labels(id));
    return DictBuilder()
        .add("node_labels", names_to_py(node_labels))
        .add("edge_labels", names_to_py(edge_labels))
        .add("node_count", py_int(store.node_count()))
        .add("edge_count", py_int(store.edge_count()))
        .finish();
}

PyRef create_graph_type(Connection& conn, const syntax::Statement::CreateGraphType& stmt) {
    types::Schema::List nodes, edges;
    for (const syntax::TypeElement& element : stmt.elements)
        (element.is(syntax::TypeElement::Kind::NodeType) ? nodes : edges).push_back(element.type());
    // The counts are taken here, before the lists are moved into the schema.
    const std::size_t node_types = nodes.size();
    const std::size_t edge_types = edges.size();
    GraphTypeCatalog next = conn.store().catalog();
    auto registered = next.register_type(stmt.name, types::Schema::from_parts(std::move(nodes), std::move(edges)));
    // A refused registration returns ValueError with the catalog's text. Only the copy was
    // changed, so nothing is written.
    if (!registered) return fail(Failure::Statement, registered.error());
    return commit_or_fail(conn, std::move(next),
                          support::format("GRAPH TYPE '{}' created ({} node types, {} edge types).", stmt.name,
                                          node_types, edge_types));
}

PyRef use_graph_type(Connection& conn, const syntax::Statement::UseGraphType& stmt) {
    if (stmt.default_) {
        // USE DEFAULT infers the schema from the data again on each call, then installs it as
        // DEFAULT in a copy that is committed below.
        types::Schema schema = conn.store().infer_schema();
        const std::size_t node_types = schema.nodes->size();
        const std::size_t edge_types = schema.edges->size();
        GraphTypeCatalog next = conn.store().catalog();
        next.install_default(std::move(schema));
        return commit_or_fail(conn, std::move(next),
                              support::format("GRAPH TYPE 'DEFAULT' refreshed ({} node types, {} edge types) and "
                                              "activated.",
                                              node_types, edge_types));
    }
    GraphTypeCatalog next = conn.store().catalog();
    // If set_active refuses the name, its text becomes ValueError and the store's catalog is left
    // as it was.
    if (auto activated = next.set_active(stmt.name); !activated) return fail(Failure::Statement, activated.error());
    return commit_or_fail(conn, std::move(next), support::format("Active GRAPH TYPE: {}.", stmt.name));
}

PyRef drop_graph_type(Connection& conn, const syntax::Statement::DropGraphType& stmt) {
    GraphTypeCatalog next = conn.store().catalog();
    if (auto dropped = next.drop(stmt.name); !dropped) return fail(Failure::Statement, dropped.error());
    return commit_or_fail(conn, std::move(next), support::format("GRAPH TYPE '{}' dropped.", stmt.name));
}

PyRef show_graph_type(const Connection& conn, const syntax::Statement::ShowGraphType& stmt) {
    const GraphTypeCatalog& catalog = conn.store().catalog();
    const std::string_view name = resolve_name(stmt.name);
    const types::Schema* schema = catalog.find(name);
    if (schema == nullptr) return not_found(stmt.name);
    DictBuilder dict;
    // "active" is true only when an active type exists and its name equals the resolved name.
    dict.add("name", py_text(name)).add("active", py_bool(catalog.active() && *catalog.active() == name));
    add_type_details(dict, catalog, name, *schema);
    return dict.finish();
}

PyRef show_current_graph_type(const Connection& conn) {
    const GraphTypeCatalog& catalog = conn.store().catalog();
    // With no active type, the answer is {"active": None, "formatted": "(none)"}.
    if (!catalog.active()) return DictBuilder().add("active", py_none()).add("formatted", py_text("(none)")).finish();
    const std::string& name = *catalog.active();
    DictBuilder dict;
    dict.add("active", py_text(name));
    // When the active name has no stored schema, the answer holds only "active".
    if (const types::Schema* schema = catalog.find(name)) add_type_details(dict, catalog, name, *schema);
    return dict.finish();
}

PyRef validate_graph_type(Connection& conn, const syntax::Statement::ValidateGraphType& stmt) {
    // An owned copy of the name, used both as the key of the recorded validation and in the
    // answer.
    const std::string name(resolve_name(stmt.name));
    const types::Schema* stored = conn.store().catalog().find(name);
    if (stored == nullptr) return not_found(stmt.name);
    const types::Schema schema = *stored;  // shares the lists; the catalog may change below
    // Interrupted while it checks (the checks poll), the statement records
    // nothing.
    const typing::ValidationReport report = typing::validate_against_data(conn.store(), schema);
    // The type conforms only when both violation counts are zero. For example, 2 node violations
    // and 1 edge violation give conforms false and a recorded total of 3.
    const bool conforms = report.node_violations == 0 && report.edge_violations == 0;
    const auto violations = static_cast<std::uint32_t>(report.node_violations + report.edge_violations);
    GraphTypeCatalog next = conn.store().catalog();
    // The record, with the current time, goes into a copy of the catalog. The store's catalog
    // changes only when the commit below succeeds.
    next.record_validation(
        name, {report.nodes_checked, report.edges_checked, violations, store::unix_seconds_now()});

    // The answer is made before the record is written.
    PyRef samples = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(report.samples.size())));
    for (std::size_t i = 0; samples && i < report.samples.size(); ++i) {
        PyRef sample = sample_to_py(report.samples[i]);
        if (!sample) return {};
        PyList_SET_ITEM(samples.get(), static_cast<Py_ssize_t>(i), sample.release());
    }
    PyRef answer = DictBuilder()
                       .add("ok", py_bool(conforms))
                       .add("name", py_text(name))
                       .add("nodes_checked", py_int(report.nodes_checked))
                       .add("edges_checked", py_int(report.edges_checked))
                       .add("node_violations", py_int(report.node_violations))
                       .add("edge_violations", py_int(report.edge_violations))
                       .add("samples", std::move(samples))
                       .finish();
    // If building the answer fails, this returns before the commit, so the stored catalog gets no
    // record.
    if (!answer) return {};
    // A failed write raises "save catalog: " and the answer already built is dropped.
    if (!commit_catalog(conn, std::move(next))) return {};
    return answer;
}

}  // namespace kelvra
