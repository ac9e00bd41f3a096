// The tests' in-memory graph store: labelled nodes and edges with
// properties, directed and undirected edges (self-loops and parallel edges
// included), deletions, optional equality indexes and counters of the reads
// that tests assert on. Elements are public so a test may change them
// between reads.
//
// What it answers beyond plain element reads:
// - label scans (`nodes_with_label`, ...) while `label_scans` is on (the
//   default): every live carrier once, ascending; absent for a label no
//   element carries. Off, every scan is absent and callers fall back.
// - adjacency in edge id order. An undirected self-loop is listed once in its
//   node's adjacency, or twice (as a stored database lists it) when the edge
//   was added with `listed_twice` or `self_loops_listed_twice` is on.
// - `lookup_node_eq` for the (label, property) pairs given to `add_eq_index`.
// With `SingleReads` the store also reads one property at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/graph_access.hpp"
#include "model/property_map.hpp"
#include "model/value.hpp"
#include "types/label_type.hpp"

namespace kelvra::test {

using Props = model::PropertyMap;
using model::IdList;

template <bool SingleReads = false>
class FakeGraphT {
public:
    struct Node {
        std::vector<std::string> labels;  // in order; none reads as Star
        Props props;
        bool live = true;
    };
    struct Edge {
        std::vector<std::string> labels;
        Props props;
        std::uint32_t src = 0, tgt = 0;
        bool directed = true;
        bool live = true;
        bool listed_twice = false;  // an undirected self-loop in its node's adjacency
    };

    std::vector<Node> nodes_;
    std::vector<Edge> edges_;
    bool label_scans = true;
    bool self_loops_listed_twice = false;

    // Read counters.
    mutable int node_scans = 0;         // calls of nodes()
    mutable int node_prop_reads = 0;    // calls of node_props()
    mutable int edge_prop_reads = 0;    // calls of edge_props()
    mutable int node_label_reads = 0;   // calls of node_labels()
    mutable int single_prop_reads = 0;  // calls of node_property() and edge_property()
    // Whole-map property reads of nodes and edges.
    std::size_t map_reads() const { return static_cast<std::size_t>(node_prop_reads + edge_prop_reads); }

    std::uint32_t add_node(std::vector<std::string> labels = {}, Props props = {}) {
        nodes_.push_back({std::move(labels), std::move(props)});
        return static_cast<std::uint32_t>(nodes_.size() - 1);
    }
    std::uint32_t add_edge(std::uint32_t src, std::uint32_t tgt, bool directed, std::vector<std::string> labels,
                           Props props = {}, bool listed_twice = false) {
        edges_.push_back({std::move(labels), std::move(props), src, tgt, directed, true, listed_twice});
        return static_cast<std::uint32_t>(edges_.size() - 1);
    }
    // A directed edge from node 0 to itself without labels, for tests that
    // read only its properties.
    std::uint32_t add_edge(Props props) { return add_edge(0, 0, true, {}, std::move(props)); }
    void delete_node(std::uint32_t n) { nodes_[n].live = false; }
    void set_node_prop(std::uint32_t n, std::string key, model::Value v) {
        nodes_[n].props.insert_or_assign(std::move(key), std::move(v));
    }
    // Equality lookups on (label, property) answer from now on.
    void add_eq_index(std::string label, std::string prop) { indexes_.emplace_back(std::move(label), std::move(prop)); }

    std::optional<model::Value> node_property(std::uint32_t n, std::string_view p) const
        requires SingleReads
    {
        return one_prop(nodes_.at(n).props, p);
    }
    std::optional<model::Value> edge_property(std::uint32_t e, std::string_view p) const
        requires SingleReads
    {
        return one_prop(edges_.at(e).props, p);
    }

    IdList nodes() const {
        ++node_scans;
        IdList out;
        for (std::uint32_t i = 0; i < nodes_.size(); ++i)
            if (nodes_[i].live) out.push_back(i);
        return out;
    }
    IdList edges_directed() const { return edges_where(true); }
    IdList edges_undirected() const { return edges_where(false); }
    types::LabelType node_labels(std::uint32_t n) const {
        ++node_label_reads;
        return label_set(nodes_.at(n).labels);
    }
    types::LabelType edge_labels(std::uint32_t e) const { return label_set(edges_.at(e).labels); }
    Props node_props(std::uint32_t n) const {
        ++node_prop_reads;
        return nodes_.at(n).props;
    }
    Props edge_props(std::uint32_t e) const {
        ++edge_prop_reads;
        return edges_.at(e).props;
    }
    std::uint32_t src(std::uint32_t e) const { return edges_.at(e).src; }
    std::uint32_t tgt(std::uint32_t e) const { return edges_.at(e).tgt; }
    bool is_directed(std::uint32_t e) const { return edges_.at(e).directed; }
    model::PathValue edge_path_value(std::uint32_t e) const {
        return is_directed(e) ? model::PathValue::directed_edge(e) : model::PathValue::undirected_edge(e);
    }
    std::string node_name(std::uint32_t n) const { return "n" + std::to_string(n); }
    std::string edge_name(std::uint32_t e) const { return "e" + std::to_string(e); }

    std::optional<IdList> nodes_with_label(std::string_view l) const {
        if (!label_scans) return std::nullopt;
        IdList out;
        bool known = false;
        for (std::uint32_t n = 0; n < nodes_.size(); ++n) {
            if (!has(nodes_[n].labels, l)) continue;
            known = true;
            if (nodes_[n].live) out.push_back(n);
        }
        return known ? std::optional<IdList>(out) : std::nullopt;
    }
    std::optional<IdList> directed_edges_with_label(std::string_view l) const { return edges_with(l, true); }
    std::optional<IdList> undirected_edges_with_label(std::string_view l) const { return edges_with(l, false); }
    std::optional<IdList> lookup_node_eq(std::string_view l, std::string_view p, const model::Value& v) const {
        bool indexed = false;
        for (const auto& [il, ip] : indexes_) indexed = indexed || (il == l && ip == p);
        if (!indexed) return std::nullopt;
        IdList out;
        for (std::uint32_t n = 0; n < nodes_.size(); ++n) {
            const auto it = nodes_[n].props.find(p);
            if (nodes_[n].live && has(nodes_[n].labels, l) && it != nodes_[n].props.end() && it->second == v)
                out.push_back(n);
        }
        return out;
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
    IdList outgoing_edges(std::uint32_t n) const {
        IdList out;
        for (std::uint32_t e = 0; e < edges_.size(); ++e)
            if (edges_[e].live && edges_[e].directed && edges_[e].src == n) out.push_back(e);
        return out;
    }
    IdList incoming_edges(std::uint32_t n) const {
        IdList out;
        for (std::uint32_t e = 0; e < edges_.size(); ++e)
            if (edges_[e].live && edges_[e].directed && edges_[e].tgt == n) out.push_back(e);
        return out;
    }
    IdList undirected_edges_of(std::uint32_t n) const {
        IdList out;
        for (std::uint32_t e = 0; e < edges_.size(); ++e) {
            const Edge& edge = edges_[e];
            if (!edge.live || edge.directed) continue;
            if (edge.src == n) out.push_back(e);
            if (edge.tgt == n && (edge.src != n || edge.listed_twice || self_loops_listed_twice)) out.push_back(e);
        }
        return out;
    }

private:
    std::optional<model::Value> one_prop(const Props& props, std::string_view p) const {
        ++single_prop_reads;
        const auto it = props.find(p);
        return it == props.end() ? std::nullopt : std::optional<model::Value>(it->second);
    }
    static bool has(const std::vector<std::string>& labels, std::string_view l) {
        for (const std::string& x : labels)
            if (x == l) return true;
        return false;
    }
    static types::LabelType label_set(const std::vector<std::string>& labels) {
        return labels.empty() ? types::LabelType::star() : types::LabelType::from_list(labels);
    }
    IdList edges_where(bool directed) const {
        IdList out;
        for (std::uint32_t i = 0; i < edges_.size(); ++i)
            if (edges_[i].live && edges_[i].directed == directed) out.push_back(i);
        return out;
    }
    std::optional<IdList> edges_with(std::string_view l, bool directed) const {
        if (!label_scans) return std::nullopt;
        IdList out;
        bool known = false;
        for (std::uint32_t e = 0; e < edges_.size(); ++e) {
            if (!has(edges_[e].labels, l)) continue;
            known = true;
            if (edges_[e].live && edges_[e].directed == directed) out.push_back(e);
        }
        return known ? std::optional<IdList>(out) : std::nullopt;
    }

    std::vector<std::pair<std::string, std::string>> indexes_;
};

using FakeGraph = FakeGraphT<false>;
using SingleReadGraph = FakeGraphT<true>;

static_assert(model::GraphAccess<FakeGraph>);
static_assert(model::GraphAccess<SingleReadGraph>);

}  // namespace kelvra::test
