// VectorSet: one loaded vector attribute, immutable after loading. Row r
// belongs to node ids[r] and its vector is the `dim` values at r * dim of the
// row-major array. It answers the vector of one node, a ranking of given
// candidate nodes, and nearest-neighbour cursors over its rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vector/cursor.hpp"
#include "vector/hnsw.hpp"
#include "vector/metric.hpp"
#include "vector/row_values.hpp"
#include "vector/search_marks.hpp"
#include "vector/sidecar.hpp"

namespace kelvra::vector {

class VectorSet {
public:
    // Takes the sidecar's fields over; computes the row norms for Cosine.
    static VectorSet from_sidecar(Sidecar sidecar);

    // None, or "vector attribute `{}` has dimension {}, query vector has {}"
    // when the query's length is not `dim`.
    std::optional<std::string> validate_query(std::span<const float> query) const;

    // The node's vector; none when the node has no row.
    std::optional<std::span<const float>> row(std::uint32_t node) const;

    // The candidates that have a row (each as often as it is given) with
    // their distances, sorted by distance in total order, then node id; empty
    // for a query of the wrong length.
    std::vector<NnPair> rank_candidates(std::span<const float> query, std::span<const std::uint32_t> candidates) const;

    // A cursor over every row: empty for a query of the wrong length, the
    // HNSW search (ef 64) when asked for and the set has a graph, else the
    // exhaustive one. The query is copied (or, for cursor_owned, taken over).
    // The cursor borrows this set, which must outlive it.
    std::unique_ptr<NnCursor> cursor(std::span<const float> query, bool use_hnsw) const;
    std::unique_ptr<NnCursor> cursor_owned(std::vector<float> query, bool use_hnsw) const;
    // An exhaustive cursor over the candidates only (rank_candidates); its
    // work is the number of candidates ranked.
    std::unique_ptr<NnCursor> cursor_over(std::span<const float> query, std::span<const std::uint32_t> candidates) const;
    // An exhaustive cursor over every row; its work is the number of rows.
    std::unique_ptr<NnCursor> brute_force_cursor(std::span<const float> query) const;

    // The distance of row r to a query whose norm is `query_norm`.
    float row_distance(std::span<const float> query, float query_norm, std::size_t r) const noexcept;
    // row_distance, with the values of row `next` fetched meanwhile
    // (dist_fetching).
    float row_distance_fetching(std::span<const float> query, float query_norm, std::size_t r,
                                std::size_t next) const noexcept;
    // Asks the processor to fetch the values of row r into its caches: the
    // first `lines` cache lines, or the whole row when `lines` is 0.
    void prefetch_row(std::size_t r, std::size_t lines = 0) const noexcept {
        const char* p = reinterpret_cast<const char*>(vectors_.data() + r * dim_);
        const std::size_t bytes = dim_ * sizeof(float);
        const std::size_t end = lines == 0 || lines * 64 > bytes ? bytes : lines * 64;
        for (std::size_t off = 0; off < end; off += 64) __builtin_prefetch(p + off);
    }
    // Clear per-row marks for one HNSW search, taken from this set's pool.
    MarkPool::Lease search_marks() const { return MarkPool::acquire(mark_pool_); }
    // The norm a query needs for this metric: its norm for Cosine, else 0.
    float query_norm(std::span<const float> query) const noexcept;

    const std::string& attr() const noexcept { return attr_; }
    const std::vector<std::uint32_t>& ids() const noexcept { return ids_; }
    std::span<const float> vectors() const noexcept { return vectors_.span(); }
    const std::vector<float>& norms() const noexcept { return norms_; }
    const std::optional<Hnsw>& hnsw() const noexcept { return hnsw_; }
    std::size_t dim() const noexcept { return dim_; }
    std::uint64_t fingerprint() const noexcept { return fingerprint_; }
    Metric metric() const noexcept { return metric_; }
    std::size_t rows() const noexcept { return ids_.size(); }

private:
    std::span<const float> row_at(std::size_t r) const noexcept {
        return vectors_.span().subspan(r * dim_, dim_);
    }

    std::string attr_;
    std::vector<std::uint32_t> ids_;
    RowValues vectors_;
    // Per-row Euclidean norms for Cosine; empty otherwise.
    std::vector<float> norms_;
    std::optional<Hnsw> hnsw_;
    // Shared by copies of the set, which have the same rows.
    std::shared_ptr<MarkPool> mark_pool_ = std::make_shared<MarkPool>(0);
    std::size_t dim_ = 0;
    std::uint64_t fingerprint_ = 0;
    Metric metric_ = Metric::SquaredEuclidean;
};

}  // namespace kelvra::vector
