// The incremental refresh of a triple index (`refresh`): a new index that
// shares the old one's body and carries a delta of the tuples of edges added
// since the body was built and the ids of edges removed since then. Each
// refresh carries the old index's delta forward by the changes logged since it
// was made. The delta's tuples are those a build of the old index's direction
// kind makes for the edges added since the body was built and still live.
//
// The old delta is carried forward: only the edges logged at or above its
// `edge_bound` are looked up and their tuples merged into its sorted lists,
// and the tuples of its edges deleted since are dropped, so that the work
// follows the change since the old delta, plus one pass over the log and one
// copy of the kept lists, instead of sorting every added edge again. The
// stored graph's changes are read without a call through an EdgeSource per
// edge.
#include "runtime/ltj/triple_index.hpp"

#include <algorithm>
#include <iterator>

#include "store/lazy_graph_store.hpp"
#include "support/env.hpp"

namespace kelvra::runtime::ltj {

namespace {

bool read_delta_disabled() {
    const std::optional<std::string_view> v = support::env_text("KELVRA_DISABLE_LTJ_DELTA");
    return v && *v == "1";
}

}  // namespace

bool delta_disabled() { return support::env_cached<&read_delta_disabled>(); }

namespace {

// A delta holds at most this many added tuples.
constexpr std::size_t kMaxDeltaTuples = 200000;

// The label map and list of the index being made: copies of the old index's.
// Labels are only appended, so every old id stays valid and new labels number
// after every label the old index knew.
struct LabelDict {
    LabelIds label_ids;
    std::vector<std::string> labels;

    std::uint32_t id_for(std::string_view name) { return TripleIndex::get_or_insert_label(label_ids, labels, name); }
};


// The lists of `kept` without the tuples of the edges in `gone`, merged with
// the lists of `fresh`; every list stays sorted.
OrderingLists merge_ordering_lists(const OrderingLists& kept, const EdgeIdSet& gone, const OrderingLists& fresh) {
    OrderingLists out;
    for (std::size_t k = 0; k < kOrderCount; ++k) {
        const std::vector<EdgeTuple>& a = kept[k];
        const std::vector<EdgeTuple>& b = fresh[k];
        std::vector<EdgeTuple>& list = out[k];
        list.reserve(a.size() + b.size());
        if (gone.empty()) {
            std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(list));
            continue;
        }
        std::size_t j = 0;
        for (const EdgeTuple& t : a) {
            if (gone.contains(t[3])) continue;
            for (; j < b.size() && b[j] < t; ++j) list.push_back(b[j]);
            list.push_back(t);
        }
        list.insert(list.end(), b.begin() + static_cast<std::ptrdiff_t>(j), b.end());
    }
    return out;
}

// The end of a refresh: `old` rebased on the delta of the log's removed
// edges and `tuples`, the tuples of the edges it added from `from` on (the
// old delta's added tuples kept when `carried`); absent beyond kMaxDeltaTuples.
std::optional<TripleIndex> rebase_on_log(const TripleIndex& old, const model::EdgeMutations& log, std::uint32_t from,
                                         bool carried, LabelDict dict, std::span<const EdgeTuple> tuples) {
    TripleDelta delta;
    delta.edge_bound = log.edge_bound;
    // Edges of the kept tuples deleted since the old delta was made.
    EdgeIdSet gone;
    for (const std::uint32_t e : log.removed) {
        if (old.base_removed.contains(e)) continue;
        delta.removed.insert(e);
        if (carried && e >= old.base_edge_bound && e < from && !old.delta.removed.contains(e)) gone.insert(e);
    }
    static const OrderingLists kNone;
    delta.added = merge_ordering_lists(carried ? old.delta.added : kNone, gone, make_ordering_lists(tuples));
    if (delta.added[0].size() > kMaxDeltaTuples) return std::nullopt;
    return old.rebased(std::move(delta), std::move(dict.label_ids), std::move(dict.labels));
}

// The refresh of `old` from a store (an EdgeSource, or the stored graph
// itself) whose change log from an edge id on `log_since` gives.
template <class Store, class LogSince>
std::optional<TripleIndex> refresh_of(const TripleIndex& old, const Store& store, LogSince log_since) {
    if (delta_disabled()) return std::nullopt;
    // A delta made otherwise than by a refresh is not carried: the edges since
    // the body are taken from the log anew.
    const bool carried = old.delta.edge_bound != 0;
    const std::uint32_t from = carried ? std::max(old.base_edge_bound, old.delta.edge_bound) : old.base_edge_bound;
    const std::optional<model::EdgeMutations> log = log_since(from);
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

    return rebase_on_log(old, *log, from, carried, std::move(dict), tuples);
}

}  // namespace

std::optional<TripleIndex> refresh_from(const TripleIndex& old, const EdgeSource& store) {
    return refresh_of(old, store, [&](std::uint32_t from) { return store.edge_mutations(from); });
}

std::optional<TripleIndex> refresh(const TripleIndex& old, const store::LazyGraphStore& store) {
    return refresh_of(old, store, [&](std::uint32_t from) { return store.edge_mutations_since(from); });
}

}  // namespace kelvra::runtime::ltj
