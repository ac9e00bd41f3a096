// Bulk import entry points and the install of the inferred DEFAULT.
#include "bulk_import.hpp"

#include <filesystem>
#include <string>

#include "connection.hpp"
#include "host_warnings.hpp"
#include "model/csv_import.hpp"
#include "py_build.hpp"
#include "store/csv_database.hpp"
#include "store/database_lock.hpp"
#include "store/lazy_graph_store.hpp"

namespace kelvra {
namespace {

// A path text as the file system takes it: a NUL would cut it short and
// name another file, so such a text is refused.
bool usable_path(std::string_view text) { return text.find('\0') == std::string_view::npos; }

std::filesystem::path fs_path(std::string_view text) { return std::filesystem::path(std::string(text)); }

// Refuses, before anything is read or written, a database path that no import
// may write: an empty one, or the file of an open connection. True with the
// Python error set when refused.
bool refuse_db_path(std::string_view db_path) {
    std::string problem;
    if (db_path.empty()) {
        problem = "the database path is empty";
    } else if (usable_path(db_path) && store::DatabaseLock::held(std::string(db_path))) {
        problem = store::in_use_message(std::string(db_path));
    } else {
        return false;
    }
    (void)fail(Failure::Save, model::GraphError::io(problem).to_string());
    return true;
}

}  // namespace

PyRef save_with_default(const model::MemoryGraphStore& graph, std::string_view db_path) {
    if (!usable_path(db_path)) return fail(Failure::Save, "I/O error: the path contains a NUL character");
    if (auto saved = graph.save(fs_path(db_path)); !saved) return fail(Failure::Save, saved.error().to_string());
    auto store = store::LazyGraphStore::open(std::string(db_path));
    if (!store) return fail(Failure::ReopenDefault, store.error().message);
    store->catalog_mut().install_default(store->infer_schema());
    if (auto written = store->save_catalog(); !written) return fail(Failure::PersistCatalog, written.error().message);
    return py_none();
}

PyRef import_json(std::string_view db_path, std::string_view json_path) {
    if (refuse_db_path(db_path)) return {};
    if (!usable_path(json_path))
        return fail(Failure::LoadJson, model::GraphError::io("the path contains a NUL character").to_string());
    auto graph = model::MemoryGraphStore::from_file(fs_path(json_path));
    if (!graph) return fail(Failure::LoadJson, graph.error().to_string());
    return save_with_default(*graph, db_path);
}

PyRef import_json_str(std::string_view db_path, std::string_view json) {
    if (refuse_db_path(db_path)) return {};
    auto graph = model::MemoryGraphStore::from_json_str(json);
    if (!graph) return fail(Failure::LoadJson, graph.error().to_string());
    return save_with_default(*graph, db_path);
}

PyRef import_csv(std::string_view db_path, std::string_view csv_dir) {
    if (refuse_db_path(db_path)) return {};
    if (!usable_path(csv_dir)) return fail(Failure::LoadCsv, "the path contains a NUL character");
    // The warning comes once the directory is loaded, before anything is
    // written; an exception it raises ends the import there.
    bool raised = false;
    bool unusable_db_path = false;
    auto before_write = [&](const model::csv_loader::CsvImportReport& report) {
        if (const std::string warning = report.warning(); !warning.empty() && !warn_all(std::span(&warning, 1))) {
            raised = true;
            return false;
        }
        unusable_db_path = !usable_path(db_path);
        return !unusable_db_path;
    };
    auto imported = store::import_csv_database(std::string(csv_dir), fs_path(db_path),
                                               before_write);
    if (!imported) {
        const store::CsvImportError& e = imported.error();
        if (e.step == store::CsvImportStep::Load) return fail(Failure::LoadCsv, e.error.message);
        return fail(Failure::Save, model::GraphError::io(e.error.message).to_string());
    }
    if (raised) return {};
    if (unusable_db_path) return fail(Failure::Save, "I/O error: the path contains a NUL character");
    return py_none();
}

}  // namespace kelvra
