// Bulk import entry points and the install of the inferred DEFAULT.
#include "bulk_import.hpp"

#include <filesystem>
#include <string>

#include "connection.hpp"
#include "host_warnings.hpp"
#include "model/csv_import.hpp"
#include "py_build.hpp"
#include "store/lazy_graph_store.hpp"

namespace kelvra {
namespace {

// A path text as the file system takes it: a NUL would cut it short and
// name another file, so such a text is refused.
bool usable_path(std::string_view text) { return text.find('\0') == std::string_view::npos; }

std::filesystem::path fs_path(std::string_view text) { return std::filesystem::path(std::string(text)); }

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
    if (!usable_path(json_path))
        return fail(Failure::LoadJson, model::GraphError::io("the path contains a NUL character").to_string());
    auto graph = model::MemoryGraphStore::from_file(fs_path(json_path));
    if (!graph) return fail(Failure::LoadJson, graph.error().to_string());
    return save_with_default(*graph, db_path);
}

PyRef import_json_str(std::string_view db_path, std::string_view json) {
    auto graph = model::MemoryGraphStore::from_json_str(json);
    if (!graph) return fail(Failure::LoadJson, graph.error().to_string());
    return save_with_default(*graph, db_path);
}

PyRef import_csv(std::string_view db_path, std::string_view csv_dir) {
    if (!usable_path(csv_dir)) return fail(Failure::LoadCsv, "the path contains a NUL character");
    auto loaded = model::csv_loader::load_from_csv_dir(std::string(csv_dir));
    if (!loaded) return fail(Failure::LoadCsv, loaded.error().message);
    if (const std::string warning = loaded->report.warning(); !warning.empty()) {
        if (!warn_all(std::span(&warning, 1))) return {};
    }
    return save_with_default(loaded->graph, db_path);
}

}  // namespace kelvra
