// MemoryGraphStore: a whole graph held in memory as columns, built from column
// lists, from a JSON graph document, or by the store's save, and written as a
// database file by the storage writer. GraphError: the error of the import
// and of the save.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "model/property_map.hpp"
#include "model/value.hpp"
#include "support/hash_map.hpp"
#include "types/label_type.hpp"

namespace kelvra::model {

struct GraphError {
    enum class Kind : std::uint8_t { Io, Parse };

    Kind kind = Kind::Parse;
    std::string message;

    static GraphError io(std::string message) { return {Kind::Io, std::move(message)}; }
    static GraphError parse(std::string message) { return {Kind::Parse, std::move(message)}; }

    // "I/O error: <message>" or "parse error: <message>".
    std::string to_string() const;

    friend bool operator==(const GraphError&, const GraphError&) = default;
};

template <class T>
using GraphResult = std::expected<T, GraphError>;

using LabelIndex = support::HashMap<std::string, std::vector<std::uint32_t>>;

// Invariants, as every constructor establishes them:
// - the node columns (names, label sets, properties, the three adjacency
//   lists) have num_nodes entries and the edge columns num_edges entries;
// - every edge_src / edge_tgt entry is below num_nodes;
// - an element is listed in a label index once per occurrence of the label in
//   its label set, ids ascending;
// - an undirected edge from v to v stands twice in undirected_edges[v];
// - a name shared by several nodes maps to the last of them.
// The fields are public for the storage writer, which reads them; nothing
// changes a built graph.
struct MemoryGraphStore {
    std::vector<std::string> node_names;
    std::vector<std::string> edge_names;
    std::vector<std::uint32_t> edge_src;
    std::vector<std::uint32_t> edge_tgt;
    std::vector<bool> edge_directed;
    std::vector<types::LabelType> node_label_sets;
    std::vector<types::LabelType> edge_label_sets;
    std::vector<PropertyMap> node_properties;
    std::vector<PropertyMap> edge_properties;
    LabelIndex node_label_index;
    LabelIndex directed_edge_label_index;
    LabelIndex undirected_edge_label_index;
    std::vector<std::vector<std::uint32_t>> out_edges;
    std::vector<std::vector<std::uint32_t>> in_edges;
    std::vector<std::vector<std::uint32_t>> undirected_edges;
    support::HashMap<std::string, std::uint32_t> node_ids_by_name;
    std::uint32_t num_nodes = 0;
    std::uint32_t num_edges = 0;

    // Takes the nine columns over and derives the rest. The columns may come
    // from outside data (the CSV import), so unequal column lengths, more than
    // 2^32 - 1 elements and endpoints not below the node count fail with a
    // parse error instead of breaking the invariants.
    static GraphResult<MemoryGraphStore> from_raw(std::vector<std::string> node_names,
                                                  std::vector<types::LabelType> node_labels,
                                                  std::vector<PropertyMap> node_props,
                                                  std::vector<std::string> edge_names,
                                                  std::vector<types::LabelType> edge_labels,
                                                  std::vector<PropertyMap> edge_props,
                                                  std::vector<std::uint32_t> edge_src,
                                                  std::vector<std::uint32_t> edge_tgt,
                                                  std::vector<bool> edge_directed);

    // Reads one JSON graph document; nothing but white space may follow it.
    static GraphResult<MemoryGraphStore> from_json_str(std::string_view text);

    // Reads a whole file as UTF-8 text and imports it with from_json_str. A
    // missing or unreadable file or text that is not UTF-8 is an Io error; a
    // byte-order mark at its start is skipped.
    static GraphResult<MemoryGraphStore> from_file(const std::filesystem::path& path);

    // The import proper, over a parsed document. Stops at the first failed
    // check with a Parse error; nothing partial is returned.
    static GraphResult<MemoryGraphStore> from_json_value(const json::Value& doc);

    // The members of a JSON object as properties (a repeated key keeps its
    // last value); anything else (absent, null, arrays, scalars) gives the
    // empty map.
    static PropertyMap parse_props(std::optional<json::Value> props);

    // JSON to Value; never fails. Integers that fit i64 become Int, larger
    // ones up to u64 max and every other number become Float.
    static Value json_to_value(const json::Value& v);

    // The label names of a label set, in order: a Label gives its name, an And
    // its left names then its right names, every other variant none.
    static std::vector<std::string> label_strings(const types::LabelType& labels);

    // Writes the graph as a new database file through the storage writer; its
    // failure (a file already at the path among others) becomes an Io error.
    GraphResult<void> save(const std::filesystem::path& path) const;
};

}  // namespace kelvra::model
