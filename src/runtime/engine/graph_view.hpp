// The graph reads of the matcher, expression evaluation and path search, as
// one run-time interface (`GraphView`), and its adapter over any store of
// the compile-time read interface (`GraphViewOf<G>`).
//
// The engine's bodies are compiled once against `GraphView`; the product
// makes one `GraphViewOf<LazyGraphStore>` per runtime, tests one over their
// own stores. Reads that walk adjacency hand out whole spans (one call per
// node, never one per edge), filled into a caller's scratch list when the
// store cannot lend its own. What a store offers beyond `GraphAccess`
// (single property reads, label tests in place, label lists read in place,
// adjacency spans, far-end lists) is decided here, once, with the fallback
// through the plain reads where it lacks them.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "model/graph_access.hpp"
#include "model/property_map.hpp"
#include "model/value.hpp"
#include "types/label_type.hpp"

namespace kelvra::runtime::engine {

// A store that reads one property of one element without copying the
// element's whole map. Stores without it are read through `node_props` and
// `edge_props`.
template <class G>
concept SinglePropertyRead = requires(const G& g, std::uint32_t id, std::string_view name) {
    { g.node_property(id, name) } -> std::same_as<std::optional<model::Value>>;
    { g.edge_property(id, name) } -> std::same_as<std::optional<model::Value>>;
};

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
inline constexpr bool lists_far_ends = requires(const G& g, std::uint32_t n, model::IdList& scratch) {
    { g.outgoing_targets_view(n, scratch) } -> std::same_as<std::span<const std::uint32_t>>;
    { g.incoming_sources_view(n, scratch) } -> std::same_as<std::span<const std::uint32_t>>;
};

// The carriers of a label as a store reads them in place: its kept list
// (`stored`, borrowed) followed by `inserted`. `known` is false where
// `nodes_with_label` answers absent; `in_place` false where the store must
// make the list instead.
struct LabelNodesInPlace {
    bool in_place = false;
    bool known = false;
    std::span<const std::uint32_t> stored;
    model::IdList inserted;
};

// The incident edges of a node of one kind: outgoing, incoming, or undirected.
enum class Incidence : std::uint8_t { Outgoing, Incoming, Undirected };

// Where `GraphView::edges_with_ends` builds the lists a store cannot lend.
// Reused across calls, it stops allocating once large enough.
struct AdjacencyScratch {
    model::IdList edges;
    model::IdList ends;
};

// The incident edges of one node and, position by position, the far end of
// each: the target of an outgoing edge, the source of an incoming one, the
// other end of an undirected one (the node itself for a self-loop).
struct EdgesWithEnds {
    std::span<const std::uint32_t> edges;
    std::span<const std::uint32_t> ends;
};

// The reads of the engine; each answers as the `GraphAccess` operation of
// the same name (graph_access.hpp), unless said otherwise.
class GraphView {
public:
    virtual ~GraphView() = default;

    virtual model::IdList nodes() const = 0;
    virtual model::IdList edges_directed() const = 0;
    virtual model::IdList edges_undirected() const = 0;

    // Whether the labels of the node `id`, or of the edge `id` when `edge`,
    // satisfy `expr`.
    virtual bool labels_hold(bool edge, std::uint32_t id, const types::LabelType& expr) const = 0;
    virtual model::PropertyMap node_props(std::uint32_t n) const = 0;
    virtual model::PropertyMap edge_props(std::uint32_t e) const = 0;
    // Whether the store reads one property without copying the element's
    // map (`SinglePropertyRead`); `single_property` answers only then.
    virtual bool reads_single_properties() const noexcept = 0;
    // Property `name` of the node `id`, or of the edge `id` when `edge`;
    // absent when the element lacks it. Only for a store that
    // `reads_single_properties`.
    virtual std::optional<model::Value> single_property(bool edge, std::uint32_t id, std::string_view name) const = 0;
    // Property `name` of the node `id`, or of the edge `id` when `edge`, by
    // the cheapest read the store has; null when absent.
    virtual model::Value property(bool edge, std::uint32_t id, std::string_view name) const = 0;
    virtual std::uint32_t src(std::uint32_t e) const = 0;
    virtual std::uint32_t tgt(std::uint32_t e) const = 0;

    virtual std::optional<model::IdList> nodes_with_label(std::string_view label) const = 0;
    // Whether `nodes_with_label_in_place` answers.
    virtual bool reads_label_lists_in_place() const noexcept = 0;
    virtual LabelNodesInPlace nodes_with_label_in_place(std::string_view label) const = 0;
    virtual std::optional<model::IdList> directed_edges_with_label(std::string_view label) const = 0;
    virtual std::optional<model::IdList> undirected_edges_with_label(std::string_view label) const = 0;
    virtual std::optional<model::IdList> lookup_node_eq(std::string_view label, std::string_view prop,
                                                        const model::Value& value) const = 0;

    virtual model::IdList outgoing_edges(std::uint32_t n) const = 0;
    virtual model::IdList incoming_edges(std::uint32_t n) const = 0;
    virtual model::IdList undirected_edges_of(std::uint32_t n) const = 0;
    // The directed lists above as spans, borrowed from the store or built in
    // `scratch` (model::outgoing_edges_view and the other).
    virtual std::span<const std::uint32_t> outgoing_edges_view(std::uint32_t n, model::IdList& scratch) const = 0;
    virtual std::span<const std::uint32_t> incoming_edges_view(std::uint32_t n, model::IdList& scratch) const = 0;
    // The edges of `n` of one kind (the lists outgoing_edges, incoming_edges
    // and undirected_edges_of give) with their far ends, in one call per node.
    virtual EdgesWithEnds edges_with_ends(std::uint32_t n, Incidence which, AdjacencyScratch& scratch) const = 0;
    // Whether the store lists far ends (`lists_far_ends`); the two reads
    // below answer only then.
    virtual bool lists_far_ends() const noexcept = 0;
    virtual std::span<const std::uint32_t> outgoing_targets_view(std::uint32_t n, model::IdList& scratch) const = 0;
    virtual std::span<const std::uint32_t> incoming_sources_view(std::uint32_t n, model::IdList& scratch) const = 0;

protected:
    // Answers the reads a store does not offer.
    [[noreturn]] static void not_offered(const char* what);
};

// The view of the store `g`, which must outlive it.
template <model::GraphAccess G>
class GraphViewOf final : public GraphView {
public:
    explicit GraphViewOf(const G& g) noexcept : g_(g) {}

    model::IdList nodes() const override { return g_.nodes(); }
    model::IdList edges_directed() const override { return g_.edges_directed(); }
    model::IdList edges_undirected() const override { return g_.edges_undirected(); }

    bool labels_hold(bool edge, std::uint32_t id, const types::LabelType& expr) const override {
        if constexpr (LabelTestRead<G>) {
            return edge ? g_.edge_labels_satisfy(id, expr) : g_.node_labels_satisfy(id, expr);
        } else {
            return types::labels_satisfy(edge ? g_.edge_labels(id) : g_.node_labels(id), expr);
        }
    }
    model::PropertyMap node_props(std::uint32_t n) const override { return g_.node_props(n); }
    model::PropertyMap edge_props(std::uint32_t e) const override { return g_.edge_props(e); }
    bool reads_single_properties() const noexcept override { return SinglePropertyRead<G>; }
    std::optional<model::Value> single_property(bool edge, std::uint32_t id, std::string_view name) const override {
        if constexpr (SinglePropertyRead<G>) {
            return edge ? g_.edge_property(id, name) : g_.node_property(id, name);
        } else {
            not_offered("single property reads");
        }
    }
    model::Value property(bool edge, std::uint32_t id, std::string_view name) const override {
        if constexpr (SinglePropertyRead<G>) {
            std::optional<model::Value> value = edge ? g_.edge_property(id, name) : g_.node_property(id, name);
            return value ? std::move(*value) : model::Value();
        } else {
            model::PropertyMap props = edge ? g_.edge_props(id) : g_.node_props(id);
            const auto it = props.find(name);
            return it == props.end() ? model::Value() : std::move(it->second);
        }
    }
    std::uint32_t src(std::uint32_t e) const override { return g_.src(e); }
    std::uint32_t tgt(std::uint32_t e) const override { return g_.tgt(e); }

    std::optional<model::IdList> nodes_with_label(std::string_view label) const override {
        return g_.nodes_with_label(label);
    }
    bool reads_label_lists_in_place() const noexcept override {
        return requires(std::string_view label) { g_.nodes_with_label_in_place(label); };
    }
    LabelNodesInPlace nodes_with_label_in_place(std::string_view label) const override {
        if constexpr (requires { g_.nodes_with_label_in_place(label); }) {
            auto view = g_.nodes_with_label_in_place(label);
            return LabelNodesInPlace{view.in_place, view.known, view.stored, std::move(view.inserted)};
        } else {
            not_offered("label lists in place");
        }
    }
    std::optional<model::IdList> directed_edges_with_label(std::string_view label) const override {
        return g_.directed_edges_with_label(label);
    }
    std::optional<model::IdList> undirected_edges_with_label(std::string_view label) const override {
        return g_.undirected_edges_with_label(label);
    }
    std::optional<model::IdList> lookup_node_eq(std::string_view label, std::string_view prop,
                                                const model::Value& value) const override {
        return g_.lookup_node_eq(label, prop, value);
    }

    model::IdList outgoing_edges(std::uint32_t n) const override { return g_.outgoing_edges(n); }
    model::IdList incoming_edges(std::uint32_t n) const override { return g_.incoming_edges(n); }
    model::IdList undirected_edges_of(std::uint32_t n) const override { return g_.undirected_edges_of(n); }
    std::span<const std::uint32_t> outgoing_edges_view(std::uint32_t n, model::IdList& scratch) const override {
        return model::outgoing_edges_view(g_, n, scratch);
    }
    std::span<const std::uint32_t> incoming_edges_view(std::uint32_t n, model::IdList& scratch) const override {
        return model::incoming_edges_view(g_, n, scratch);
    }
    EdgesWithEnds edges_with_ends(std::uint32_t n, Incidence which, AdjacencyScratch& scratch) const override {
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
    bool lists_far_ends() const noexcept override { return engine::lists_far_ends<G>; }
    std::span<const std::uint32_t> outgoing_targets_view(std::uint32_t n, model::IdList& scratch) const override {
        if constexpr (engine::lists_far_ends<G>) {
            return g_.outgoing_targets_view(n, scratch);
        } else {
            not_offered("far-end lists");
        }
    }
    std::span<const std::uint32_t> incoming_sources_view(std::uint32_t n, model::IdList& scratch) const override {
        if constexpr (engine::lists_far_ends<G>) {
            return g_.incoming_sources_view(n, scratch);
        } else {
            not_offered("far-end lists");
        }
    }

private:
    const G& g_;
};

}  // namespace kelvra::runtime::engine
