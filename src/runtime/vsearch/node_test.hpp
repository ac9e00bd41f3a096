// The one-node test behind the post-filter's direct walk, over any graph
// store: a node passes when the matcher's node scan would list it.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "model/graph_access.hpp"
#include "runtime/engine/match_candidates.hpp"
#include "runtime/engine/match_element.hpp"
#include "syntax/descriptor.hpp"
#include "types/label_type.hpp"

namespace kelvra::runtime::vsearch {

// Whether the node scan of `desc` lists `node`: a node of the graph that the
// descriptor accepts.
template <model::GraphAccess G>
bool node_fits(const G& store, const syntax::Descriptor& desc, std::uint32_t node) {
    if constexpr (requires { store.node_count(); }) {
        if (node >= store.node_count()) return false;
    }
    return engine::filter_node(store, node, &desc);
}

// The number of nodes the node scan of `desc` lists. A plain label without a
// property test is answered by the label's node list alone (its length, where
// the store counts it without building it).
template <model::GraphAccess G>
std::size_t fitting_nodes(const G& store, const syntax::Descriptor& desc) {
    if (desc.dtype.label.is(types::LabelType::Kind::Label) && !engine::descriptor_reads_props(desc)) {
        if constexpr (requires { store.count_nodes_with_label(desc.dtype.label.name()); }) {
            return store.count_nodes_with_label(desc.dtype.label.name());
        }
        const auto ids = store.nodes_with_label(desc.dtype.label.name());
        return ids ? ids->size() : 0;
    }
    std::size_t count = 0;
    for (const std::uint32_t n : engine::get_candidate_nodes(store, &desc)) count += node_fits(store, desc, n) ? 1 : 0;
    return count;
}

// The bound below which node_fits accepts every node and above which none,
// when the store has no node changes pending and the descriptor reads no
// property: with the wildcard label every stored node fits, and with a
// plain label when every stored node carries it. None otherwise.
template <model::GraphAccess G>
std::optional<std::uint32_t> fitting_bound(const G& store, const syntax::Descriptor& desc) {
    if constexpr (requires {
                      { store.overlay().has_node_changes() } -> std::convertible_to<bool>;
                      { store.node_count() } -> std::convertible_to<std::uint32_t>;
                      store.count_nodes_with_label(desc.dtype.label.name());
                  }) {
        if (store.overlay().has_node_changes() || engine::descriptor_reads_props(desc)) return std::nullopt;
        const std::uint32_t count = store.node_count();
        if (engine::label_expr_is_trivial(desc.dtype.label)) return count;
        if (desc.dtype.label.is(types::LabelType::Kind::Label) &&
            store.count_nodes_with_label(desc.dtype.label.name()) == count)
            return count;
    }
    return std::nullopt;
}

// The nodes the node scan of `desc` lists, in the scan's order.
template <model::GraphAccess G>
model::IdList fitting_node_list(const G& store, const syntax::Descriptor& desc) {
    if (desc.dtype.label.is(types::LabelType::Kind::Label) && !engine::descriptor_reads_props(desc)) {
        auto ids = store.nodes_with_label(desc.dtype.label.name());
        return ids ? std::move(*ids) : model::IdList{};
    }
    model::IdList out;
    for (const std::uint32_t n : engine::get_candidate_nodes(store, &desc)) {
        if (node_fits(store, desc, n)) out.push_back(n);
    }
    return out;
}

}  // namespace kelvra::runtime::vsearch
