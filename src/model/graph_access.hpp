// The read and write interfaces of a graph store, as compile-time concepts.
//
// Inference, validation, the query runtime, the join engine, vector search and
// the connection layer are templates over a store type constrained by
// `GraphAccess` / `GraphAccessMut`; no call goes through a function table.
// Users that want fast builds explicitly instantiate their templates for the
// concrete store in one source file.
//
// Shared rules of both interfaces:
// - Node and edge ids are separate u32 spaces. Stored elements have the dense
//   ids 0..count-1; elements inserted since open continue in insertion order.
//   An id is not reused while the change that created it stands; a deleted
//   element keeps its id and drops out of every enumeration.
// - A live edge never has a deleted endpoint.
// - Per-element operations (labels through names, adjacency, every write) take
//   ids the store handed out. They do not test liveness: for an element
//   deleted earlier they answer from its last state, and writes record a change
//   all the same. An id that names no element is outside their contract; only
//   `is_node_alive` answers (false) for it.
// - Reads return owned copies (lists, maps, label sets, strings) that stay
//   valid across later writes. The only borrowed results (the `VectorSet` of
//   `vectors`, the path of `index_sidecar_key`, the bytes of
//   `index_sidecar_bytes`) point into state that no write changes.
// - An absent answer of a lookup means "the store cannot answer this way, fall
//   back"; an empty list is a real answer: nothing matches.
// - Reads are const operations; writes need a mutable store.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/edge_mutations.hpp"
#include "model/property_map.hpp"
#include "model/bound.hpp"
#include "model/path_value.hpp"
#include "model/value.hpp"
#include "model/vector_set_fwd.hpp"
#include "types/label_type.hpp"

namespace kelvra::model {

// The identity of the stored graph that a triple index file must match.
struct IndexSidecarKey {
    std::string_view path;     // database path, borrowed from the store
    std::uint64_t node_count;  // stored node count
    std::uint64_t edge_count;  // stored edge count
    std::uint64_t graph_id;    // id drawn when the file was written

    friend bool operator==(const IndexSidecarKey&, const IndexSidecarKey&) = default;
};

// Why `delete_node_no_detach` refused: the node's live incident edges
// (outgoing, then incoming, then undirected; an edge may repeat) and the node.
struct NodeHasEdges {
    std::vector<std::uint32_t> edges;
    std::uint32_t node = 0;
};

using IdList = std::vector<std::uint32_t>;
using ValueBound = Bound<Value>;

// The read interface. Operations in their declared order, with contracts:
//
// nodes()                        every live node once, ascending.
// edges_directed()               every live directed edge once, ascending.
// edges_undirected()             every live undirected edge once, ascending.
// node_labels(n)                 the label set: stored labels in stored order,
//                                then labels added since open; Star when none.
// edge_labels(e)                 the same for an edge.
// node_props(n), edge_props(e)   the properties with unsaved changes applied.
// src(e), tgt(e)                 first and second endpoint.
// is_directed(e)                 true for a directed edge.
// edge_path_value(e)             PathValue DirectedEdge(e) or UndirectedEdge(e).
// node_name(n)                   the stored external name, or "auto-n-<id>" for
//                                a node inserted since open.
// edge_name(e)                   the same with "auto-e-<id>".
// nodes_with_label(l)            live carriers of the label: stored label index
// directed_edges_with_label(l)   order, then stored elements that gained it,
// undirected_edges_with_label(l) then inserted ones ascending. Absent when the
//                                store does not know the label at all.
// lookup_node_eq(l, p, v)        live nodes of label l whose property p equals
//                                v by the index key rules: stored hits first,
//                                then changed or inserted ones. Absent when no
//                                index on (l, p) answers, when v cannot be an
//                                index key, or when overlay index lookups are
//                                switched off while node changes exist.
// lookup_node_range(l, p, lo, hi) the same for keys within the bounds; needs an
//                                ordered index; absent as above for either bound.
// lookup_node_ordered(l, p, asc) every indexed live node grouped by key, groups
//                                ascending (or descending), nodes in index
//                                order within a group; needs an ordered index.
// edge_mutations()               the unsaved edge changes; absent once a label
//                                of a stored edge has changed.
// index_sidecar_key()            absent while nodes or edges were inserted or
//                                deleted, or a stored edge's labels changed.
// index_sidecar_bytes()          an in-memory image of the triple index file;
//                                absent as above or when the store holds none.
// vectors(attr)                  the attribute's vector set; absent when unknown,
//                                switched off, or while nodes were inserted or
//                                deleted. nullptr means absent.
// outgoing_edges(n)              live directed edges leaving n: stored adjacency
// incoming_edges(n)              order, then inserted ones in insertion order.
// undirected_edges_of(n)         the same for incident undirected edges.
template <class G>
concept GraphAccess = requires(const G& g, std::uint32_t n, std::uint32_t e, std::string_view name,
                               std::string_view prop, const Value& value, const ValueBound& lo,
                               const ValueBound& hi, bool ascending) {
    { g.nodes() } -> std::same_as<IdList>;
    { g.edges_directed() } -> std::same_as<IdList>;
    { g.edges_undirected() } -> std::same_as<IdList>;
    { g.node_labels(n) } -> std::same_as<types::LabelType>;
    { g.edge_labels(e) } -> std::same_as<types::LabelType>;
    { g.node_props(n) } -> std::same_as<PropertyMap>;
    { g.edge_props(e) } -> std::same_as<PropertyMap>;
    { g.src(e) } -> std::same_as<std::uint32_t>;
    { g.tgt(e) } -> std::same_as<std::uint32_t>;
    { g.is_directed(e) } -> std::same_as<bool>;
    { g.edge_path_value(e) } -> std::same_as<PathValue>;
    { g.node_name(n) } -> std::same_as<std::string>;
    { g.edge_name(e) } -> std::same_as<std::string>;
    { g.nodes_with_label(name) } -> std::same_as<std::optional<IdList>>;
    { g.directed_edges_with_label(name) } -> std::same_as<std::optional<IdList>>;
    { g.undirected_edges_with_label(name) } -> std::same_as<std::optional<IdList>>;
    { g.lookup_node_eq(name, prop, value) } -> std::same_as<std::optional<IdList>>;
    { g.lookup_node_range(name, prop, lo, hi) } -> std::same_as<std::optional<IdList>>;
    { g.lookup_node_ordered(name, prop, ascending) } -> std::same_as<std::optional<IdList>>;
    { g.edge_mutations() } -> std::same_as<std::optional<EdgeMutations>>;
    { g.index_sidecar_key() } -> std::same_as<std::optional<IndexSidecarKey>>;
    { g.index_sidecar_bytes() } -> std::same_as<std::optional<std::span<const std::uint8_t>>>;
    { g.vectors(name) } -> std::same_as<const vector::VectorSet*>;
    { g.outgoing_edges(n) } -> std::same_as<IdList>;
    { g.incoming_edges(n) } -> std::same_as<IdList>;
    { g.undirected_edges_of(n) } -> std::same_as<IdList>;
};

// Adjacency reads without an owned copy, for stores that can give them:
//
// outgoing_edges_view(n, scratch)   the list outgoing_edges(n) answers, as a
// incoming_edges_view(n, scratch)   span that either borrows the store's own
// undirected_edges_view(n, scratch) adjacency or is built in `scratch`
//                                   (cleared and refilled, so a buffer reused
//                                   across calls stops allocating once it is
//                                   large enough). Valid until the next write
//                                   and the next use of `scratch`.
//
// The free functions of the same names answer for every GraphAccess store,
// through these when the store has them and through the owned lists otherwise.
template <class G>
concept AdjacencyView = GraphAccess<G> && requires(const G& g, std::uint32_t n, IdList& scratch) {
    { g.outgoing_edges_view(n, scratch) } -> std::same_as<std::span<const std::uint32_t>>;
    { g.incoming_edges_view(n, scratch) } -> std::same_as<std::span<const std::uint32_t>>;
    { g.undirected_edges_view(n, scratch) } -> std::same_as<std::span<const std::uint32_t>>;
};

template <GraphAccess G>
std::span<const std::uint32_t> outgoing_edges_view(const G& g, std::uint32_t n, IdList& scratch) {
    if constexpr (AdjacencyView<G>) {
        return g.outgoing_edges_view(n, scratch);
    } else {
        scratch = g.outgoing_edges(n);
        return scratch;
    }
}

template <GraphAccess G>
std::span<const std::uint32_t> incoming_edges_view(const G& g, std::uint32_t n, IdList& scratch) {
    if constexpr (AdjacencyView<G>) {
        return g.incoming_edges_view(n, scratch);
    } else {
        scratch = g.incoming_edges(n);
        return scratch;
    }
}

template <GraphAccess G>
std::span<const std::uint32_t> undirected_edges_view(const G& g, std::uint32_t n, IdList& scratch) {
    if constexpr (AdjacencyView<G>) {
        return g.undirected_edges_view(n, scratch);
    } else {
        scratch = g.undirected_edges_of(n);
        return scratch;
    }
}

// Whether the store holds a live edge of the direction; a store that can
// tell without listing its edges says so itself.
template <GraphAccess G>
bool has_edges_with_direction(const G& g, bool directed) {
    if constexpr (requires { { g.has_edges_with_direction(directed) } -> std::same_as<bool>; }) {
        return g.has_edges_with_direction(directed);
    } else {
        return !(directed ? g.edges_directed() : g.edges_undirected()).empty();
    }
}

// The write interface; a writable store is also readable. Every change is
// visible at once to every read (label scans and index lookups included) and
// stays unsaved until the store is saved. Operations in declared order:
//
// insert_node(labels, props)     a live node; id = stored count + nodes
//                                inserted before it.
// insert_edge(s, t, dir, labels, props)  a live edge between live nodes; id =
//                                stored count + edges inserted before it. A
//                                directed edge joins s's outgoing and t's
//                                incoming list, an undirected one the
//                                undirected lists of both.
// delete_edge(e)                 the edge is no longer live.
// detach_delete_node(n)          deletes every live incident edge, then n.
// delete_node_no_detach(n)       deletes n when no live edge touches it; else
//                                changes nothing and reports NodeHasEdges.
// is_node_alive(n)               true when n names a live node (false for any
//                                id that names no node).
// rollback_session()             discards every unsaved change; inserts number
//                                from the stored counts again.
// set_node_prop(n, k, v)         sets one property, replacing an earlier value.
// set_edge_prop(e, k, v)
// replace_node_props(n, m)       the properties become exactly m.
// replace_edge_props(e, m)
// remove_node_prop(n, k)         removes the property; no change when absent.
// remove_edge_prop(e, k)
// add_node_label(n, l)           n carries l afterwards; no change when it did.
// add_edge_label(e, l)
// remove_node_label(n, l)        n no longer carries l; no change when it did not.
// remove_edge_label(e, l)
template <class G>
concept GraphAccessMut =
    GraphAccess<G> && requires(G& g, std::uint32_t n, std::uint32_t e, bool directed, types::LabelType labels,
                               PropertyMap props, std::string_view key, Value value) {
        { g.insert_node(std::move(labels), std::move(props)) } -> std::same_as<std::uint32_t>;
        { g.insert_edge(n, n, directed, std::move(labels), std::move(props)) } -> std::same_as<std::uint32_t>;
        { g.delete_edge(e) } -> std::same_as<void>;
        { g.detach_delete_node(n) } -> std::same_as<void>;
        { g.delete_node_no_detach(n) } -> std::same_as<std::expected<void, NodeHasEdges>>;
        { g.is_node_alive(n) } -> std::same_as<bool>;
        { g.rollback_session() } -> std::same_as<void>;
        { g.set_node_prop(n, key, std::move(value)) } -> std::same_as<void>;
        { g.set_edge_prop(e, key, std::move(value)) } -> std::same_as<void>;
        { g.replace_node_props(n, std::move(props)) } -> std::same_as<void>;
        { g.replace_edge_props(e, std::move(props)) } -> std::same_as<void>;
        { g.remove_node_prop(n, key) } -> std::same_as<void>;
        { g.remove_edge_prop(e, key) } -> std::same_as<void>;
        { g.add_node_label(n, key) } -> std::same_as<void>;
        { g.add_edge_label(e, key) } -> std::same_as<void>;
        { g.remove_node_label(n, key) } -> std::same_as<void>;
        { g.remove_edge_label(e, key) } -> std::same_as<void>;
    };

}  // namespace kelvra::model
