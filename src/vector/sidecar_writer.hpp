// Writing vector sidecar files: the encoder of the layout that
// Sidecar::decode reads, and a small exact HNSW graph builder. The system
// itself only reads sidecars; tests and tools use these to make them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "support/error.hpp"
#include "vector/hnsw.hpp"
#include "vector/metric.hpp"
#include "vector/sidecar.hpp"

namespace kelvra::vector {

// The file image of `sidecar`; the HNSW flag is set when it carries a graph.
std::vector<std::uint8_t> encode_sidecar(const Sidecar& sidecar);

// Writes the image of `sidecar` to `path`, replacing a file there.
support::IoResult<void> write_sidecar(const std::filesystem::path& path, const Sidecar& sidecar);

// Writes the image of `sidecar` so that `path` only ever holds a whole file:
// into a file without a name in the same directory (or, where the file
// system has no such files, an exclusively created hidden temporary file
// that discovery never takes for a sidecar), synced, given a temporary name
// and renamed over `path`, the directory synced after. On failure nothing
// new is left behind.
support::IoResult<void> write_sidecar_atomic(const std::filesystem::path& path, const Sidecar& sidecar);

// A layered graph over the rows of `vectors` (row-major, `dim` per row): row
// r belongs to layers 0 .. level(r), where every `fanout`-th row rises one
// layer more; on each layer a row links to its `m` nearest rows of that layer
// (total order of distance, then row index). The entry row is the first row
// of the top layer. Exact and quadratic: for small test sets.
Hnsw build_hnsw(std::span<const float> vectors, std::size_t dim, Metric metric, std::uint32_t m,
                std::uint32_t fanout = 4);

}  // namespace kelvra::vector
