// The index statements: CREATE INDEX, DROP INDEX and SHOW INDEXES over the
// store's in-memory secondary indexes. Their changes reach the database file
// with the next save.
#pragma once

#include "connection.hpp"
#include "py_ref.hpp"
#include "syntax/statement.hpp"

namespace kelvra {

// {"ok": True, "kind": "index", "name", "label", "prop", "index_kind", "entries"};
// an index of that kind on the pair already raises ValueError.
PyRef create_index(Connection& conn, const syntax::Statement::CreateIndex& stmt);
// {"ok": found, "kind": "index", "name"[, "error": "index not found"]}; never raises.
PyRef drop_index(Connection& conn, const syntax::Statement::DropIndex& stmt);
// [{"name", "label", "prop", "kind", "auto", "entries"}, ...] in the store's order.
PyRef show_indexes(const Connection& conn);

}  // namespace kelvra
