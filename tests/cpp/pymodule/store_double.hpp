// A graph store double for the conversion tests and benchmark: elements are
// plain label sets and property maps that a test may change between reads.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/graph_access.hpp"

namespace kelvra::testing {

using model::IdList;
using model::PathValue;
using model::PropertyMap;
using model::Value;
using typing::LabelType;

// One stored node or edge. The accessors return its labels and property map by value, so a
// caller's result does not follow later edits.
struct Element {
    LabelType labels;
    PropertyMap props;
};

// Reads only what conversion needs; every other operation answers empty.
class StoreDouble {
public:
    // Public so a test can fill or change elements between reads. A node or edge id is an index
    // into these vectors.
    std::vector<Element> nodes_, edges_;

    // Enumeration answers empty, so conversion reaches elements only through ids the test
    // supplies.
    IdList nodes() const { return {}; }
    IdList edges_directed() const { return {}; }
    IdList edges_undirected() const { return {}; }
    // vector::at throws std::out_of_range for an id past the end, instead of reading out of
    // bounds.
    LabelType node_labels(std::uint32_t n) const { return nodes_.at(n).labels; }
    LabelType edge_labels(std::uint32_t e) const { return edges_.at(e).labels; }
    PropertyMap node_props(std::uint32_t n) const { return nodes_.at(n).props; }
    PropertyMap edge_props(std::uint32_t e) const { return edges_.at(e).props; }
    // Every edge answers endpoints 0 and 0 and counts as directed.
    std::uint32_t src(std::uint32_t) const { return 0; }
    std::uint32_t tgt(std::uint32_t) const { return 0; }
    bool is_directed(std::uint32_t) const { return true; }
    // Builds each edge's path value as a directed edge, which agrees with is_directed.
    PathValue edge_path_value(std::uint32_t e) const { return PathValue::directed_edge(e); }
    std::string node_name(std::uint32_t) const { return {}; }
    std::string edge_name(std::uint32_t) const { return {}; }
    // Every optional lookup returns an empty optional (nullopt), not an empty id list.
    std::optional<IdList> nodes_with_label(std::string_view) const { return {}; }
    std::optional<IdList> directed_edges_with_label(std::string_view) const { return {}; }
    std::optional<IdList> undirected_edges_with_label(std::string_view) const { return {}; }
    std::optional<IdList> lookup_node_eq(std::string_view, std::string_view, const Value&) const { return {}; }
    std::optional<IdList> lookup_node_range(std::string_view, std::string_view, const model::ValueBound&,
                                            const model::ValueBound&) const {
        return {};
    }
    std::optional<IdList> lookup_node_ordered(std::string_view, std::string_view, bool) const { return {}; }
    std::optional<model::EdgeMutations> edge_mutations() const { return {}; }
    std::optional<model::IndexSidecarKey> index_sidecar_key() const { return {}; }
    std::optional<std::span<const std::uint8_t>> index_sidecar_bytes() const { return {}; }
    // No vector sets are present, so every name gives nullptr.
    const vector::VectorSet* vectors(std::string_view) const { return nullptr; }
    IdList outgoing_edges(std::uint32_t) const { return {}; }
    IdList incoming_edges(std::uint32_t) const { return {}; }
    IdList undirected_edges_of(std::uint32_t) const { return {}; }
};
// The build fails if the double no longer satisfies model::GraphAccess, so it keeps in step with
// that concept's required members.
static_assert(model::GraphAccess<StoreDouble>);

}  // namespace kelvra::testing
