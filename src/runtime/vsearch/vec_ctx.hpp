// The state of one NEAREST evaluation inside the leapfrog search (`VecCtx`):
// the stream of the current query vector, the k-th best distance bound and work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "model/vector_set_fwd.hpp"
#include "runtime/ltj/nearest_state.hpp"
#include "runtime/vsearch/topk.hpp"
#include "vector/cursor.hpp"

namespace kelvra::runtime::vsearch {

class VecCtx final : public ltj::NearestState {
public:
    // `fixed_query` is borrowed and must outlive the context, as must `set`.
    VecCtx(vector::NnStream stream, DistThreshold threshold, bool localsort, const vector::VectorSet& set,
           std::span<const float> fixed_query, float tolerance, bool memo);
    // Makes `node`'s vector the current query (the threshold reset, the stream
    // replaced); false when the node has no vector.
    bool retarget(std::uint32_t node) override;
    void rank(std::span<const std::uint32_t> candidates, std::vector<ltj::RankedNode>& out) const override;
    std::optional<ltj::RankedNode> streamed(std::size_t pos) override;
    // The bound is finite and `d` exceeds it widened by the tolerance.
    bool stops(float d) const override;
    bool closed() const override;
    void admit(const ltj::RankedNode& candidate) override { threshold.accept(candidate.node, candidate.distance); }
    // The work of every cursor this context used.
    std::uint64_t total_expanded() const;

    vector::NnStream stream;
    std::vector<float> query;
    DistThreshold threshold;
    const vector::VectorSet* set;
    std::span<const float> fixed_query;
    // The work of the streams replaced so far.
    std::uint64_t expanded_before = 0;
    std::uint64_t served_before = 0;
    std::uint64_t pulled_before = 0;
    std::uint32_t target = UINT32_MAX;
    bool target_has_vector = false;  // asked again, the same target answers the same
    float tolerance = 0.0f;
    bool hnsw = false;
};

}  // namespace kelvra::runtime::vsearch
