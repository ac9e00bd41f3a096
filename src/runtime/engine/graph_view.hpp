// The graph reads of the matcher, expression evaluation and path search as
// one run-time interface (`GraphView`), and its adapter over a store of the
// compile-time read interface (`GraphViewOf<G>`).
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
// A store that reads one property of one element without copying its whole map.
template <class G>
concept SinglePropertyRead = requires(const G& g, std::uint32_t id, std::string_view name) {
    { g.node_property(id, name) } -> std::same_as<std::optional<model::Value>>;
    { g.edge_property(id, name) } -> std::same_as<std::optional<model::Value>>;
};

// The carriers of a label read in place: the kept list (`stored`, borrowed)
// then `inserted`; `known` false where `nodes_with_label` answers absent.
struct LabelNodesInPlace {
    bool in_place = false;  // false: the store must make the list instead
    bool known = false;
    std::span<const std::uint32_t> stored;
    model::IdList inserted;
};

enum class Incidence : std::uint8_t { Outgoing, Incoming, Undirected };

// Where `edges_with_ends` builds what a store cannot lend; reused, it stops
// allocating once large enough.
struct AdjacencyScratch {
    model::IdList edges, ends;
};

// A node's incident edges of one kind and, position by position, each one's
// far end (the node itself for a self-loop).
struct EdgesWithEnds {
    std::span<const std::uint32_t> edges, ends;
};

// Each read answers as the `GraphAccess` operation of the same name unless
// said otherwise. Adjacency comes as whole spans, one call per node.
class GraphView {
public:
    virtual ~GraphView() = default;

    virtual model::IdList nodes() const = 0;
    virtual model::IdList edges_directed() const = 0;
    virtual model::IdList edges_undirected() const = 0;
    // Of the node `id`, or of the edge `id` when `edge`.
    virtual bool labels_hold(bool edge, std::uint32_t id, const types::LabelType& expr) const = 0;
    virtual model::PropertyMap node_props(std::uint32_t n) const = 0;
    virtual model::PropertyMap edge_props(std::uint32_t e) const = 0;
    // Whether `single_property` answers (`SinglePropertyRead`); it is absent
    // when the element lacks the property.
    virtual bool reads_single_properties() const noexcept = 0;
    virtual std::optional<model::Value> single_property(bool edge, std::uint32_t id, std::string_view name) const = 0;
    // By the cheapest read the store has; null when absent.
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
    // Borrowed from the store or built in `scratch`.
    virtual std::span<const std::uint32_t> outgoing_edges_view(std::uint32_t n, model::IdList& scratch) const = 0;
    virtual std::span<const std::uint32_t> incoming_edges_view(std::uint32_t n, model::IdList& scratch) const = 0;
    virtual EdgesWithEnds edges_with_ends(std::uint32_t n, Incidence which, AdjacencyScratch& scratch) const = 0;
    // Whether the two far-end reads below answer.
    virtual bool lists_far_ends() const noexcept = 0;
    virtual std::span<const std::uint32_t> outgoing_targets_view(std::uint32_t n, model::IdList& scratch) const = 0;
    virtual std::span<const std::uint32_t> incoming_sources_view(std::uint32_t n, model::IdList& scratch) const = 0;

protected:
    // Answers the reads a store does not offer with an internal error.
    [[noreturn]] static void not_offered(const char* what);
};

// The view of the store `g`, which must outlive it. Compiled for the
// database's store only (graph_view.cpp).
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
