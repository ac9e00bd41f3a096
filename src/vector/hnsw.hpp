// Hnsw: the navigable small-world graph of a vector attribute as the sidecar
// file carries it, over row indexes (not node ids): for every row, one
// neighbour list per layer the row belongs to, layer 0 first; the entry row of
// a search; and the builder's three parameters, kept and never used.
//
// The lists are held flat: `layer_start_[r] .. layer_start_[r + 1]` are the
// layers of row r, and `nbr_start_[l] .. nbr_start_[l + 1]` the neighbours of
// layer slot l. Decoding does not check neighbour indexes; `validate` does,
// and a graph handed to a search has passed it.
//
// Searches spend nearly all their steps on layer 0, so its lists are held a
// second time at one fixed stride per row (the count, then the neighbours):
// a row's list is then one read away instead of three. A graph whose largest
// layer-0 list is far above the typical one would waste memory that way and
// keeps only the flat lists.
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
    std::span<const std::uint32_t> neighbours(std::size_t row, std::size_t layer) const noexcept {
        if (layer >= layer_count(row)) return {};
        const std::size_t slot = layer_start_[row] + layer;
        return {nbrs_.data() + nbr_start_[slot], nbr_start_[slot + 1] - nbr_start_[slot]};
    }
    // The layer-0 neighbours of `row`, as neighbours(row, 0).
    std::span<const std::uint32_t> base_neighbours(std::size_t row) const noexcept {
        if (base_stride_ == 0) return neighbours(row, 0);
        const std::uint32_t* list = base_lists_.data() + row * base_stride_;
        return {list + 1, list[0]};
    }
    // Whether the layer-0 lists are also held at a fixed stride.
    bool base_laid_out() const noexcept { return base_stride_ != 0; }
    // Asks the processor to fetch the layer-0 list of `row` into its caches.
    void prefetch_base(std::size_t row) const noexcept {
        if (base_stride_ != 0) __builtin_prefetch(base_lists_.data() + row * base_stride_);
    }
    std::uint32_t entry() const noexcept { return entry_; }
    const std::array<std::uint32_t, 3>& build_params() const noexcept { return build_params_; }
    // The largest (layer count - 1) over all rows; a row without layers counts 0.
    std::size_t top_level() const noexcept { return top_level_; }

private:
    void finish_row();
    // Lays the layer-0 lists out at a fixed stride, when that costs at most
    // a few times the flat lists.
    void lay_out_base();

    std::vector<std::size_t> layer_start_;
    std::vector<std::size_t> nbr_start_;
    std::vector<std::uint32_t> nbrs_;
    // Row r's layer-0 list at r * base_stride_: its length, then its
    // neighbours; empty (and the stride 0) when not laid out.
    std::vector<std::uint32_t> base_lists_;
    std::size_t base_stride_ = 0;
    std::array<std::uint32_t, 3> build_params_{};
    std::uint32_t entry_ = 0;
    std::size_t top_level_ = 0;
};

}  // namespace kelvra::vector
