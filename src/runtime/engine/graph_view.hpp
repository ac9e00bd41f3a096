// The graph reads of the matcher, expression evaluation and path search, as
// one run-time interface (`GraphView`), and its adapter over any store of
// the compile-time read interface (`GraphViewOf<G>`). Reads that walk
// adjacency hand out whole spans (one call per node, never one per edge),
// filled into a caller's scratch list when the store cannot lend its own.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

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

// The view of the store `g`, which must outlive it. Compiled for the
// database's store (graph_view.cpp); the tests adapt their own stores.
template <model::GraphAccess G>
class GraphViewOf final : public GraphView {
public:
    explicit GraphViewOf(const G& g) noexcept : g_(g) {}

    model::IdList nodes() const override;
    model::IdList edges_directed() const override;
    model::IdList edges_undirected() const override;
    bool labels_hold(bool edge, std::uint32_t id, const types::LabelType& expr) const override;
    model::PropertyMap node_props(std::uint32_t n) const override;
    model::PropertyMap edge_props(std::uint32_t e) const override;
    bool reads_single_properties() const noexcept override;
    std::optional<model::Value> single_property(bool edge, std::uint32_t id, std::string_view name) const override;
    model::Value property(bool edge, std::uint32_t id, std::string_view name) const override;
    std::uint32_t src(std::uint32_t e) const override;
    std::uint32_t tgt(std::uint32_t e) const override;
    std::optional<model::IdList> nodes_with_label(std::string_view label) const override;
    bool reads_label_lists_in_place() const noexcept override;
    LabelNodesInPlace nodes_with_label_in_place(std::string_view label) const override;
    std::optional<model::IdList> directed_edges_with_label(std::string_view label) const override;
    std::optional<model::IdList> undirected_edges_with_label(std::string_view label) const override;
    std::optional<model::IdList> lookup_node_eq(std::string_view label, std::string_view prop,
                                                const model::Value& value) const override;
    model::IdList outgoing_edges(std::uint32_t n) const override;
    model::IdList incoming_edges(std::uint32_t n) const override;
    model::IdList undirected_edges_of(std::uint32_t n) const override;
    std::span<const std::uint32_t> outgoing_edges_view(std::uint32_t n, model::IdList& scratch) const override;
    std::span<const std::uint32_t> incoming_edges_view(std::uint32_t n, model::IdList& scratch) const override;
    EdgesWithEnds edges_with_ends(std::uint32_t n, Incidence which, AdjacencyScratch& scratch) const override;
    bool lists_far_ends() const noexcept override;
    std::span<const std::uint32_t> outgoing_targets_view(std::uint32_t n, model::IdList& scratch) const override;
    std::span<const std::uint32_t> incoming_sources_view(std::uint32_t n, model::IdList& scratch) const override;

private:
    const G& g_;
};

}  // namespace kelvra::runtime::engine
