// HnswCursor: a lazy best-first nearest-neighbour search over the HNSW graph
// of a vector set. Construction descends greedily from the entry row through
// the upper layers; every `next` expands layer-0 rows only until the expanded
// count reaches ef + the pairs handed out so far, then hands out the best
// discovered row not yet returned. The stream is best first among the rows
// discovered so far, not globally sorted, and rows unreachable over layer-0
// edges from the start row are never returned.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <queue>
#include <span>
#include <vector>

#include "vector/cursor.hpp"
#include "vector/hnsw.hpp"
#include "vector/search_marks.hpp"
#include "vector/total_order.hpp"

namespace kelvra::vector {

class VectorSet;

// A discovered row: ordered by distance in total order, then row index.
struct Cand {
    float distance = 0.0f;
    std::uint32_t row = 0;

    friend bool operator<(const Cand& a, const Cand& b) noexcept {
        const auto c = total_cmp(a.distance, b.distance);
        return c != 0 ? c < 0 : a.row < b.row;
    }
};

class HnswCursor final : public NnCursor {
public:
    static constexpr std::size_t kDefaultEf = 64;

    // The set and its graph must outlive the cursor; the graph has passed
    // validation against the set's rows and the query has the set's length.
    HnswCursor(const VectorSet& set, const Hnsw& graph, std::vector<float> query, std::size_t ef);

    std::optional<NnPair> next() override;
    std::size_t expanded() const override { return expanded_count_; }

private:
    // A Cand packed in one integer with the same order: the distance's
    // total order key above the row, so that the heaps compare integers.
    struct Entry {
        std::uint64_t packed = 0;

        static Entry of(float distance, std::uint32_t row) noexcept {
            const auto high = static_cast<std::uint32_t>(total_order_key(distance)) ^ 0x8000'0000u;
            return Entry{(std::uint64_t{high} << 32) | row};
        }
        float distance() const noexcept {
            auto bits = static_cast<std::int32_t>(static_cast<std::uint32_t>(packed >> 32) ^ 0x8000'0000u);
            bits ^= static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
            return std::bit_cast<float>(bits);
        }
        std::uint32_t row() const noexcept { return static_cast<std::uint32_t>(packed); }
    };
    // Min-heap: the greatest element under this order is the smallest Entry.
    struct Later {
        bool operator()(const Entry& a, const Entry& b) const noexcept { return b.packed < a.packed; }
    };
    using MinHeap = std::priority_queue<Entry, std::vector<Entry>, Later>;

    void discover(std::uint32_t row, float distance);
    static std::vector<Entry> reserved(std::size_t ef);
    // Computes the distance of each row in order and hands it to `take`,
    // with the rows' values fetched a few rows ahead, each row's fetch
    // spread over the sum of an earlier one.
    template <class Take>
    void measure(std::span<const std::uint32_t> rows, Take take);

    // How many rows ahead of the one being measured `measure` fetches.
    static constexpr std::size_t kFetchAhead = 2;

    std::vector<float> query_;
    float query_norm_;
    const VectorSet& set_;
    const Hnsw& graph_;
    std::size_t ef_;
    MinHeap candidates_;
    MinHeap results_;
    // Per row: discovered (pushed on the heaps), expanded (neighbours examined).
    MarkPool::Lease marks_;
    // The rows one expansion discovers, in neighbour-list order.
    std::vector<std::uint32_t> fresh_;
    std::size_t expanded_count_ = 0;
    std::size_t emitted_count_ = 0;
};

}  // namespace kelvra::vector
