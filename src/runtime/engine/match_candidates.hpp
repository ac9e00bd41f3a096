// Candidate lists of the matcher's scans: the narrowest list of nodes or
// edges that the store can give for an element pattern. Nodes come from an
// equality index on a required label, else from the smallest label set of a
// required label, else from every live node; edges from the smallest label
// set of a required label, else from every live edge of the direction. Every
// candidate still goes through the element filter.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "model/graph_access.hpp"
#include "syntax/descriptor.hpp"
#include "syntax/expr.hpp"
#include "typing/label_type.hpp"

namespace kelvra::runtime::engine {

// Among the present answers of `lookup(label)` for each label, the one with
// the fewest ids; the earlier label wins a tie. Absent when none is present.
template <class Lookup>
std::optional<model::IdList> smallest_label_set(const std::vector<std::string_view>& labels, Lookup&& lookup) {
    std::optional<model::IdList> best;
    for (const std::string_view label : labels) {
        std::optional<model::IdList> ids = lookup(label);
        if (ids && (!best || ids->size() < best->size())) best = std::move(ids);
    }
    return best;
}

template <model::GraphAccess G>
model::IdList get_candidate_nodes(const G& store, const syntax::Descriptor* desc) {
    if (desc == nullptr) return store.nodes();
    const std::vector<std::string_view> labels = typing::LabelType::required_labels(desc->dtype.label);
    if (labels.empty()) return store.nodes();
    // An index answer is taken as it is, even when it is empty.
    for (const syntax::ValuePred& pred : desc->value_preds) {
        if (pred.op != syntax::BinOp::Eq) continue;
        for (const std::string_view label : labels)
            if (std::optional<model::IdList> ids = store.lookup_node_eq(label, pred.key, pred.value)) return *std::move(ids);
    }
    std::optional<model::IdList> ids =
        smallest_label_set(labels, [&](std::string_view label) { return store.nodes_with_label(label); });
    return ids ? *std::move(ids) : store.nodes();
}

// Directed edges when `directed`, else undirected edges.
template <model::GraphAccess G>
model::IdList get_candidate_edges(const G& store, const syntax::Descriptor* desc, bool directed) {
    auto every = [&] { return directed ? store.edges_directed() : store.edges_undirected(); };
    if (desc == nullptr) return every();
    const std::vector<std::string_view> labels = typing::LabelType::required_labels(desc->dtype.label);
    if (labels.empty()) return every();
    std::optional<model::IdList> ids = smallest_label_set(labels, [&](std::string_view label) {
        return directed ? store.directed_edges_with_label(label) : store.undirected_edges_with_label(label);
    });
    return ids ? *std::move(ids) : every();
}

template <model::GraphAccess G>
model::IdList get_candidate_directed_edges(const G& store, const syntax::Descriptor* desc) {
    return get_candidate_edges(store, desc, true);
}

template <model::GraphAccess G>
model::IdList get_candidate_undirected_edges(const G& store, const syntax::Descriptor* desc) {
    return get_candidate_edges(store, desc, false);
}

}  // namespace kelvra::runtime::engine
