// Decoding and checking of the HNSW block of a sidecar file.
#include "vector/hnsw.hpp"

#include <algorithm>

#include "support/format.hpp"

namespace kelvra::vector {

using support::IoError;
using support::IoResult;

// Appends each row's lists in order, each list's neighbours to nbrs_ and its end offset to
// nbr_start_, then lets finish_row close the row. For layers {{{1, 2}}, {{0}, {}}}, nbrs_ becomes
// {1, 2, 0}, nbr_start_ {0, 2, 3, 3} and layer_start_ {0, 1, 3}.
Hnsw Hnsw::from_lists(const std::vector<std::vector<std::vector<std::uint32_t>>>& layers,
                      std::array<std::uint32_t, 3> build_params, std::uint32_t entry) {
    Hnsw g;
    g.build_params_ = build_params;
    g.entry_ = entry;
    // The leading zeros keep each offset array one longer than what it indexes, so every row and
    // slot finds its end at the next index.
    g.layer_start_.push_back(0);
    g.nbr_start_.push_back(0);
    for (const auto& row : layers) {
        for (const auto& list : row) {
            g.nbrs_.insert(g.nbrs_.end(), list.begin(), list.end());
            g.nbr_start_.push_back(g.nbrs_.size());
        }
        g.finish_row();
    }
    g.lay_out_base();
    return g;
}

// After the push, nbr_start_.size() - 1 is the slot count so far, which is where this row's layers
// end, and layer_start_.size() - 2 is the row just closed; a row with no layers leaves top_level_
// as it was.
void Hnsw::finish_row() {
    layer_start_.push_back(nbr_start_.size() - 1);
    const std::size_t row = layer_start_.size() - 2;
    const std::size_t layers = layer_count(row);
    if (layers > 0) top_level_ = std::max(top_level_, layers - 1);
}

IoResult<Hnsw> Hnsw::decode(ByteReader& reader) {
    Hnsw g;
    for (std::uint32_t& p : g.build_params_) {
        auto v = reader.u32();
        if (!v) return support::io_fail(std::move(v.error()));
        p = *v;
    }
    auto entry = reader.u32();
    if (!entry) return support::io_fail(std::move(entry.error()));
    g.entry_ = *entry;
    auto rows = reader.u32();
    if (!rows) return support::io_fail(std::move(rows.error()));

    // Every row record takes at least 4 bytes, every layer record too, so the
    // reservations stay within what the remaining bytes could describe; and
    // within a bound, past which the lists grow only as records are read.
    constexpr std::uint64_t kMaxReserved = std::uint64_t{1} << 20;
    // For example, four billion rows declared with 40 bytes left reserves 11 entries, the 1 being
    // the leading zero.
    g.layer_start_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({*rows, reader.remaining() / 4, kMaxReserved})) + 1);
    g.layer_start_.push_back(0);
    g.nbr_start_.push_back(0);
    // Each row reads at least its layer count, so a row count beyond the bytes ends in the
    // reader's truncation error, and any failure drops the partial graph.
    for (std::uint32_t r = 0; r < *rows; ++r) {
        auto layers = reader.u32();
        if (!layers) return support::io_fail(std::move(layers.error()));
        for (std::uint32_t l = 0; l < *layers; ++l) {
            auto n = reader.u32();
            if (!n) return support::io_fail(std::move(n.error()));
            auto list = reader.u32_vec(*n);
            if (!list) return support::io_fail(std::move(list.error()));
            g.nbrs_.insert(g.nbrs_.end(), list->begin(), list->end());
            g.nbr_start_.push_back(g.nbrs_.size());
        }
        g.finish_row();
    }
    g.lay_out_base();
    return g;
}

IoResult<void> Hnsw::validate(std::uint32_t rows) const {
    if (row_count() != rows) {
        return support::io_fail(IoError::invalid_data(
            support::format("hnsw adjacency covers {} rows but the sidecar holds {}", row_count(), rows)));
    }
    // An empty graph has no row an entry could name, so any entry passes.
    if (rows == 0) return {};
    if (entry_ >= rows) {
        return support::io_fail(
            IoError::invalid_data(support::format("hnsw entry point {} out of range (count {})", entry_, rows)));
    }
    for (std::size_t r = 0; r < row_count(); ++r) {
        for (std::size_t l = 0; l < layer_count(r); ++l) {
            for (const std::uint32_t nb : neighbours(r, l)) {
                if (nb >= rows) {
                    return support::io_fail(IoError::invalid_data(support::format(
                        "hnsw neighbour {} of row {} at layer {} is out of range (count {})", nb, r, l, rows)));
                }
            }
        }
    }
    return {};
}

// The stride is the widest list plus its count slot. With 100 rows and 1000 layer-0 neighbours the
// cap is 4 * (10 + 1) = 44, so a widest list of 32 gives stride 33, while one of 60 keeps only the
// flat lists.
void Hnsw::lay_out_base() {
    const std::size_t rows = row_count();
    std::size_t widest = 0;
    std::size_t total = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t n = neighbours(r, 0).size();
        widest = std::max(widest, n);
        total += n;
    }
    const std::size_t stride = widest + 1;
    // Testing rows first also keeps total / rows from dividing by zero.
    if (rows == 0 || stride > 4 * (total / rows + 1)) return;
    base_lists_.assign(rows * stride, 0);
    for (std::size_t r = 0; r < rows; ++r) {
        const auto list = neighbours(r, 0);
        std::uint32_t* out = base_lists_.data() + r * stride;
        out[0] = static_cast<std::uint32_t>(list.size());
        std::copy(list.begin(), list.end(), out + 1);
    }
    // Set only once the lists are filled; while it is 0, base_neighbours and prefetch_base use the
    // flat lists.
    base_stride_ = stride;
}

}  // namespace kelvra::vector
