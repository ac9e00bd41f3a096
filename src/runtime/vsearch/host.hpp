// What vector search needs of the runtime that hands it a NEAREST clause
// (`NearestHost`, implemented by the runtime for one evaluation), the top-k
// collectors (`TopK`, `DistThreshold`) and the in-search NEAREST state (`VecCtx`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/vector_set_fwd.hpp"
#include "runtime/assignment.hpp"
#include "runtime/engine/expr_result.hpp"
#include "runtime/engine/joins.hpp"
#include "runtime/ltj/ltj_algorithm.hpp"
#include "runtime/result_row.hpp"
#include "runtime/var_table.hpp"
#include "runtime/vsearch/stats.hpp"
#include "support/hash_map.hpp"
#include "syntax/descriptor.hpp"
#include "syntax/expr.hpp"
#include "syntax/path_pattern.hpp"
#include "syntax/query.hpp"
#include "vector/cursor.hpp"

namespace kelvra::runtime::vsearch {
// Top-k collection for NEAREST (`TopK`) and the k-th-best distance bound of the
// in-search strategies (`DistThreshold`). Entries order by distance in IEEE total
// order, then by arrival: a full collector admits only a strictly nearer entry.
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

// The NEAREST placement handed to the join engine with a pattern: the NEAREST
// variable's level, the anchor whose node supplies the query vector, and the
// vector context's inputs.
struct NearestPlacement {
    std::optional<std::size_t> level;  // none: the engine chooses
    std::string var;
    std::optional<std::string> anchor;
    vector::NnStream stream;  // over the fixed query, or empty when anchored or local
    DistThreshold threshold;
    bool localsort = false;  // rank candidate sets met in the search instead of streaming
    const vector::VectorSet* set = nullptr;
    std::vector<float> query;  // the fixed query; empty when anchored
    float tolerance = 0.0f;
    bool memo = false;
    bool hnsw = false;  // a retarget builds an HNSW cursor
    bool cuts = true;
    std::vector<std::optional<float>> distances;  // out: one distance per result row
};

// The vector context's counters after an in-search run.
struct NearestSearchCounters {
    std::uint64_t nn_pops = 0;
    std::uint64_t ltj_visits = 0;
    std::uint64_t candidates = 0;
    std::uint64_t resumes = 0;
    std::uint64_t replays = 0;  // served before plus served by the current stream
    std::uint64_t extends = 0;  // pulled before plus pulled by the current stream
    std::uint64_t nn_expanded = 0;
};

struct NearestSearchAnswer {
    IntermediateResult rows;
    NearestSearchCounters counters;
};

class NearestHost {
public:
    virtual ~NearestHost() = default;
    // The binding rows of the query's MATCH statements, at most `cap` (0: all).
    virtual IntermediateResult run_match_chain(const syntax::Query& query, std::size_t cap) = 0;
    // The rows of `pattern` with the pins, at most `limit` (0: all); absent
    // when the join engine declines.
    virtual std::optional<IntermediateResult> pinned_run_multi(const syntax::PathPattern& pattern,
                                                               std::span<const engine::Pin> pins,
                                                               std::size_t limit) = 0;
    // The join engine's search of `pattern` with a NEAREST placement; absent
    // when it declines.
    virtual std::optional<NearestSearchAnswer> search_nearest(const syntax::PathPattern& pattern,
                                                              NearestPlacement& placement) = 0;
    virtual engine::ExprResult run_expr(const syntax::Expr& expr, const Assignment& row) = 0;
    // The store's set of the attribute; null when it hands out none.
    virtual const vector::VectorSet* vectors(std::string_view attr) const = 0;
    virtual bool budget_expired() = 0;
    virtual VarTable& vars() = 0;
    virtual VecStats& stats() = 0;  // the statistics of the last evaluation
    // A one-node pattern's test for a walk that meets candidates one at a time:
    // whether `node` passes, how many nodes do, which (in any order), and a
    // bound below which every node passes and none above. None when the host
    // offers no such answer.
    virtual std::optional<bool> node_fits(const syntax::Descriptor&, std::uint32_t) { return std::nullopt; }
    virtual std::optional<std::size_t> fitting_nodes(const syntax::Descriptor&) { return std::nullopt; }
    virtual std::optional<std::vector<std::uint32_t>> fitting_node_list(const syntax::Descriptor&) { return std::nullopt; }
    virtual std::optional<std::uint32_t> fitting_bound(const syntax::Descriptor&) { return std::nullopt; }
};

// The state of one NEAREST evaluation inside the leapfrog search (`VecCtx`):
// the stream of the current query vector, the k-th best distance bound and work.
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
