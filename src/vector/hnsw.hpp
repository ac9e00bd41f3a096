// Hnsw: the navigable small-world graph of a vector attribute as the sidecar
// file carries it, over row indexes (not node ids): for every row, one
// neighbour list per layer the row belongs to, layer 0 first; the entry row of
// a search; and the builder's three parameters, kept and never used.
//
// The lists are held flat: `layer_start_[r] .. layer_start_[r + 1]` are the
// layers of row r, and `nbr_start_[l] .. nbr_start_[l + 1]` the neighbours of
// layer slot l. Decoding does not check neighbour indexes; `validate` does,
// and a graph handed to a search has passed it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "support/error.hpp"
#include "vector/byte_reader.hpp"

namespace kelvra::vector {

class Hnsw {
public:
    // An empty graph (no rows, entry 0).
    Hnsw() = default;

    // From nested lists: `layers[row][layer]` is the neighbour list of the row
    // on that layer.
    static Hnsw from_lists(const std::vector<std::vector<std::vector<std::uint32_t>>>& layers,
                           std::array<std::uint32_t, 3> build_params, std::uint32_t entry);

    // Reads the block at the reader's position: three build parameters, the
    // entry row, the row count, then per row its layer count and per layer its
    // neighbour count and neighbours.
    static support::IoResult<Hnsw> decode(ByteReader& reader);

    // Checks the graph against the sidecar's row count: the same number of
    // rows, an entry row in range (unless there are no rows) and every
    // neighbour index in range, the first offender reported.
    support::IoResult<void> validate(std::uint32_t rows) const;

    std::size_t row_count() const noexcept { return layer_start_.empty() ? 0 : layer_start_.size() - 1; }
    std::size_t layer_count(std::size_t row) const noexcept { return layer_start_[row + 1] - layer_start_[row]; }
    // The neighbours of `row` on `layer`; empty when the row lacks the layer.
    std::span<const std::uint32_t> neighbours(std::size_t row, std::size_t layer) const noexcept;
    std::uint32_t entry() const noexcept { return entry_; }
    const std::array<std::uint32_t, 3>& build_params() const noexcept { return build_params_; }
    // The largest (layer count - 1) over all rows; a row without layers counts 0.
    std::size_t top_level() const noexcept { return top_level_; }

private:
    void finish_row();

    std::vector<std::size_t> layer_start_;
    std::vector<std::size_t> nbr_start_;
    std::vector<std::uint32_t> nbrs_;
    std::array<std::uint32_t, 3> build_params_{};
    std::uint32_t entry_ = 0;
    std::size_t top_level_ = 0;
};

}  // namespace kelvra::vector
