// The graph-type statements (CREATE, USE, DROP, SHOW, SHOW CURRENT and
// VALIDATE GRAPH TYPE) with their result dicts, the graph-type list that
// Connection.graph_types() shares with SHOW GRAPH TYPES, and the label
// summary of Connection.schema().
//
// Statements that change the catalog write it into the database file before
// they answer; when that write fails they raise "save catalog: " and the
// change stays in memory. The SHOW statements read the catalog as it is,
// without inferring a stale DEFAULT again.
#pragma once

#include "connection.hpp"
#include "py_ref.hpp"
#include "syntax/statement.hpp"

namespace kelvra {

// [{"name", "active"[, "nodes", "edges"]}, ...] in name order.
PyRef graph_types_to_py(const Connection& conn);

// {"node_labels", "edge_labels", "node_count", "edge_count"} over the elements
// of the file as opened, with their present label sets.
PyRef label_summary_to_py(const Connection& conn);

PyRef create_graph_type(Connection& conn, const syntax::Statement::CreateGraphType& stmt);
PyRef use_graph_type(Connection& conn, const syntax::Statement::UseGraphType& stmt);
PyRef drop_graph_type(Connection& conn, const syntax::Statement::DropGraphType& stmt);
PyRef show_graph_type(const Connection& conn, const syntax::Statement::ShowGraphType& stmt);
PyRef show_current_graph_type(const Connection& conn);
PyRef validate_graph_type(Connection& conn, const syntax::Statement::ValidateGraphType& stmt);

}  // namespace kelvra
