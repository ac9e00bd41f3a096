// The adapter of a store to `GraphView`. The engine's bodies are compiled
// once against `GraphView`; the product makes one
// `GraphViewOf<LazyGraphStore>` per runtime, tests adapt their own stores.
// What a store offers beyond `GraphAccess` (single property reads, label
// tests in place, label lists read in place, adjacency spans, far-end lists)
// is decided by the adapter, once, between the store's own read and the
// fallback through the plain reads where it lacks them: a store without
// `SinglePropertyRead` is read through `node_props` and `edge_props`, and
// adjacency spans a store cannot lend are filled into the caller's scratch
// list (`model::outgoing_edges_view` and the other).
//
// `edges_with_ends` gives the lists outgoing_edges, incoming_edges and
// undirected_edges_of give, with the far end of each edge: the target of an
// outgoing edge, the source of an incoming one, the other end of an
// undirected one.
#include "runtime/engine/graph_view.hpp"

#include <concepts>
#include <utility>

#include "store/lazy_graph_store.hpp"
#include "support/error.hpp"
#include "support/format.hpp"

namespace kelvra::runtime::engine {

namespace {

// A store that tests an element's labels without handing out a copy of its
// label set (which allocates). Stores without it are read through
// `node_labels` and `edge_labels`.
template <class G>
concept LabelTestRead = requires(const G& g, std::uint32_t id, const types::LabelType& expr) {
    { g.node_labels_satisfy(id, expr) } -> std::same_as<bool>;
    { g.edge_labels_satisfy(id, expr) } -> std::same_as<bool>;
};

// Whether a store lists the far end of every edge beside its adjacency:
// `outgoing_targets_view(n, scratch)` and `incoming_sources_view(n,
// scratch)`, one node per edge of outgoing_edges_view(n) and
// incoming_edges_view(n), in the same order.
template <class G>
concept ListsFarEnds = requires(const G& g, std::uint32_t n, model::IdList& scratch) {
    { g.outgoing_targets_view(n, scratch) } -> std::same_as<std::span<const std::uint32_t>>;
    { g.incoming_sources_view(n, scratch) } -> std::same_as<std::span<const std::uint32_t>>;
};

}  // namespace

void GraphView::not_offered(const char* what) {
    support::internal_error(support::format("the store behind this graph view has no {}", what));
}

template <model::GraphAccess G>
model::IdList GraphViewOf<G>::nodes() const {
    return g_.nodes();
}

template <model::GraphAccess G>
model::IdList GraphViewOf<G>::edges_directed() const {
    return g_.edges_directed();
}

template <model::GraphAccess G>
model::IdList GraphViewOf<G>::edges_undirected() const {
    return g_.edges_undirected();
}

template <model::GraphAccess G>
bool GraphViewOf<G>::labels_hold(bool edge, std::uint32_t id, const types::LabelType& expr) const {
    if constexpr (LabelTestRead<G>) {
        return edge ? g_.edge_labels_satisfy(id, expr) : g_.node_labels_satisfy(id, expr);
    } else {
        return types::labels_satisfy(edge ? g_.edge_labels(id) : g_.node_labels(id), expr);
    }
}

template <model::GraphAccess G>
model::PropertyMap GraphViewOf<G>::node_props(std::uint32_t n) const {
    return g_.node_props(n);
}

template <model::GraphAccess G>
model::PropertyMap GraphViewOf<G>::edge_props(std::uint32_t e) const {
    return g_.edge_props(e);
}

template <model::GraphAccess G>
bool GraphViewOf<G>::reads_single_properties() const noexcept {
    return SinglePropertyRead<G>;
}

template <model::GraphAccess G>
std::optional<model::Value> GraphViewOf<G>::single_property(bool edge, std::uint32_t id, std::string_view name) const {
    if constexpr (SinglePropertyRead<G>) {
        return edge ? g_.edge_property(id, name) : g_.node_property(id, name);
    } else {
        not_offered("single property reads");
    }
}

template <model::GraphAccess G>
model::Value GraphViewOf<G>::property(bool edge, std::uint32_t id, std::string_view name) const {
    if constexpr (SinglePropertyRead<G>) {
        std::optional<model::Value> value = edge ? g_.edge_property(id, name) : g_.node_property(id, name);
        return value ? std::move(*value) : model::Value();
    } else {
        model::PropertyMap props = edge ? g_.edge_props(id) : g_.node_props(id);
        const auto it = props.find(name);
        return it == props.end() ? model::Value() : std::move(it->second);
    }
}

template <model::GraphAccess G>
std::uint32_t GraphViewOf<G>::src(std::uint32_t e) const {
    return g_.src(e);
}

template <model::GraphAccess G>
std::uint32_t GraphViewOf<G>::tgt(std::uint32_t e) const {
    return g_.tgt(e);
}

template <model::GraphAccess G>
std::optional<model::IdList> GraphViewOf<G>::nodes_with_label(std::string_view label) const {
    return g_.nodes_with_label(label);
}

template <model::GraphAccess G>
bool GraphViewOf<G>::reads_label_lists_in_place() const noexcept {
    return requires(std::string_view label) { g_.nodes_with_label_in_place(label); };
}

template <model::GraphAccess G>
LabelNodesInPlace GraphViewOf<G>::nodes_with_label_in_place(std::string_view label) const {
    if constexpr (requires { g_.nodes_with_label_in_place(label); }) {
        auto view = g_.nodes_with_label_in_place(label);
        return LabelNodesInPlace{view.in_place, view.known, view.stored, std::move(view.inserted)};
    } else {
        not_offered("label lists in place");
    }
}

template <model::GraphAccess G>
std::optional<model::IdList> GraphViewOf<G>::directed_edges_with_label(std::string_view label) const {
    return g_.directed_edges_with_label(label);
}

template <model::GraphAccess G>
std::optional<model::IdList> GraphViewOf<G>::undirected_edges_with_label(std::string_view label) const {
    return g_.undirected_edges_with_label(label);
}

template <model::GraphAccess G>
std::optional<model::IdList> GraphViewOf<G>::lookup_node_eq(std::string_view label, std::string_view prop,
                                            const model::Value& value) const {
    return g_.lookup_node_eq(label, prop, value);
}

template <model::GraphAccess G>
model::IdList GraphViewOf<G>::outgoing_edges(std::uint32_t n) const {
    return g_.outgoing_edges(n);
}

template <model::GraphAccess G>
model::IdList GraphViewOf<G>::incoming_edges(std::uint32_t n) const {
    return g_.incoming_edges(n);
}

template <model::GraphAccess G>
model::IdList GraphViewOf<G>::undirected_edges_of(std::uint32_t n) const {
    return g_.undirected_edges_of(n);
}

template <model::GraphAccess G>
std::span<const std::uint32_t> GraphViewOf<G>::outgoing_edges_view(std::uint32_t n, model::IdList& scratch) const {
    return model::outgoing_edges_view(g_, n, scratch);
}

template <model::GraphAccess G>
std::span<const std::uint32_t> GraphViewOf<G>::incoming_edges_view(std::uint32_t n, model::IdList& scratch) const {
    return model::incoming_edges_view(g_, n, scratch);
}

template <model::GraphAccess G>
EdgesWithEnds GraphViewOf<G>::edges_with_ends(std::uint32_t n, Incidence which, AdjacencyScratch& scratch) const {
    std::span<const std::uint32_t> edges;
    switch (which) {
        case Incidence::Outgoing: edges = model::outgoing_edges_view(g_, n, scratch.edges); break;
        case Incidence::Incoming: edges = model::incoming_edges_view(g_, n, scratch.edges); break;
        case Incidence::Undirected: edges = model::undirected_edges_view(g_, n, scratch.edges); break;
    }
    scratch.ends.resize(edges.size());
    std::uint32_t* const ends = scratch.ends.data();
    switch (which) {
        case Incidence::Outgoing:
            for (std::size_t i = 0; i < edges.size(); ++i) ends[i] = g_.tgt(edges[i]);
            break;
        case Incidence::Incoming:
            for (std::size_t i = 0; i < edges.size(); ++i) ends[i] = g_.src(edges[i]);
            break;
        case Incidence::Undirected:
            for (std::size_t i = 0; i < edges.size(); ++i) {
                const std::uint32_t s = g_.src(edges[i]);
                ends[i] = s == n ? g_.tgt(edges[i]) : s;
            }
            break;
    }
    return EdgesWithEnds{edges, std::span<const std::uint32_t>(ends, edges.size())};
}

template <model::GraphAccess G>
bool GraphViewOf<G>::lists_far_ends() const noexcept {
    return ListsFarEnds<G>;
}

template <model::GraphAccess G>
std::span<const std::uint32_t> GraphViewOf<G>::outgoing_targets_view(std::uint32_t n, model::IdList& scratch) const {
    if constexpr (ListsFarEnds<G>) {
        return g_.outgoing_targets_view(n, scratch);
    } else {
        not_offered("far-end lists");
    }
}

template <model::GraphAccess G>
std::span<const std::uint32_t> GraphViewOf<G>::incoming_sources_view(std::uint32_t n, model::IdList& scratch) const {
    if constexpr (ListsFarEnds<G>) {
        return g_.incoming_sources_view(n, scratch);
    } else {
        not_offered("far-end lists");
    }
}

template class GraphViewOf<store::LazyGraphStore>;

}  // namespace kelvra::runtime::engine
