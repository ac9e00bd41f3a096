// Top-k collection for NEAREST (`TopK`) and the k-th-best distance bound of the
// in-search strategies (`DistThreshold`). Entries order by distance in IEEE total
// order, then by arrival: a full collector admits only a strictly nearer entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "runtime/result_row.hpp"
#include "support/hash_map.hpp"

namespace kelvra::runtime::vsearch {

// Rows mode keeps the k nearest rows; per-node mode the k nearest distinct
// nodes, each with the rows of its first offer.
class TopK {
public:
    TopK(std::size_t k, bool rows);
    ~TopK();
    TopK(TopK&&) noexcept;
    TopK& operator=(TopK&&) noexcept;
    // Rows mode: offers one row at distance `d`.
    void offer_row(ResultRow row, float d);
    // Per-node mode: offers a node with its rows at distance `d`.
    void offer_var(std::uint32_t node, IntermediateResult rows, float d);
    // Every held row with its distance, nearest first (a node's rows in the
    // order offered). Consumes the collector.
    std::vector<std::pair<float, ResultRow>> drain_sorted() &&;
    // Offers a node that stands for exactly one row, built by the caller after
    // drain_nodes, held and counted as that row would be. A collector takes
    // either these offers or the two above.
    void offer_node(std::uint32_t node, float d);
    // Every held node with its distance, nearest first. Consumes the collector.
    std::vector<std::pair<float, std::uint32_t>> drain_nodes() &&;
    // Held rows (rows mode) or nodes (per-node mode) reach k.
    bool full() const noexcept;
    // The distance of the worst held entry (when one is held).
    float worst() const noexcept;
    std::uint64_t evicted() const noexcept;
    std::uint64_t buffered() const noexcept;
    std::size_t k() const noexcept;
    bool rows_mode() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The k-th best distance accepted so far; without ROWS each node counts once.
class DistThreshold {
public:
    DistThreshold(std::size_t k, bool rows) noexcept : k_(k), rows_(rows) {}
    void accept(std::uint32_t node, float d);
    // -inf when k = 0, +inf while fewer than k are held, else the k-th best.
    float bound() const noexcept;
    // As newly built with the same k.
    void reset() noexcept;
    // The number of distances held (at most k).
    std::size_t held() const noexcept { return heap_.size(); }
    std::size_t k() const noexcept { return k_; }

private:
    struct Held {
        std::uint64_t seq;
        float d;
    };
    std::vector<Held> heap_;  // max-heap: the worst held first
    support::HashSet<std::uint32_t> seen_;
    std::size_t k_;
    bool rows_;
    std::uint64_t sequence_ = 0;
};

// The bound widened by the slack: bound + tau_eps x |bound| (zero, a zero slack
// and a bound that is not finite stay unchanged).
float slack_bound(float bound, float tau_eps) noexcept;

}  // namespace kelvra::runtime::vsearch
