// The state of one NEAREST evaluation inside the leapfrog search (`VecCtx`):
// the nearest-neighbour stream of the current query vector, the k-th best
// distance bound, the prefixes recorded above the NEAREST level in memo mode
// (per anchor node when the query vector comes from an anchor variable) and
// the counters the statistics report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "runtime/ltj/var_value.hpp"
#include "runtime/vsearch/topk.hpp"
#include "support/hash_map.hpp"
#include "vector/cursor.hpp"
#include "vector/vector_set.hpp"

namespace kelvra::runtime::ltj {

// The prefixes recorded for one candidate of the NEAREST variable: the
// bindings of every prefix one after the other, and where each ends.
struct Prefixes {
    std::vector<VarValue> bindings;
    std::vector<std::uint32_t> ends;
    std::size_t count = 0;

    std::span<const VarValue> get(std::size_t i) const {
        const std::size_t from = i == 0 ? 0 : ends[i - 1];
        return std::span<const VarValue>(bindings).subspan(from, ends[i] - from);
    }
};

using PrefixMap = support::HashMap<std::uint32_t, Prefixes>;

// The candidate of the NEAREST variable being descended.
struct NnCurrent {
    std::uint32_t node = 0;
    float distance = 0.0f;
};

class VecCtx {
public:
    // `fixed_query` is borrowed and must outlive the context, as must `set`.
    VecCtx(vector::NnStream stream, vsearch::DistThreshold threshold, bool localsort, const vector::VectorSet& set,
           std::span<const float> fixed_query, float tolerance, bool memo);

    // The slot of an anchor node, created with an empty prefix map when new.
    std::size_t anchor_slot(std::uint32_t node);
    // Makes `node`'s vector the current query: resets the threshold and, in
    // stream mode, replaces the stream. False when the node has no vector.
    bool retarget(std::uint32_t node);
    // The work of every cursor this context used.
    std::uint64_t total_expanded() const;
    // Whether a candidate at distance `d` stops the ranking: the bound is
    // finite and d exceeds it widened by the tolerance (`slack_bound`).
    bool stops(float d) const;
    // The query candidates are ranked against: the retargeted one when
    // anchored, else the fixed one.
    std::span<const float> ranking_query() const {
        return has_anchor ? std::span<const float>(query) : fixed_query;
    }

    struct Slot {
        std::uint32_t anchor;
        PrefixMap prefixes;
    };

    vector::NnStream stream;
    std::vector<float> query;
    vsearch::DistThreshold threshold;
    std::vector<Slot> slots;
    const vector::VectorSet* set;
    std::span<const float> fixed_query;
    PrefixMap prefixes;
    support::HashMap<std::uint32_t, std::size_t> slot_of;

    std::uint64_t ltj_visits = 0;
    std::uint64_t candidates = 0;
    std::uint64_t nn_pops = 0;
    std::uint64_t expanded_before = 0;
    std::uint64_t served_before = 0;
    std::uint64_t pulled_before = 0;
    std::uint64_t resumes = 0;

    std::uint32_t target = UINT32_MAX;
    // Whether the target node has a vector, so that asking for the same
    // target again answers the same.
    bool target_has_vector = false;
    float tolerance = 0.0f;
    NnCurrent current;
    bool has_anchor = false;
    std::uint8_t anchor = 0;
    bool localsort = false;
    bool hnsw = false;
    bool cuts = true;
    bool memo = false;
};

}  // namespace kelvra::runtime::ltj
