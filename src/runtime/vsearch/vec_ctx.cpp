// The NEAREST state's ranking: retargeting, the stream, the local sort and
// the distance bound. A retarget resets the threshold and, in stream mode,
// replaces the stream; `stops` holds when the bound is finite and the distance
// exceeds it widened by the tolerance (`slack_bound`).
#include "runtime/vsearch/host.hpp"

#include <cmath>
#include <memory>
#include <utility>

#include "vector/vector_set.hpp"

namespace kelvra::runtime::vsearch {

VecCtx::VecCtx(vector::NnStream stream_in, DistThreshold threshold_in, bool localsort_in,
               const vector::VectorSet& set_in, std::span<const float> fixed_query_in, float tolerance_in,
               bool memo_in)
    : stream(std::move(stream_in)),
      threshold(std::move(threshold_in)),
      set(&set_in),
      fixed_query(fixed_query_in),
      tolerance(tolerance_in) {
    localsort = localsort_in;
    memo = memo_in;
}

bool VecCtx::retarget(std::uint32_t node) {
    if (node == target) return target_has_vector;
    const std::optional<std::span<const float>> row = set->row(node);
    target = node;
    target_has_vector = row.has_value();
    if (!row) {
        query.clear();
        return false;
    }
    query.assign(row->begin(), row->end());
    threshold.reset();
    if (!localsort) {
        expanded_before += stream.cursor().expanded();
        served_before += stream.served();
        pulled_before += stream.pulls();
        stream = vector::NnStream(set->cursor_owned(query, hnsw));
    }
    return true;
}

void VecCtx::rank(std::span<const std::uint32_t> candidates, std::vector<ltj::RankedNode>& out) const {
    // Against the retargeted query when anchored, else the fixed one.
    const std::span<const float> against = has_anchor ? std::span<const float>(query) : fixed_query;
    const std::vector<vector::NnPair> ranked = set->rank_candidates(against, candidates);
    out.clear();
    out.reserve(ranked.size());
    for (const vector::NnPair& p : ranked) out.push_back(ltj::RankedNode{p.node, p.distance});
}

std::optional<ltj::RankedNode> VecCtx::streamed(std::size_t pos) {
    const std::optional<vector::NnPair> p = stream.at(pos);
    if (!p) return std::nullopt;
    return ltj::RankedNode{p->node, p->distance};
}

std::uint64_t VecCtx::total_expanded() const { return expanded_before + stream.cursor().expanded(); }

bool VecCtx::stops(float d) const {
    const float bound = threshold.bound();
    return std::isfinite(bound) && d > slack_bound(bound, tolerance);
}

bool VecCtx::closed() const { return tolerance == 0.0f && threshold.k() >= 1 && threshold.held() >= threshold.k(); }

}  // namespace kelvra::runtime::vsearch
