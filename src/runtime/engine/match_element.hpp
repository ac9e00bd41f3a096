// The test of one stored node or edge against the descriptor of an element
// pattern: its label expression on the element's own labels, its property
// type against the element's property record, and the pushed-down property
// predicates. Also the element filters `filter_node` and `filter_edge` that
// every scan and step of the matcher applies. A test allocates nothing of
// its own.
#pragma once

#include <cstdint>

#include "model/graph_access.hpp"
#include "runtime/engine/graph_view.hpp"
#include "syntax/descriptor.hpp"
#include "types/label_type.hpp"

namespace kelvra::runtime::engine {

// Whether `expr` holds for every element, so that its labels need not be read.
bool label_expr_is_trivial(const types::LabelType& expr) noexcept;

// Whether the descriptor's test reads the element's properties.
bool descriptor_reads_props(const syntax::Descriptor& desc) noexcept;

// Whether the labels of the node `id`, or of the edge `id` when `edge`, satisfy `expr`.
template <model::GraphAccess G>
bool labels_hold(const G& store, bool edge, std::uint32_t id, const types::LabelType& expr) {
    return GraphViewOf<G>(store).labels_hold(edge, id, expr);
}

namespace detail {

bool filter_element(const GraphView& store, std::uint32_t id, bool edge, const syntax::Descriptor& desc);

}  // namespace detail

// True when node `n` matches the descriptor; an absent descriptor accepts.
inline bool filter_node(const GraphView& store, std::uint32_t n, const syntax::Descriptor* desc) {
    return desc == nullptr || detail::filter_element(store, n, false, *desc);
}

// True when edge `e` matches the descriptor; an absent descriptor accepts.
inline bool filter_edge(const GraphView& store, std::uint32_t e, const syntax::Descriptor* desc) {
    return desc == nullptr || detail::filter_element(store, e, true, *desc);
}

// The same for a store read directly.
template <model::GraphAccess G>
bool filter_node(const G& store, std::uint32_t n, const syntax::Descriptor* desc) {
    return filter_node(GraphViewOf<G>(store), n, desc);
}
template <model::GraphAccess G>
bool filter_edge(const G& store, std::uint32_t e, const syntax::Descriptor* desc) {
    return filter_edge(GraphViewOf<G>(store), e, desc);
}

}  // namespace kelvra::runtime::engine
