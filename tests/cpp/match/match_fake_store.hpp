// A small in-memory store for the matcher tests: labelled nodes and edges
// with properties, directed and undirected edges, label sets, optional
// equality indexes, and counters of the reads that tests assert on. An
// undirected self-loop can be listed once or twice in its node's adjacency,
// as an inserted and a stored one are. With `SingleReads` the store also
// reads one property at a time.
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
#include "runtime/engine/eval_expr.hpp"
#include "typing/label_type.hpp"

namespace kelvra::test {

using Props = model::PropertyMap;
using model::IdList;

// SingleReads decides whether node_property and edge_property exist at all, through their requires
// clauses, and so whether the store meets SinglePropertyRead; the static_asserts at the end check
// both cases. Node and edge ids are plain indexes into nodes_ and edges_, given out in insertion
// order.
template <bool SingleReads>
class MatchStoreT {
public:
    std::uint32_t add_node(std::vector<std::string> labels, Props props = {}) {
        nodes_.push_back({std::move(labels), std::move(props), {}, {}, {}});
        // The new node's id is its index, so the first node added is 0.
        return static_cast<std::uint32_t>(nodes_.size() - 1);
    }
    // `listed_twice`: an undirected self-loop appears twice in its node's
    // adjacency, as the stored adjacency of a file lists it.
    std::uint32_t add_edge(std::uint32_t s, std::uint32_t t, bool directed, std::vector<std::string> labels,
                           Props props = {}, bool listed_twice = false) {
        // The id is taken before the push, so the fifth edge added gets id 4.
        const auto e = static_cast<std::uint32_t>(edges_.size());
        edges_.push_back({std::move(labels), std::move(props), s, t, directed});
        if (directed) {
            nodes_[s].out.push_back(e);
            nodes_[t].in.push_back(e);
        } else {
            // Each end lists an undirected edge in `und`, but a self-loop (s == t) is listed once
            // unless `listed_twice`: add_edge(2, 2, false, ...) leaves nodes_[2].und as {e}, and
            // with `listed_twice` as {e, e}.
            nodes_[s].und.push_back(e);
            if (s != t || listed_twice) nodes_[t].und.push_back(e);
        }
        return e;
    }
    // Equality lookups on (label, property) answer from now on.
    void add_eq_index(std::string label, std::string prop) { indexes_.emplace_back(std::move(label), std::move(prop)); }

    // Read counters.
    mutable int node_scans = 0;       // calls of nodes()
    // The counters are mutable so that the const read methods can count themselves.
    mutable int node_prop_reads = 0;  // calls of node_props()
    mutable int node_label_reads = 0;
    // Both single reads go through one_prop, which does the counting.
    mutable int single_prop_reads = 0;  // calls of node_property() and edge_property()

    std::optional<model::Value> node_property(std::uint32_t n, std::string_view p) const
        requires SingleReads
    {
        return one_prop(nodes_[n].props, p);
    }
    std::optional<model::Value> edge_property(std::uint32_t e, std::string_view p) const
        requires SingleReads
    {
        return one_prop(edges_[e].props, p);
    }

    // Each call counts as a full scan, which lets tests assert that candidates came from a label
    // list or an index instead.
    IdList nodes() const {
        ++node_scans;
        return all(nodes_.size());
    }
    IdList edges_directed() const { return edges_where(true); }
    IdList edges_undirected() const { return edges_where(false); }
    // Node label reads are counted; edge label reads are not.
    typing::LabelType node_labels(std::uint32_t n) const {
        ++node_label_reads;
        return label_set(nodes_[n].labels);
    }
    typing::LabelType edge_labels(std::uint32_t e) const { return label_set(edges_[e].labels); }
    // Returns a copy of the whole map and counts it, unlike the single reads.
    Props node_props(std::uint32_t n) const {
        ++node_prop_reads;
        return nodes_[n].props;
    }
    Props edge_props(std::uint32_t e) const { return edges_[e].props; }
    std::uint32_t src(std::uint32_t e) const { return edges_[e].s; }
    std::uint32_t tgt(std::uint32_t e) const { return edges_[e].t; }
    bool is_directed(std::uint32_t e) const { return edges_[e].directed; }
    model::PathValue edge_path_value(std::uint32_t e) const {
        return is_directed(e) ? model::PathValue::directed_edge(e) : model::PathValue::undirected_edge(e);
    }
    std::string node_name(std::uint32_t n) const { return "n" + std::to_string(n); }
    std::string edge_name(std::uint32_t e) const { return "e" + std::to_string(e); }

    // Returns nullopt only when no node carries the label at all, and a list otherwise, so an
    // unknown label differs from an empty answer: "Ghost" gives nullopt, "Person" gives {0, 1} in
    // build_people.
    std::optional<IdList> nodes_with_label(std::string_view l) const {
        IdList out;
        bool known = false;
        for (std::uint32_t n = 0; n < nodes_.size(); ++n)
            for (const std::string& x : nodes_[n].labels)
                if (x == l) {
                    known = true;
                    out.push_back(n);
                }
        return known ? std::optional<IdList>(out) : std::nullopt;
    }
    std::optional<IdList> directed_edges_with_label(std::string_view l) const { return edges_with(l, true); }
    std::optional<IdList> undirected_edges_with_label(std::string_view l) const { return edges_with(l, false); }
    // Answers only for a (label, property) pair registered with add_eq_index and returns nullopt
    // otherwise. The answer is found by a linear pass that touches neither node_scans nor
    // node_prop_reads. A registered pair with no matching node gives a present but empty list,
    // e.g. Person/age = 41.
    std::optional<IdList> lookup_node_eq(std::string_view l, std::string_view p, const model::Value& v) const {
        bool indexed = false;
        for (const auto& [il, ip] : indexes_) indexed = indexed || (il == l && ip == p);
        if (!indexed) return std::nullopt;
        IdList out;
        for (std::uint32_t n = 0; n < nodes_.size(); ++n) {
            const auto it = nodes_[n].props.find(p);
            bool has_label = false;
            for (const std::string& x : nodes_[n].labels) has_label = has_label || x == l;
            if (has_label && it != nodes_[n].props.end() && it->second == v) out.push_back(n);
        }
        return out;
    }
    // Range and ordered lookups, edge mutations, sidecar keys and bytes are always declined with
    // nullopt, and vectors() always gives nullptr.
    std::optional<IdList> lookup_node_range(std::string_view, std::string_view, const model::ValueBound&,
                                            const model::ValueBound&) const {
        return std::nullopt;
    }
    std::optional<IdList> lookup_node_ordered(std::string_view, std::string_view, bool) const { return std::nullopt; }
    std::optional<model::EdgeMutations> edge_mutations() const { return std::nullopt; }
    std::optional<model::IndexSidecarKey> index_sidecar_key() const { return std::nullopt; }
    std::optional<std::span<const std::uint8_t>> index_sidecar_bytes() const { return std::nullopt; }
    const vector::VectorSet* vectors(std::string_view) const { return nullptr; }
    // Adjacency lists are returned by value, in the order the edges were added.
    IdList outgoing_edges(std::uint32_t n) const { return nodes_[n].out; }
    IdList incoming_edges(std::uint32_t n) const { return nodes_[n].in; }
    IdList undirected_edges_of(std::uint32_t n) const { return nodes_[n].und; }

private:
    struct Node {
        std::vector<std::string> labels;
        Props props;
        IdList out, in, und;
    };
    struct Edge {
        std::vector<std::string> labels;
        Props props;
        std::uint32_t s, t;
        bool directed;
    };

    // A missing property gives nullopt rather than a null Value; every call is counted, hit or
    // miss.
    std::optional<model::Value> one_prop(const Props& props, std::string_view p) const {
        ++single_prop_reads;
        const auto it = props.find(p);
        return it == props.end() ? std::nullopt : std::optional<model::Value>(it->second);
    }
    static IdList all(std::size_t n) {
        IdList out;
        for (std::uint32_t i = 0; i < n; ++i) out.push_back(i);
        return out;
    }
    // An element with no labels reports LabelType::star() rather than a type built from an empty
    // list.
    static typing::LabelType label_set(const std::vector<std::string>& labels) {
        return labels.empty() ? typing::LabelType::star() : typing::LabelType::from_list(labels);
    }
    IdList edges_where(bool directed) const {
        IdList out;
        for (std::uint32_t i = 0; i < edges_.size(); ++i)
            if (edges_[i].directed == directed) out.push_back(i);
        return out;
    }
    // `known` is set by a label on an edge of either direction, so a label carried only by
    // undirected edges yields an empty list, not nullopt, when asked for directed edges: FRIEND
    // gives {} from directed_edges_with_label.
    std::optional<IdList> edges_with(std::string_view l, bool directed) const {
        IdList out;
        bool known = false;
        for (std::uint32_t e = 0; e < edges_.size(); ++e)
            for (const std::string& x : edges_[e].labels)
                if (x == l) {
                    known = true;
                    if (edges_[e].directed == directed) out.push_back(e);
                }
        return known ? std::optional<IdList>(out) : std::nullopt;
    }

    std::vector<Node> nodes_;
    std::vector<Edge> edges_;
    // Registered (label, property) pairs; duplicates are harmless because lookup_node_eq only ORs
    // over them.
    std::vector<std::pair<std::string, std::string>> indexes_;
};

using MatchStore = MatchStoreT<false>;
using SingleReadStore = MatchStoreT<true>;

// Only the SingleReads instance offers single property reads.
static_assert(!runtime::engine::SinglePropertyRead<MatchStore>);
static_assert(runtime::engine::SinglePropertyRead<SingleReadStore>);

// Both instances must meet the graph-access concept the matcher is written against.
static_assert(model::GraphAccess<MatchStore>);
static_assert(model::GraphAccess<SingleReadStore>);

}  // namespace kelvra::test
