// Distance functions and norms of vector attributes.
#include "vector/metric.hpp"

#include <algorithm>
#include <cmath>

namespace kelvra::vector {

std::optional<Metric> metric_from_tag(std::uint8_t tag) noexcept {
    if (tag > 2) return std::nullopt;
    return static_cast<Metric>(tag);
}

namespace {

float dot(std::span<const float> a, std::span<const float> b, std::size_t n) noexcept {
    float sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

}  // namespace

float dist(Metric metric, std::span<const float> query, std::span<const float> row, float query_norm,
           float row_norm) noexcept {
    const std::size_t n = std::min(query.size(), row.size());
    switch (metric) {
        case Metric::SquaredEuclidean: {
            float sum = 0.0f;
            for (std::size_t i = 0; i < n; ++i) {
                const float d = query[i] - row[i];
                sum += d * d;
            }
            return sum;
        }
        case Metric::Cosine:
            if (query_norm == 0.0f || row_norm == 0.0f) return 1.0f;
            return 1.0f - dot(query, row, n) / (query_norm * row_norm);
        case Metric::NegativeDot: return -dot(query, row, n);
    }
    return 0.0f;
}

float norm(std::span<const float> values) noexcept {
    float sum = 0.0f;
    for (const float v : values) sum += v * v;
    return std::sqrt(sum);
}

}  // namespace kelvra::vector
