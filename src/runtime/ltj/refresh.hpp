// The incremental refresh of a triple index after data manipulation
// (`refresh`): a new index that shares the old one's body and carries a delta
// of the tuples of edges added since the body was built and the ids of edges
// removed since then. The delta is recomputed from the store's whole change
// log at every refresh, never accumulated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/graph_access.hpp"
#include "runtime/ltj/triple_index.hpp"

namespace kelvra::runtime::ltj {

// A delta holds at most this many added tuples.
inline constexpr std::size_t kMaxDeltaTuples = 200000;

// The label map and list of the index being made: copies of the old index's.
// Labels are only appended, so every old id stays valid and new labels number
// after every label the old index knew.
struct LabelDict {
    LabelIds label_ids;
    std::vector<std::string> labels;

    std::uint32_t id_for(std::string_view name) { return TripleIndex::get_or_insert_label(label_ids, labels, name); }
};

// KELVRA_DISABLE_LTJ_DELTA is exactly "1"; read at every refresh.
bool delta_disabled();

// The old index rebased on a delta that brings it up to the store's graph;
// absent when refreshing is switched off, the store has no usable change log,
// or the delta would exceed kMaxDeltaTuples. The delta's tuples are those a
// build of the old index's direction kind makes for the added edges.
template <model::GraphAccess G>
std::optional<TripleIndex> refresh(const TripleIndex& old, const G& store) {
    if (delta_disabled()) return std::nullopt;
    std::optional<model::EdgeMutations> log = store.edge_mutations();
    if (!log) return std::nullopt;

    LabelDict dict{old.label_ids, old.labels};
    std::vector<EdgeTuple> tuples;
    std::vector<std::string_view> names;
    for (const model::AddedEdge& added : log->added) {
        // Edges below the bound were in the store when the body was built.
        if (added.id < old.base_edge_bound) continue;
        const std::uint32_t e = added.id;
        const std::uint32_t s = store.src(e);
        const std::uint32_t t = store.tgt(e);
        const typing::LabelType labels = store.edge_labels(e);
        detail::index_labels(labels, names);
        for (const std::string_view name : names) {
            const std::uint32_t id = dict.id_for(name);
            tuples.push_back(EdgeTuple{{s, id, t, e}});
            // Reversed as a build reverses it: a directed edge only in an
            // any-direction index (a self-loop then twice), an undirected
            // one always but a self-loop only once.
            if (added.directed ? old.any_direction : s != t) tuples.push_back(EdgeTuple{{t, id, s, e}});
        }
        if (tuples.size() > kMaxDeltaTuples) return std::nullopt;
    }

    TripleDelta delta;
    delta.added = make_ordering_lists(tuples);
    for (const std::uint32_t e : log->removed)
        if (!old.base_removed.contains(e)) delta.removed.insert(e);
    return old.rebased(std::move(delta), std::move(dict.label_ids), std::move(dict.labels));
}

}  // namespace kelvra::runtime::ltj
