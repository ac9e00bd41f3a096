// Connection.execute: one statement given as text, parsed and dispatched over
// the statement kinds, each answering its fixed result shape: a list of dicts
// for queries and the two listings, a dict for every other statement.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "connection.hpp"
#include "py_ref.hpp"
#include "syntax/query.hpp"

namespace kelvra {

// Runs `text` on `conn`. `limit` caps the rows of a query (0: no cap) and is
// ignored by every other kind. A new reference, or empty with the Python
// error set: ValueError for a statement the parser, compiler, catalog or
// index layer refuses, RuntimeError for a failed catalog write.
PyRef execute_statement(Connection& conn, std::string_view text, std::size_t limit);

// The column names of a projected table: per RETURN item, its alias, else the
// name of a bare variable, else "col{i}" with i its position from 0.
std::vector<std::string> column_names(const syntax::Query& query);

}  // namespace kelvra
