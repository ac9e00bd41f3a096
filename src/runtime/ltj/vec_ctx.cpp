// The NEAREST state's own operations: anchor slots, retargeting and the
// distance bound.
#include "runtime/ltj/vec_ctx.hpp"

#include <cmath>
#include <memory>
#include <utility>

namespace kelvra::runtime::ltj {

VecCtx::VecCtx(vector::NnStream stream_in, vsearch::DistThreshold threshold_in, bool localsort_in,
               const vector::VectorSet& set_in, std::span<const float> fixed_query_in, float tolerance_in,
               bool memo_in)
    : stream(std::move(stream_in)),
      threshold(std::move(threshold_in)),
      set(&set_in),
      fixed_query(fixed_query_in),
      tolerance(tolerance_in),
      localsort(localsort_in),
      memo(memo_in) {}

std::size_t VecCtx::anchor_slot(std::uint32_t node) {
    // A node seen for the first time gets the next slot number, slots.size(), and its slot is
    // appended in the same step, so `slot_of` and `slots` stay in step; a repeated node gets its
    // old slot back.
    const auto [it, fresh] = slot_of.try_emplace(node, slots.size());
    if (fresh) slots.push_back(Slot{node, {}});
    return it->second;
}

bool VecCtx::retarget(std::uint32_t node) {
    // Asking for the current target again returns the cached answer and leaves the query,
    // threshold and stream untouched.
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
        // The old stream's counters are added to the *_before totals before it is replaced, so
        // `total_expanded` and the statistics still count its work; in localsort mode the one
        // stream is kept.
        expanded_before += stream.cursor().expanded();
        served_before += stream.served();
        pulled_before += stream.pulls();
        stream = vector::NnStream(set->cursor_owned(query, hnsw));
    }
    return true;
}

std::uint64_t VecCtx::total_expanded() const { return expanded_before + stream.cursor().expanded(); }

bool VecCtx::stops(float d) const {
    const float bound = threshold.bound();
    return std::isfinite(bound) && d > vsearch::slack_bound(bound, tolerance);
}

}  // namespace kelvra::runtime::ltj
