// The engine's run-time graph interface (`runtime::engine::GraphView`) over
// the tests' stores (fake_graph.hpp and the fixtures' stores built on it),
// which the engine's own adapter is not compiled for. A store is read
// through the plain `GraphAccess` reads, and one property at a time when it
// has single reads (`SinglePropertyRead`); it offers no label lists read in
// place and lists no far ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "model/graph_access.hpp"
#include "model/property_map.hpp"
#include "model/value.hpp"
#include "runtime/engine/graph_view.hpp"
#include "support/error.hpp"
#include "types/label_type.hpp"

namespace kelvra::test {

// The view of the store `g`, which must outlive it.
template <model::GraphAccess G>
class FakeGraphView final : public runtime::engine::GraphView {
public:
    // Keeps only a reference to the store, so every read goes to it at call time and any change a
    // test makes to the store's public elements between reads shows up in the next read.
    explicit FakeGraphView(const G& g) noexcept : g_(g) {}

    // Plain forwarding: with the tests' `FakeGraph`, each call here still bumps that store's own
    // read counters (e.g. `node_scans`), so tests can count the engine's reads through the view.
    model::IdList nodes() const override { return g_.nodes(); }
    model::IdList edges_directed() const override { return g_.edges_directed(); }
    model::IdList edges_undirected() const override { return g_.edges_undirected(); }

    // The labels are read from the store on every call (counted by `node_label_reads` for node ids
    // in `FakeGraph`) and then matched against `expr`; an element stored without labels reads as
    // Star there.
    bool labels_hold(bool edge, std::uint32_t id, const types::LabelType& expr) const override {
        return types::labels_satisfy(edge ? g_.edge_labels(id) : g_.node_labels(id), expr);
    }
    model::PropertyMap node_props(std::uint32_t n) const override { return g_.node_props(n); }
    model::PropertyMap edge_props(std::uint32_t e) const override { return g_.edge_props(e); }
    // Decided at compile time from `G`: callers should check this before `single_property`, which
    // for a store without single reads only reaches `not_offered`.
    bool reads_single_properties() const noexcept override { return runtime::engine::SinglePropertyRead<G>; }
    std::optional<model::Value> single_property(bool edge, std::uint32_t id, std::string_view name) const override {
        if constexpr (runtime::engine::SinglePropertyRead<G>) {
            return edge ? g_.edge_property(id, name) : g_.node_property(id, name);
        } else {
            not_offered("single property reads");
        }
    }
    // With single reads, one property is fetched. Otherwise the whole map is read (one whole-map
    // read in the store's counters) into a local copy, and the entry is moved out of that copy. A
    // missing property gives the null `Value` in both branches.
    model::Value property(bool edge, std::uint32_t id, std::string_view name) const override {
        if constexpr (runtime::engine::SinglePropertyRead<G>) {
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

    // The store's optional answer passes through unchanged: absent when its label scans are off or
    // when no element carries the label, so the caller falls back to a full scan.
    std::optional<model::IdList> nodes_with_label(std::string_view label) const override {
        return g_.nodes_with_label(label);
    }
    // No label list read in place is offered, so callers must use `nodes_with_label`; the in-place
    // form only reaches `not_offered`.
    bool reads_label_lists_in_place() const noexcept override { return false; }
    runtime::engine::LabelNodesInPlace nodes_with_label_in_place(std::string_view) const override {
        not_offered("label lists in place");
    }
    std::optional<model::IdList> directed_edges_with_label(std::string_view label) const override {
        return g_.directed_edges_with_label(label);
    }
    std::optional<model::IdList> undirected_edges_with_label(std::string_view label) const override {
        return g_.undirected_edges_with_label(label);
    }
    // With `FakeGraph` this answers only for (label, property) pairs registered with
    // `add_eq_index`; other pairs come back absent.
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
    // Lists the incident edges of `n` and, in a second span of equal length, the far end of each.
    // Example: undirected edge 7 from 3 to 5, seen from n = 5: s = 3 differs from n, so the end is
    // 3; seen from n = 3 the end is 5; an undirected self-loop on 4 gives 4, once per listing.
    runtime::engine::EdgesWithEnds edges_with_ends(std::uint32_t n, runtime::engine::Incidence which,
                                                   runtime::engine::AdjacencyScratch& scratch) const override {
        using runtime::engine::Incidence;
        std::span<const std::uint32_t> edges;
        switch (which) {
            case Incidence::Outgoing: edges = model::outgoing_edges_view(g_, n, scratch.edges); break;
            case Incidence::Incoming: edges = model::incoming_edges_view(g_, n, scratch.edges); break;
            case Incidence::Undirected: edges = model::undirected_edges_view(g_, n, scratch.edges); break;
        }
        // Resizing to the current edge count drops ends left over from an earlier call that used
        // the same scratch.
        scratch.ends.resize(edges.size());
        for (std::size_t i = 0; i < edges.size(); ++i) {
            const std::uint32_t s = g_.src(edges[i]);
            const std::uint32_t t = g_.tgt(edges[i]);
            switch (which) {
                case Incidence::Outgoing: scratch.ends[i] = t; break;
                case Incidence::Incoming: scratch.ends[i] = s; break;
                case Incidence::Undirected: scratch.ends[i] = s == n ? t : s; break;
            }
        }
        // The ends span points into `scratch.ends`, so it stays valid only until the same scratch
        // is reused.
        return {edges, std::span<const std::uint32_t>(scratch.ends.data(), edges.size())};
    }
    // No far-end lists are offered; callers take the far ends from `edges_with_ends` instead.
    bool lists_far_ends() const noexcept override { return false; }
    std::span<const std::uint32_t> outgoing_targets_view(std::uint32_t, model::IdList&) const override {
        not_offered("far-end lists");
    }
    std::span<const std::uint32_t> incoming_sources_view(std::uint32_t, model::IdList&) const override {
        not_offered("far-end lists");
    }

private:
    const G& g_;
};

}  // namespace kelvra::test
