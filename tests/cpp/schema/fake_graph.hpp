// A small in-memory graph for building fixtures by hand. It answers the read
// operations that inference and validation call; the others answer nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "model/graph_access.hpp"
#include "model/property_map.hpp"
#include "model/value.hpp"
#include "typing/label_type.hpp"

namespace kelvra::test {

using Props = model::PropertyMap;

// Keeps nodes and edges in two vectors, and an id is simply a position in them, so ids start at 0,
// follow the order of the add calls and are never reused. Deleting a node clears its live flag
// instead of erasing it, which keeps every other id valid. The listing methods skip dead entries,
// while the per-id accessors still answer for them. Accessors index the vectors unchecked, so each
// id passed in must come from add_node or add_edge. The static_assert below ties the class to
// model::GraphAccess.
class FakeGraph {
public:
    using IdList = model::IdList;

    // Labels in the given order; none gives Star.
    std::uint32_t add_node(std::vector<std::string> labels, Props props = {}) {
        // New nodes start live, and their labels go through label_set, so an empty list yields
        // Star.
        nodes_.push_back({label_set(labels), std::move(props), true});
        // The id is the index just filled, so the first node gets 0 and the third gets 2.
        return static_cast<std::uint32_t>(nodes_.size() - 1);
    }
    std::uint32_t add_edge(std::uint32_t src, std::uint32_t tgt, bool directed, std::vector<std::string> labels,
                           Props props = {}) {
        // src and tgt are stored as given without checking them against nodes_. No method clears
        // an edge's live flag, so every edge stays listed.
        edges_.push_back({label_set(labels), std::move(props), src, tgt, directed, true});
        return static_cast<std::uint32_t>(edges_.size() - 1);
    }
    // Only the flag changes: the node drops out of nodes(), but its labels and properties stay
    // readable, and edges that name it keep listing.
    void delete_node(std::uint32_t n) { nodes_[n].live = false; }
    // Only the index is used, so this also writes to a deleted node.
    void set_node_prop(std::uint32_t n, std::string key, model::Value v) {
        nodes_[n].props.insert_or_assign(std::move(key), std::move(v));
    }

    // Scans every slot and returns the live ids in ascending order.
    IdList nodes() const {
        IdList out;
        for (std::uint32_t i = 0; i < nodes_.size(); ++i)
            if (nodes_[i].live) out.push_back(i);
        return out;
    }
    IdList edges_directed() const { return edges_where(true); }
    IdList edges_undirected() const { return edges_where(false); }
    typing::LabelType node_labels(std::uint32_t n) const { return nodes_[n].labels; }
    typing::LabelType edge_labels(std::uint32_t e) const { return edges_[e].labels; }
    // Returns by value, so a test that changes the result leaves the fixture unchanged.
    Props node_props(std::uint32_t n) const { return nodes_[n].props; }
    Props edge_props(std::uint32_t e) const { return edges_[e].props; }
    std::uint32_t src(std::uint32_t e) const { return edges_[e].src; }
    std::uint32_t tgt(std::uint32_t e) const { return edges_[e].tgt; }
    bool is_directed(std::uint32_t e) const { return edges_[e].directed; }

    // Not used by the code under test.
    model::PathValue edge_path_value(std::uint32_t e) const {
        return is_directed(e) ? model::PathValue::directed_edge(e) : model::PathValue::undirected_edge(e);
    }
    // Names are a prefix followed by the id, so node 3 is "n3" and edge 3 is "e3".
    std::string node_name(std::uint32_t n) const { return "n" + std::to_string(n); }
    std::string edge_name(std::uint32_t e) const { return "e" + std::to_string(e); }
    // Each lookup from here down reports nothing: an empty optional, a null vector set or an empty
    // list.
    std::optional<IdList> nodes_with_label(std::string_view) const { return std::nullopt; }
    std::optional<IdList> directed_edges_with_label(std::string_view) const { return std::nullopt; }
    std::optional<IdList> undirected_edges_with_label(std::string_view) const { return std::nullopt; }
    std::optional<IdList> lookup_node_eq(std::string_view, std::string_view, const model::Value&) const {
        return std::nullopt;
    }
    std::optional<IdList> lookup_node_range(std::string_view, std::string_view, const model::ValueBound&,
                                            const model::ValueBound&) const {
        return std::nullopt;
    }
    std::optional<IdList> lookup_node_ordered(std::string_view, std::string_view, bool) const { return std::nullopt; }
    std::optional<model::EdgeMutations> edge_mutations() const { return std::nullopt; }
    std::optional<model::IndexSidecarKey> index_sidecar_key() const { return std::nullopt; }
    std::optional<std::span<const std::uint8_t>> index_sidecar_bytes() const { return std::nullopt; }
    const vector::VectorSet* vectors(std::string_view) const { return nullptr; }
    // Empty even for a node with edges, since no adjacency is kept; connections are exposed only
    // through src, tgt and the edge listings.
    IdList outgoing_edges(std::uint32_t) const { return {}; }
    IdList incoming_edges(std::uint32_t) const { return {}; }
    IdList undirected_edges_of(std::uint32_t) const { return {}; }

private:
    struct Node {
        typing::LabelType labels;
        Props props;
        bool live;
    };
    struct Edge {
        typing::LabelType labels;
        Props props;
        std::uint32_t src, tgt;
        bool directed;
        bool live;
    };

    // The order is passed on to from_list, so {"A","B"} keeps A before B, while {} gives Star.
    static typing::LabelType label_set(const std::vector<std::string>& labels) {
        return labels.empty() ? typing::LabelType::star() : typing::LabelType::from_list(labels);
    }
    // Shared by both edge listings: it keeps live edges whose directed flag matches, in ascending
    // id order, so edges_directed and edges_undirected never overlap.
    IdList edges_where(bool directed) const {
        IdList out;
        for (std::uint32_t i = 0; i < edges_.size(); ++i)
            if (edges_[i].live && edges_[i].directed == directed) out.push_back(i);
        return out;
    }

    std::vector<Node> nodes_;
    std::vector<Edge> edges_;
};

// Compilation fails here, rather than in a test, if any signature above stops matching what
// model::GraphAccess requires.
static_assert(model::GraphAccess<FakeGraph>);

}  // namespace kelvra::test
