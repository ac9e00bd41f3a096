// What the leapfrog search keeps and asks while it ranks the candidates of a
// NEAREST variable (`NearestState`); vector search implements the ranking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kelvra::runtime::ltj {

// A candidate of the NEAREST variable with its distance to the query.
struct RankedNode {
    std::uint32_t node = 0;
    float distance = 0.0f;
};

class NearestState {
public:
    virtual ~NearestState() = default;
    // Makes `node`'s vector the current query; false when it has none.
    virtual bool retarget(std::uint32_t node) = 0;
    // The candidates nearest first (local sort), into `out`.
    virtual void rank(std::span<const std::uint32_t> candidates, std::vector<RankedNode>& out) const = 0;
    // The `pos`-th nearest node of the current query's stream; none past its end.
    virtual std::optional<RankedNode> streamed(std::size_t pos) = 0;
    // Whether a candidate at distance `d` stops the ranking.
    virtual bool stops(float d) const = 0;
    // Whether no nearer candidate can be admitted (no tolerance, bound full).
    virtual bool closed() const = 0;
    // A row of the current candidate was taken.
    virtual void admit(const RankedNode& candidate) = 0;

    // The counters the statistics report.
    std::uint64_t ltj_visits = 0;
    std::uint64_t candidates = 0;
    std::uint64_t nn_pops = 0;
    std::uint64_t resumes = 0;
    // The candidate being descended and the evaluation's switches.
    RankedNode current;
    bool has_anchor = false;
    std::uint8_t anchor = 0;
    bool localsort = false;
    bool cuts = true;
    bool memo = false;
};

}  // namespace kelvra::runtime::ltj
