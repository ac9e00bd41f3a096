// The distance functions of vector attributes (`Metric`). Sums run in single
// precision in index order, so a distance is reproducible bit for bit.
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

// The Euclidean norm, the squares summed in single precision in index order.
float norm(std::span<const float> values) noexcept;

}  // namespace kelvra::vector
