// The incremental refresh of a triple index after data manipulation
// (`refresh`): a new index that shares the old one's body and carries a delta
// of the tuples of edges added since the body was built and the ids of edges
// removed since then. Each refresh carries the old index's delta forward by
// the changes logged since it was made.
#pragma once

#include <algorithm>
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

// KELVRA_DISABLE_LTJ_DELTA is exactly "1"; parsed once and kept until the
// environment changes (support::env_cached).
bool delta_disabled();

namespace detail {

// The end of a refresh: `old` rebased on the delta of the log's removed
// edges and `tuples`, the tuples of the edges it added from `from` on (the
// old delta's added tuples kept when `carried`); absent beyond kMaxDeltaTuples.
std::optional<TripleIndex> rebase_on_log(const TripleIndex& old, const model::EdgeMutations& log, std::uint32_t from,
                                         bool carried, LabelDict dict, std::span<const EdgeTuple> tuples);

}  // namespace detail

// The old index rebased on a delta that brings it up to the store's graph;
// absent when refreshing is switched off, the store has no usable change log,
// the log no longer continues the one the old delta was made from, or the
// delta would exceed kMaxDeltaTuples. The delta's tuples are those a build of
// the old index's direction kind makes for the edges added since the body was
// built and still live.
//
// The old delta is carried forward: only the edges logged at or above its
// `edge_bound` are looked up and their tuples merged into its sorted lists,
// and the tuples of its edges deleted since are dropped, so that the work
// follows the change since the old delta, plus one pass over the log and one
// copy of the kept lists, instead of sorting every added edge again.
template <model::GraphAccess G>
std::optional<TripleIndex> refresh(const TripleIndex& old, const G& store) {
    if (delta_disabled()) return std::nullopt;
    // A delta made otherwise than by a refresh is not carried: the edges since
    // the body are taken from the log anew.
    const bool carried = old.delta.edge_bound != 0;
    const std::uint32_t from = carried ? std::max(old.base_edge_bound, old.delta.edge_bound) : old.base_edge_bound;
    std::optional<model::EdgeMutations> log;
    if constexpr (requires { store.edge_mutations_since(from); })
        log = store.edge_mutations_since(from);
    else
        log = store.edge_mutations();
    if (!log) return std::nullopt;
    // Edge ids only grow while a log lasts; a smaller bound means the log the
    // old delta was made from was discarded.
    if (log->edge_bound < old.delta.edge_bound) return std::nullopt;

    LabelDict dict{old.label_ids, old.labels};
    std::vector<EdgeTuple> tuples;
    std::vector<std::string_view> names;
    // The log lists its edges in ascending id order.
    const auto first = std::partition_point(log->added.begin(), log->added.end(),
                                            [&](const model::AddedEdge& a) { return a.id < from; });
    for (auto it = first; it != log->added.end(); ++it) {
        const std::uint32_t e = it->id;
        const std::uint32_t s = store.src(e);
        const std::uint32_t t = store.tgt(e);
        const types::LabelType labels = store.edge_labels(e);
        detail::index_labels(labels, names);
        for (const std::string_view name : names) {
            const std::uint32_t id = dict.id_for(name);
            tuples.push_back(EdgeTuple{{s, id, t, e}});
            // Reversed as a build reverses it: a directed edge only in an
            // any-direction index (a self-loop then twice), an undirected
            // one always but a self-loop only once.
            if (it->directed ? old.any_direction : s != t) tuples.push_back(EdgeTuple{{t, id, s, e}});
        }
        if (tuples.size() > kMaxDeltaTuples) return std::nullopt;
    }

    return detail::rebase_on_log(old, *log, from, carried, std::move(dict), tuples);
}

}  // namespace kelvra::runtime::ltj
