#include "runtime/ltj/refresh.hpp"

#include <algorithm>
#include <iterator>

#include "support/env.hpp"

namespace kelvra::runtime::ltj {

namespace {

bool read_delta_disabled() {
    const std::optional<std::string_view> v = support::env_text("KELVRA_DISABLE_LTJ_DELTA");
    return v && *v == "1";
}

}  // namespace

bool delta_disabled() { return support::env_cached<&read_delta_disabled>(); }

namespace detail {

namespace {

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

}  // namespace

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

}  // namespace detail

}  // namespace kelvra::runtime::ltj
