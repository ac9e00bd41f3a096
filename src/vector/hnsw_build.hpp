// Building the HNSW graph of a vector attribute: rows are inserted one by
// one in row order; each gets a top layer drawn from the exponential level
// distribution (mL = 1 / ln M) by a seeded generator, is found its
// neighbours by a best-first search of width efConstruction from the entry
// row on every layer it belongs to, and keeps those the neighbour-selection
// heuristic picks (at most M per upper layer, 2M on layer 0); each chosen
// neighbour links back and, when its list overflows, is pruned with the same
// heuristic. The same rows, parameters and seed give the same graph.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "vector/hnsw.hpp"
#include "vector/metric.hpp"

namespace kelvra::vector {

struct HnswBuildParams {
    // Links per row on the upper layers (2M on layer 0); at least 2.
    std::uint32_t m = 16;
    // Search width while inserting; raised to m when smaller.
    std::uint32_t ef_construction = 200;
    std::uint32_t seed = 42;
};

// The graph over the rows of `vectors` (row-major, `dim` values per row).
// `progress`, when given, is called with the number of rows inserted so far
// every few hundred rows and once at the end. The build parameters stored in
// the graph are (m, ef_construction, seed). Throws support::InternalError
// when m is below 2 or the row count does not fit 32 bits.
Hnsw build_hnsw_graph(std::span<const float> vectors, std::size_t dim, Metric metric, const HnswBuildParams& params,
                      const std::function<void(std::size_t)>& progress = {});

}  // namespace kelvra::vector
