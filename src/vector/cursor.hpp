// Streaming nearest-neighbour cursors (`NnCursor`) and the buffer in front of
// one (`NnStream`). A cursor hands out (node id, distance) pairs best first
// and reports the work it has done; the exhaustive cursor ranks everything up
// front, the HNSW cursor (hnsw_cursor.hpp) searches lazily.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kelvra::vector {

// One candidate of a cursor: a node id and its distance to the query.
struct NnPair {
    std::uint32_t node = 0;
    float distance = 0.0f;
    bool operator==(const NnPair&) const = default;
};

class NnCursor {
public:
    virtual ~NnCursor() = default;
    // The next pair; none once the cursor is exhausted.
    virtual std::optional<NnPair> next() = 0;
    // The work done so far (rows ranked or expanded).
    virtual std::size_t expanded() const = 0;
};

// Hands out nothing.
class EmptyCursor final : public NnCursor {
public:
    std::optional<NnPair> next() override { return std::nullopt; }
    std::size_t expanded() const override { return 0; }
};

// Hands out a list in the order of `sort_pairs`; its work is the length of
// the list from the start. A list already in that order is handed out as it
// is; a list of distinct nodes given unsorted (`unsorted`) is put in order a
// batch at a time as the reader reaches it, each batch the nearest of what
// is left, so a reader that stops after the first few pairs never pays for
// sorting the rest.
class BruteForceCursor final : public NnCursor {
public:
    explicit BruteForceCursor(std::vector<NnPair> ranked) noexcept
        : ranked_(std::move(ranked)), count_(ranked_.size()), sorted_(count_) {}
    static BruteForceCursor unsorted(std::vector<NnPair> pairs) noexcept {
        BruteForceCursor cursor(std::move(pairs));
        cursor.sorted_ = 0;
        return cursor;
    }
    std::optional<NnPair> next() override;
    std::size_t expanded() const override { return count_; }

    // The first batch sorted; each later one is as long as all before it.
    static constexpr std::size_t kFirstBatch = 64;

private:
    void sort_next_batch();

    std::vector<NnPair> ranked_;
    std::size_t pos_ = 0;
    std::size_t count_;
    std::size_t sorted_;  // ranked_[0, sorted_) is in final order
};

// Sorts pairs by distance in total order, then node id ascending (stable).
void sort_pairs(std::vector<NnPair>& pairs);

// A buffer of the pairs a cursor handed out, so that a search can read the
// i-th pair again. Counts the pairs that arrived nearer than their
// predecessor, the pairs served and the pairs pulled.
class NnStream {
public:
    explicit NnStream(std::unique_ptr<NnCursor> cursor) noexcept : cursor_(std::move(cursor)) {}

    // The i-th pair (0-based), pulling from the cursor until it is buffered;
    // none once the cursor is exhausted before it.
    std::optional<NnPair> at(std::size_t i);

    const std::vector<NnPair>& buffered() const noexcept { return pairs_; }
    const NnCursor& cursor() const noexcept { return *cursor_; }
    std::size_t out_of_order() const noexcept { return out_of_order_; }
    std::size_t served() const noexcept { return served_; }
    std::size_t pulls() const noexcept { return pulls_; }
    bool exhausted() const noexcept { return exhausted_; }

private:
    std::vector<NnPair> pairs_;
    std::unique_ptr<NnCursor> cursor_;
    std::size_t out_of_order_ = 0;
    std::size_t served_ = 0;
    std::size_t pulls_ = 0;
    bool exhausted_ = false;
};

}  // namespace kelvra::vector
