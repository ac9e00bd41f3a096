// A database file straight from a CSV import directory: the loaded columns as
// a source for the whole-file writer, the DEFAULT graph type inferred from
// the columns, and the import that writes both without ever building an
// in-memory graph.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/csv_import.hpp"
#include "store/auto_index_cache.hpp"
#include "store/graph_source.hpp"
#include "support/error.hpp"
#include "types/label_type.hpp"
#include "types/variable_type.hpp"

namespace kelvra::store {

// The elements of loaded CSV columns, in id order, as the in-memory graph
// that build_graph makes of them has them: a node's label set is the
// left-nested conjunction of its labels, an edge's the label of its file.
// Borrows the columns, which must outlive it. Handing over an element's parts
// allocates nothing except for a node with extra labels.
class CsvGraphSource final : public io::GraphSource {
public:
    // `before_commit`, if any, runs once the new file is written, just before
    // it takes its path.
    explicit CsvGraphSource(const model::csv_loader::CsvGraphColumns& columns,
                            std::function<void()> before_commit = {});

    std::size_t node_count() const override { return c_.node_count(); }
    std::size_t edge_count() const override { return c_.edge_count(); }
    std::string_view node_name(std::size_t i, std::string& buffer) const override;
    std::string_view edge_name(std::size_t e, std::string& buffer) const override;
    void node_parts(std::size_t i, io::ElementParts& out) override;
    void edge_parts(std::size_t e, io::ElementParts& out) override;
    std::span<const std::uint32_t> edge_sources() const override { return c_.edge_src; }
    std::span<const std::uint32_t> edge_targets() const override { return c_.edge_tgt; }
    const std::vector<bool>* edge_directions() const override { return nullptr; }
    // Node names are distinct keys and generated edge names distinct from
    // each other, so unless a file names its edges the only repeats are
    // generated names that a node already has.
    std::optional<NameIds> name_ids() const override;
    // The write polls the host's interrupt check as it hands over elements,
    // and asks it again here before the constructor's `before_commit` runs.
    void before_commit() override;

private:
    // The run of node i or edge e; remembers it, since elements are mostly
    // asked for in order.
    const model::csv_loader::CsvRun& node_run_of(std::size_t i) const;
    const model::csv_loader::CsvEdgeRun& run_of(std::size_t e) const;
    // Points `out` at the property columns of element `id` of `run`.
    void hand_over_props(const model::csv_loader::CsvRun& run, std::size_t id, io::ElementParts& out);

    const model::csv_loader::CsvGraphColumns& c_;
    std::vector<types::LabelType> labels_;  // Label of each label name
    types::LabelType node_labels_;          // of the last node with extra labels
    mutable std::size_t node_run_ = 0;       // index of the node run last used
    mutable std::size_t run_ = 0;            // index of the edge run last used
    std::vector<model::Value> scratch_;      // one per property column of the widest run
    std::vector<const model::Value*> values_;
    std::function<void()> before_commit_;
};

// The graph type that inference gives for the graph of the columns once it is
// written and opened: node groups by sorted label names, edge groups by their
// label and their endpoints' groups, each with a closed record of the types
// its members' properties take.
types::Schema infer_csv_schema(const model::csv_loader::CsvGraphColumns& columns);

// Where an import of a CSV directory into a database file failed.
enum class CsvImportStep : std::uint8_t { Load, Save };

struct CsvImportError {
    CsvImportStep step;
    support::IoError error;
};

// What the import left out; `written` is false when before_write stopped it.
struct CsvDatabaseImport {
    model::csv_loader::CsvImportReport report;
    bool written = false;
};

// Told the report once the directory is loaded, before anything is written;
// returning false ends the import there.
// The key file entries (see store/auto_index_cache.hpp) that loaded columns
// tell without the records being read: for each label all of whose nodes one
// node file created, each Int property column of that file with a value in
// every row that goes up by one from row to row, as consecutive keys.
std::vector<auto_index_cache::PairKeys> csv_consecutive_keys(const model::csv_loader::CsvGraphColumns& columns);

using CsvBeforeWrite = std::function<bool(const model::csv_loader::CsvImportReport&)>;

// Told the loaded columns and the graph id of the new file once the file is
// written and flushed, just before it takes the database path: it may write
// side files named after that path, and it may throw to stop the import (the
// file is then removed, and it removes what it wrote itself). The columns
// are not used after it, so it may release them.
using CsvBeforeCommit = std::function<void(model::csv_loader::CsvGraphColumns&, std::uint64_t graph_id)>;

// Loads the CSV directory `csv_dir` and writes its graph as a new database
// file at `db_path` whose catalog holds the inferred DEFAULT graph type as its
// active type, as a fresh open of the file followed by the install of the
// inferred type would leave it. Load errors are those of load_csv_columns,
// save errors those of the whole-file writer (which never leaves a partial
// file at the path). Both the writing and `before_commit` poll the host's
// interrupt check: an interrupted import leaves no file.
std::expected<CsvDatabaseImport, CsvImportError> import_csv_database(const std::string& csv_dir,
                                                                     const std::filesystem::path& db_path,
                                                                     const CsvBeforeWrite& before_write = {},
                                                                     const CsvBeforeCommit& before_commit = {});

}  // namespace kelvra::store
