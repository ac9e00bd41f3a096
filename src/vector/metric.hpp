// The distance functions of vector attributes (`Metric`). Sums run in single
// precision in a fixed blocked order (metric.cpp) with vectorised kernels
// chosen for the processor at start-up; every kernel gives the same result
// bit for bit, and vectors of fewer than 8 values are summed in index order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace kelvra::vector {

// One byte in the sidecar file; the values are the file's tags.
enum class Metric : std::uint8_t {
    SquaredEuclidean = 0,
    Cosine = 1,
    NegativeDot = 2,
};

// The metric of a file tag; none above 2.
std::optional<Metric> metric_from_tag(std::uint8_t tag) noexcept;

// The distance of `row` to `query` over the shorter of the two lengths; smaller
// is nearer. The norms are read by Cosine only (pass 0 otherwise):
//   SquaredEuclidean  sum of squared differences, no square root.
//   Cosine            1 when either norm is 0, else 1 - dot / (|q| |r|).
//   NegativeDot       -dot; -0.0 over no positions.
float dist(Metric metric, std::span<const float> query, std::span<const float> row, float query_norm,
           float row_norm) noexcept;

// dist, with the processor asked meanwhile to fetch the values of `fetch`
// (the next row a search reads) into its caches, the requests spread over
// the sum.
float dist_fetching(Metric metric, std::span<const float> query, std::span<const float> row, float query_norm,
                    float row_norm, std::span<const float> fetch) noexcept;

// The Euclidean norm: the square root of dot(values, values).
float norm(std::span<const float> values) noexcept;

// The sum of squared differences and the dot product over the shorter of
// the two lengths.
float squared_l2(std::span<const float> a, std::span<const float> b) noexcept;
float dot(std::span<const float> a, std::span<const float> b) noexcept;

}  // namespace kelvra::vector
