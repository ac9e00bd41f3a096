// The bulk imports: a whole graph read from a JSON graph document (a file or
// a text) or from a CSV directory, written as a new database file with its
// inferred DEFAULT graph type installed, active and stored. They open no
// Connection; the host opens the new file afterwards.
//
// The graph is read completely before the database path is touched, so a
// load error leaves the file system as it was; the file is created
// exclusively, so an existing file fails the import unchanged.
#pragma once

#include <string_view>

#include "model/graph.hpp"
#include "py_ref.hpp"

namespace kelvra {

// Writes `graph` as the new database `db_path`, reopens it, infers DEFAULT
// from its data, installs it and writes the catalog. None, or empty with
// RuntimeError "save: ", "reopen to install DEFAULT: " or "persist catalog: ".
PyRef save_with_default(const model::MemoryGraphStore& graph, std::string_view db_path);

// Each answers None, or empty with the Python error set: RuntimeError
// "load json: " / "load csv: " for a source that cannot be read, then the
// errors of save_with_default.
PyRef import_json(std::string_view db_path, std::string_view json_path);
PyRef import_json_str(std::string_view db_path, std::string_view json);
// What the CSV import had to leave out (rows, cells, files) is reported by
// one warnings.warn before the file is written; a warning turned into an
// error by the host's filters ends the import with no file written.
PyRef import_csv(std::string_view db_path, std::string_view csv_dir);

}  // namespace kelvra
