// One vector attribute: row lookup, candidate ranking and cursor choice.
#include "vector/vector_set.hpp"

#include <algorithm>

#include "support/format.hpp"
#include "vector/hnsw_cursor.hpp"

namespace kelvra::vector {

// Moves the sidecar's parts into the set, then derives the mark pool and, for cosine, the row
// norms every distance call uses.
VectorSet VectorSet::from_sidecar(Sidecar sidecar) {
    VectorSet set;
    set.attr_ = std::move(sidecar.attr);
    set.ids_ = std::move(sidecar.ids);
    set.vectors_ = RowValues(sidecar.vectors);
    sidecar.vectors = {};
    set.hnsw_ = std::move(sidecar.hnsw);
    set.dim_ = sidecar.dim;
    set.fingerprint_ = sidecar.fingerprint;
    set.metric_ = sidecar.metric;
    // Each search's mark array spans every row, so the pool is sized to the row count.
    set.mark_pool_ = std::make_shared<MarkPool>(set.ids_.size());
    // The set requires ids.size() × dim values and, when a graph is present, a graph over exactly
    // those rows.
    KELVRA_CHECK(set.vectors_.size() == set.ids_.size() * set.dim_, "vector set rows and values disagree");
    KELVRA_CHECK(!set.hnsw_ || set.hnsw_->row_count() == set.ids_.size(), "vector set graph covers other rows");
    // Norms are stored only for cosine.
    if (set.metric_ == Metric::Cosine) {
        set.norms_.reserve(set.ids_.size());
        for (std::size_t r = 0; r < set.ids_.size(); ++r) set.norms_.push_back(norm(set.row_at(r)));
    }
    return set;
}

std::optional<std::string> VectorSet::validate_query(std::span<const float> query) const {
    if (query.size() == dim_) return std::nullopt;
    return support::format("vector attribute `{}` has dimension {}, query vector has {}", attr_, dim_, query.size());
}

// Binary search over the ascending ids, giving the node's row or none.
std::optional<std::span<const float>> VectorSet::row(std::uint32_t node) const {
    const auto it = std::lower_bound(ids_.begin(), ids_.end(), node);
    if (it == ids_.end() || *it != node) return std::nullopt;
    return row_at(static_cast<std::size_t>(it - ids_.begin()));
}

float VectorSet::query_norm(std::span<const float> query) const noexcept {
    return metric_ == Metric::Cosine ? norm(query) : 0.0f;
}

float VectorSet::row_distance(std::span<const float> query, float query_norm, std::size_t r) const noexcept {
    // norms_ is empty for non-cosine metrics, so r falls beyond it and 0 is passed.
    const float row_norm = r < norms_.size() ? norms_[r] : 0.0f;
    return dist(metric_, query, row_at(r), query_norm, row_norm);
}

float VectorSet::row_distance_fetching(std::span<const float> query, float query_norm, std::size_t r,
                                      std::size_t next) const noexcept {
    const float row_norm = r < norms_.size() ? norms_[r] : 0.0f;
    return dist_fetching(metric_, query, row_at(r), query_norm, row_norm, row_at(next));
}

// A query of the wrong dimension gives an empty list. Candidates without a row are skipped, and a
// candidate given twice is ranked twice.
std::vector<NnPair> VectorSet::rank_candidates(std::span<const float> query,
                                               std::span<const std::uint32_t> candidates) const {
    std::vector<NnPair> ranked;
    if (query.size() != dim_) return ranked;
    const float qn = query_norm(query);
    ranked.reserve(candidates.size());
    for (const std::uint32_t node : candidates) {
        const auto it = std::lower_bound(ids_.begin(), ids_.end(), node);
        if (it == ids_.end() || *it != node) continue;
        ranked.push_back(NnPair{node, row_distance(query, qn, static_cast<std::size_t>(it - ids_.begin()))});
    }
    sort_pairs(ranked);
    return ranked;
}

std::unique_ptr<NnCursor> VectorSet::cursor(std::span<const float> query, bool use_hnsw) const {
    // The query is copied so the cursor owns it and does not depend on the caller's span.
    return cursor_owned(std::vector<float>(query.begin(), query.end()), use_hnsw);
}

std::unique_ptr<NnCursor> VectorSet::cursor_owned(std::vector<float> query, bool use_hnsw) const {
    if (query.size() != dim_) return std::make_unique<EmptyCursor>();
    // The graph is used only when requested and present; otherwise every row is scored.
    if (use_hnsw && hnsw_) return std::make_unique<HnswCursor>(*this, *hnsw_, std::move(query), HnswCursor::kDefaultEf);
    return brute_force_cursor(query);
}

std::unique_ptr<NnCursor> VectorSet::cursor_over(std::span<const float> query,
                                                 std::span<const std::uint32_t> candidates) const {
    if (query.size() != dim_) return std::make_unique<EmptyCursor>();
    // Only the given candidates are scored; the graph is not used.
    return std::make_unique<BruteForceCursor>(rank_candidates(query, candidates));
}

std::unique_ptr<NnCursor> VectorSet::brute_force_cursor(std::span<const float> query) const {
    std::vector<NnPair> ranked;
    ranked.reserve(ids_.size());
    const float qn = query_norm(query);
    // Scores every row once, costing rows × dim work per query.
    for (std::size_t r = 0; r < ids_.size(); ++r) ranked.push_back(NnPair{ids_[r], row_distance(query, qn, r)});
    // The ids are distinct, so the cursor may order its pairs as they are read.
    return std::make_unique<BruteForceCursor>(BruteForceCursor::unsorted(std::move(ranked)));
}

}  // namespace kelvra::vector
