// Import of a directory of CSV files described by "spanner_import_config.json":
// the configuration, the conversion of cells to values, and the compact
// columns of the graph that a database file is written from (or the
// in-memory graph store built from).
//
// The import is lenient: node rows without a key and edge rows whose endpoint
// keys name no node are skipped, cells that do not convert are dropped. What
// was skipped is counted in a CsvImportReport so the caller can warn about it.
#pragma once

#include "json/value.hpp"
#include "model/csv_names.hpp"
#include "model/graph.hpp"
#include "model/property_map.hpp"
#include "model/value.hpp"
#include "support/error.hpp"
#include "support/hash_map.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvra::model::csv_loader {

// The name of the configuration file inside an import directory.
inline constexpr std::string_view kConfigFileName = "spanner_import_config.json";
// JSON cells and the configuration may nest this many levels deep.
inline constexpr std::size_t kMaxJsonDepth = 512;

// One data row: header name to cell text.
using CsvRow = support::HashMap<std::string, std::string>;

// How the cells of a column convert, from its configured type name (compared
// exactly): "INT64"; "FLOAT", "DOUBLE", "FLOAT64"; "BOOL"; any other name is
// text that may hold JSON.
enum class CsvColumnType : std::uint8_t { Int64, Float, Bool, Text };
CsvColumnType column_type(std::string_view type_name);

// A configured column: its name and its type name.
struct CsvColumn {
    std::string name;
    std::string type;
};

// The trimmed, unquoted fields of one line (at least one).
std::vector<std::string> parse_csv_line(std::string_view line, char separator);

// The data rows of a CSV file: the first line is the header; blank lines are
// skipped; a short line gives empty cells, surplus fields are dropped, and of
// two equal header names the later column wins. A file without any line is
// the invalid-data error "empty CSV".
support::IoResult<std::vector<CsvRow>> read_csv(const std::string& path);

// The cell whose header equals `name` ignoring ASCII letter case, if any.
std::optional<std::string_view> get_ci(const CsvRow& row, std::string_view name);

// The value of one cell under a column type. Absent for an empty cell, and
// for Int64 and Float cells that do not parse, which also sets `dropped`.
std::optional<Value> convert_cell(std::string_view cell, CsvColumnType type, bool& dropped);

// The properties of a row for (column, type name) pairs, stored under the
// column names; a later column of the same name replaces an earlier one.
PropertyMap extract_props(const CsvRow& row, std::span<const CsvColumn> columns);

// A JSON value as a Value; absent when it holds a null anywhere. Integers in
// the signed 64-bit range are Int, every other number a Float.
std::optional<Value> json_to_value(const json::Value& json);

// The file stem of a path (its last component without the final extension),
// invalid UTF-8 replaced; absent when the path names no file ("", "..", "/").
std::optional<std::string> infer_node_label(std::string_view path);

// The edge label for a file or configured name: the first of `labels` (longest
// first) that starts the name is removed with the '_' after it, then the first
// that ends the rest with the '_' before it; an empty result keeps the name.
std::string strip_node_types(std::string_view name, std::span<const std::string> labels);

// What a lenient import left out, for one warning to the user.
struct CsvImportReport {
    static constexpr std::size_t kMaxPlaces = 5;

    std::uint64_t skipped_rows = 0;   // node rows without key, edge rows with an unknown endpoint
    std::uint64_t dropped_cells = 0;  // Int64 and Float cells that did not parse
    std::uint64_t skipped_files = 0;  // edge files whose header has a single field
    // "file:line" of the first kMaxPlaces of the above, in the order met; the
    // file as the configuration names it.
    std::vector<std::string> places;

    bool clean() const { return skipped_rows == 0 && dropped_cells == 0 && skipped_files == 0; }
    // The warning text, or empty when clean.
    std::string warning() const;
};

// One typed property column of a run: the cells of one configured column
// converted as convert_cell converts them, one entry per element of the run.
struct CsvPropertyColumn {
    CsvColumnType type = CsvColumnType::Text;
    // Int64 and Float: the value, and whether it is present (0 or 1); Bool:
    // 0 when absent, 1 for false, 2 for true. Unused vectors stay empty.
    std::vector<std::int64_t> ints;
    std::vector<double> floats;
    std::vector<std::uint8_t> flags;
    // Text: the value, Null when absent.
    std::vector<Value> texts;

    // The value of entry i: null when absent, else `scratch` holding it or a
    // Text value of the column. Valid until scratch or the column changes.
    const Value* value(std::size_t i, Value& scratch) const {
        switch (type) {
            case CsvColumnType::Int64: return flags[i] ? set(scratch, ints[i]) : nullptr;
            case CsvColumnType::Float: return flags[i] ? set(scratch, floats[i]) : nullptr;
            case CsvColumnType::Bool: return flags[i] ? set(scratch, flags[i] == 2) : nullptr;
            case CsvColumnType::Text: return texts[i].is_null() ? nullptr : &texts[i];
        }
        return nullptr;
    }

private:
    // Stores v in scratch, in place when scratch already holds a T (as it
    // does when one scratch serves one column).
    template <class T>
    static const Value* set(Value& scratch, T v) {
        if (T* held = scratch.get_if<T>())
            *held = v;
        else
            scratch = Value(v);
        return &scratch;
    }
};

// The elements that one file created, which hold consecutive ids: every
// element of a run has the run's label and its property columns.
struct CsvRun {
    std::uint32_t first = 0;  // id of the first element
    std::uint32_t count = 0;
    std::uint32_t label = 0;  // index into label_names
    // Property columns by ascending name (unique), with their values.
    std::vector<std::string> prop_names;
    std::vector<CsvPropertyColumn> props;

    bool holds(std::uint32_t id) const { return id - first < count; }
    // The properties of element `id` of the run.
    PropertyMap properties(std::uint32_t id) const;
};

// The edges of one edge file.
struct CsvEdgeRun : CsvRun {
    // With a "vid" column, edge k of the run is named by names[k]; else by
    // "e" and its id in decimal.
    bool named = false;
    CsvNames names;

    // Edge e's name, which may view `buffer`.
    std::string_view name(std::uint32_t e, std::string& buffer) const;
};

// The graph of an import as columns: element i of each node list describes
// node i, element j of each edge list edge j. Nodes are described per run
// (one per node file that created nodes), edges too (one per edge file with
// edges); runs ascend by first element and cover every id. Labels are indices
// into `label_names`. Every edge is directed.
struct CsvGraphColumns {
    std::vector<std::string> label_names;

    CsvNames node_names;  // the keys
    std::vector<CsvRun> node_runs;
    // Labels added by later rows with the same key, in order; the node's label
    // set is the left-nested conjunction of its run's label and these.
    support::HashMap<std::uint32_t, std::vector<std::uint32_t>> node_extra_labels;

    std::vector<CsvEdgeRun> edge_runs;
    std::vector<std::uint32_t> edge_src;
    std::vector<std::uint32_t> edge_tgt;

    std::size_t node_count() const { return node_names.size(); }
    std::size_t edge_count() const { return edge_src.size(); }
    // The run holding node i (< node_count()), or edge e (< edge_count()).
    const CsvRun& node_run(std::uint32_t i) const;
    const CsvEdgeRun& edge_run(std::uint32_t e) const;
    // The label of the file that created node i, and its properties.
    std::uint32_t node_label(std::uint32_t i) const { return node_run(i).label; }
    PropertyMap node_props(std::uint32_t i) const { return node_run(i).properties(i); }
    // Edge e's name, label and properties, as the in-memory graph has them.
    std::string edge_name(std::uint32_t e) const;
    std::uint32_t edge_label(std::uint32_t e) const { return edge_run(e).label; }
    PropertyMap edge_props(std::uint32_t e) const { return edge_run(e).properties(e); }
};

struct CsvColumnsLoad {
    CsvGraphColumns columns;
    CsvImportReport report;
};

// Reads the configuration and the files of `directory` into graph columns.
// Errors: the operating system's for unreadable files, the JSON reader's for
// a malformed configuration, and the invalid-data errors "missing 'files'
// array", "missing 'columns'", "empty CSV" and those of unusable paths.
support::IoResult<CsvColumnsLoad> load_csv_columns(const std::string& directory);

struct CsvImport {
    MemoryGraphStore graph;
    CsvImportReport report;
};

// The in-memory graph of loaded columns, which it takes over. A node's label
// set is Label of its first file's label, conjoined (And, left-nested) with
// Label of each later file's label that repeated its key; an edge's is Label
// of its file's edge label.
support::IoResult<MemoryGraphStore> build_graph(CsvGraphColumns columns);

// The whole import: load_csv_columns, then build_graph.
support::IoResult<CsvImport> load_from_csv_dir(const std::string& directory);

}  // namespace kelvra::model::csv_loader
