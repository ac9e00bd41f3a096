// Bulk import entry points and the install of the inferred DEFAULT.
#include "bulk_import.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "connection.hpp"
#include "host_warnings.hpp"
#include "model/csv_import.hpp"
#include "py_build.hpp"
#include "runtime/ltj/index_source.hpp"
#include "runtime/ltj/persist.hpp"
#include "runtime/ltj/triple_index.hpp"
#include "store/auto_index_cache.hpp"
#include "store/catalog_io.hpp"
#include "store/csv_database.hpp"
#include "store/database_lock.hpp"
#include "store/graph_writer.hpp"
#include "store/inferring_source.hpp"
#include "store/json_database.hpp"
#include "store/lazy_graph_store.hpp"
#include "support/interrupt.hpp"
#include "support/prefault.hpp"
#include "support/release_memory.hpp"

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

// Writes the triple index file of a CSV import's new database, built from
// the import's edge columns as a build from the opened file would make it:
// edges in id order, label ids in order of first use. It is written before
// the new file takes its path, so nobody can have opened the database yet;
// when writing is switched off, nothing is written and the first open builds
// it. A failed write changes nothing but the missing file.
// The columns are released once their edges are taken.
void write_csv_triple_index(model::csv_loader::CsvGraphColumns& c, const std::string& db_path,
                            std::uint64_t graph_id) {
    namespace ltj = runtime::ltj;
    if (!ltj::IndexSourceSettings::from_env().persist) return;
    std::vector<std::string> labels;
    ltj::LabelIds label_ids;
    std::vector<ltj::EdgeTuple> tuples;
    // The list's pages are mapped a window at a time just ahead of the
    // tuples, in few calls instead of a page fault each.
    support::PrefaultWindow window = support::reserve_for_filling(tuples, c.edge_count());
    for (const model::csv_loader::CsvEdgeRun& run : c.edge_runs) {
        if (run.count == 0) continue;
        const std::uint32_t label = ltj::TripleIndex::get_or_insert_label(label_ids, labels, c.label_names[run.label]);
        const std::size_t end = run.first + run.count;
        for (std::size_t e = run.first; e < end; ++e) {
            window.reach((tuples.size() + 1) * sizeof(ltj::EdgeTuple));
            tuples.push_back(ltj::EdgeTuple{{c.edge_src[e], label, c.edge_tgt[e], static_cast<std::uint32_t>(e)}});
        }
    }
    const model::IndexSidecarKey key{db_path, c.node_count(), c.edge_count(), graph_id};
    // The freed columns' pages stay with the allocator, and the index's
    // arrays, built next, reuse them: much cheaper than handing them back to
    // the system and mapping fresh pages.
    c = model::csv_loader::CsvGraphColumns{};
    const ltj::TripleIndex index = ltj::TripleIndex::from_parts(
        std::move(labels), ltj::detail::build_repr(std::move(tuples), ltj::TripleIndex::compact_selected()));
    // The build's freed lists go back to the system before the file is
    // written.
    support::release_freed_memory();
    (void)ltj::persist::write_for(index, key);
}

// Reopens the database just written at `db_path`, infers DEFAULT from its
// data, installs it, writes the catalog and then the triple index file.
PyRef install_default(std::string_view db_path) {
    auto store = store::LazyGraphStore::open(std::string(db_path));
    if (!store) return fail(Failure::ReopenDefault, store.error().message);
    store->catalog_mut().install_default(store->infer_schema());
    if (auto written = store->save_catalog(); !written) return fail(Failure::PersistCatalog, written.error().message);
    // The new database is ready to answer: its triple index file is written
    // now, under the lock the open store holds, instead of at the first open.
    if (runtime::ltj::IndexSourceSettings::from_env().persist) {
        if (const std::optional<model::IndexSidecarKey> key = store->index_sidecar_key()) {
            const runtime::ltj::TripleIndex index = runtime::ltj::TripleIndex::from_graph_impl(*store, false);
            (void)runtime::ltj::persist::write_for(index, *key);
        }
    }
    return py_none();
}

// The triple index tuples of a JSON import's new database, from the label
// sets its edges were written with, as a build from the opened file makes
// them: directed edges, then undirected ones, each in id order; label ids in
// order of first use, into `labels`.
std::vector<runtime::ltj::EdgeTuple> json_edge_tuples(const store::InferringSource& source,
                                                      std::vector<std::string>& labels) {
    namespace ltj = runtime::ltj;
    const std::span<const std::uint32_t> src = source.edge_sources();
    const std::span<const std::uint32_t> tgt = source.edge_targets();
    const std::vector<bool>* directions = source.edge_directions();
    ltj::LabelIds label_ids;
    std::vector<ltj::EdgeTuple> tuples;
    tuples.reserve(source.edge_count());
    ltj::detail::EdgeTupleAppender append(label_ids, labels, tuples);
    for (const bool directed : {true, false}) {
        for (std::size_t e = 0; e < source.edge_count(); ++e) {
            if ((directions == nullptr || (*directions)[e]) == directed)
                append.add(src[e], tgt[e], static_cast<std::uint32_t>(e), source.edge_labels(e), directed, false);
        }
    }
    return tuples;
}

// As save_with_default, for a JSON document's elements: DEFAULT is inferred
// from the elements as the writer reads them, and the catalog and the triple
// index file are written from what the import knows, without opening the new
// database to read its records back. The triple index file is written under
// the file's lock; when somebody holds it, or writing is switched off, it is
// left to the first open. The elements are let go once written.
PyRef save_json_with_default(store::JsonGraphSource source, std::string_view db_path) {
    namespace ltj = runtime::ltj;
    if (!usable_path(db_path)) return fail(Failure::Save, "I/O error: the path contains a NUL character");
    store::InferringSource inferring(source);
    std::uint64_t graph_id = 0;
    if (auto saved = store::io::save_graph(inferring, fs_path(db_path), nullptr, &graph_id); !saved)
        return fail(Failure::Save, model::GraphError::io(saved.error().message).to_string());
    const std::string path(db_path);
    auto lock = store::DatabaseLock::acquire(path);
    if (!lock) return fail(Failure::ReopenDefault, lock.error().message);
    store::GraphTypeCatalog catalog;
    catalog.install_default(inferring.schema());
    if (auto written = store::catalog_io::write_catalog_to_file(path, catalog); !written)
        return fail(Failure::PersistCatalog, written.error().message);
    if (!ltj::IndexSourceSettings::from_env().persist) return py_none();

    const model::IndexSidecarKey key{path, inferring.node_count(), inferring.edge_count(), graph_id};
    std::vector<std::string> labels;
    std::vector<ltj::EdgeTuple> tuples = json_edge_tuples(inferring, labels);
    // The elements' columns go back to the system before the index is built,
    // which keeps the import's peak below the writer's.
    { store::JsonGraphSource gone = std::move(source); }
    support::release_freed_memory();
    const ltj::TripleIndex index = ltj::TripleIndex::from_parts(
        std::move(labels), ltj::detail::build_repr(std::move(tuples), ltj::TripleIndex::compact_selected()));
    (void)ltj::persist::write_for(index, key);
    return py_none();
}

}  // namespace

PyRef save_with_default(const model::MemoryGraphStore& graph, std::string_view db_path) {
    if (!usable_path(db_path)) return fail(Failure::Save, "I/O error: the path contains a NUL character");
    if (auto saved = graph.save(fs_path(db_path)); !saved) return fail(Failure::Save, saved.error().to_string());
    return install_default(db_path);
}

PyRef import_json(std::string_view db_path, std::string_view json_path) {
    if (refuse_db_path(db_path)) return {};
    if (!usable_path(json_path))
        return fail(Failure::LoadJson, model::GraphError::io("the path contains a NUL character").to_string());
    auto source = store::JsonGraphSource::from_file(fs_path(json_path));
    if (!source) return fail(Failure::LoadJson, source.error().to_string());
    return save_json_with_default(std::move(*source), db_path);
}

PyRef import_json_str(std::string_view db_path, std::string_view json) {
    if (refuse_db_path(db_path)) return {};
    auto source = store::JsonGraphSource::from_text(json);
    if (!source) return fail(Failure::LoadJson, source.error().to_string());
    return save_json_with_default(std::move(*source), db_path);
}

PyRef import_csv(std::string_view db_path, std::string_view csv_dir) {
    if (refuse_db_path(db_path)) return {};
    if (!usable_path(csv_dir)) return fail(Failure::LoadCsv, "the path contains a NUL character");
    // The warning comes once the directory is loaded, before anything is
    // written; an exception it raises ends the import there. Ctrl-C stops
    // the import while it reads and while it writes (the loader and the
    // writer's source poll, the last time just before the new file takes its
    // path): an interrupted import leaves no file.
    bool raised = false;
    bool unusable_db_path = false;
    auto before_write = [&](const model::csv_loader::CsvImportReport& report) {
        if (const std::string warning = report.warning(); !warning.empty() && !warn_all(std::span(&warning, 1))) {
            raised = true;
            return false;
        }
        unusable_db_path = !usable_path(db_path);
        if (unusable_db_path) return false;
        support::throw_if_interrupted();
        return true;
    };
    // The triple index file is written before the database takes its path,
    // so that the last interrupt check comes after it; an interrupt there
    // takes the index file back with the database.
    auto before_commit = [&](model::csv_loader::CsvGraphColumns& columns, std::uint64_t graph_id) {
        // The key file first, while the columns are whole; the triple index
        // build lets them go.
        const std::string key_file = store::auto_index_cache::path_for(db_path);
        const std::vector<store::auto_index_cache::PairKeys> keys = store::csv_consecutive_keys(columns);
        const store::auto_index_cache::StoredGraph graph{graph_id, static_cast<std::uint32_t>(columns.node_count()),
                                                         static_cast<std::uint32_t>(columns.edge_count())};
        if (keys.empty() || !store::auto_index_cache::write(key_file, keys, graph))
            (void)store::auto_index_cache::remove(key_file);
        write_csv_triple_index(columns, std::string(db_path), graph_id);
        try {
            support::throw_if_interrupted();
        } catch (const support::Interrupted&) {
            (void)runtime::ltj::persist::remove_for(db_path);
            (void)store::auto_index_cache::remove(key_file);
            throw;
        }
    };
    auto imported = store::import_csv_database(std::string(csv_dir), fs_path(db_path), before_write, before_commit);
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
