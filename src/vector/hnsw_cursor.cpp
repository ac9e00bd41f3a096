// The lazy HNSW search.
#include "vector/hnsw_cursor.hpp"

#include <algorithm>

#include "vector/vector_set.hpp"

namespace kelvra::vector {

template <class Take>
void HnswCursor::measure(std::span<const std::uint32_t> rows, Take take) {
    for (std::size_t i = 0; i < rows.size() && i < kFetchAhead; ++i) set_.prefetch_row(rows[i]);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The row kFetchAhead places on is fetched while this one is summed.
        const float d = i + kFetchAhead < rows.size()
                            ? set_.row_distance_fetching(query_, query_norm_, rows[i], rows[i + kFetchAhead])
                            : set_.row_distance(query_, query_norm_, rows[i]);
        take(rows[i], d);
    }
}

HnswCursor::HnswCursor(const VectorSet& set, const Hnsw& graph, std::vector<float> query, std::size_t ef)
    : query_(std::move(query)),
      query_norm_(set.query_norm(query_)),
      set_(set),
      graph_(graph),
      ef_(ef == 0 ? 1 : ef),
      candidates_(Later{}, reserved(ef_)),
      results_(Later{}, reserved(ef_)),
      marks_(set.search_marks()) {
    const std::size_t rows = set.rows();
    if (rows == 0) return;
    // Room for the layer-0 lists of the usual degrees, taken once.
    fresh_.reserve(64);
    std::uint32_t current = graph_.entry();
    float best = set_.row_distance(query_, query_norm_, current);
    for (std::size_t level = graph_.top_level(); level >= 1; --level) {
        for (bool moved = true; moved;) {
            moved = false;
            // The list of the row current when the pass starts.
            measure(graph_.neighbours(current, level), [&](std::uint32_t nb, float d) {
                if (d < best) {
                    best = d;
                    current = nb;
                    moved = true;
                }
            });
        }
    }
    discover(current, best);
}

std::vector<HnswCursor::Entry> HnswCursor::reserved(std::size_t ef) {
    // A search discovers some ten rows per expansion; room for that many
    // spares the heaps their growth steps.
    std::vector<Entry> heap;
    heap.reserve(std::min<std::size_t>(ef * 16, 1 << 16));
    return heap;
}

void HnswCursor::discover(std::uint32_t row, float distance) {
    marks_->discover(row);
    results_.push(Entry::of(distance, row));
    candidates_.push(Entry::of(distance, row));
}

std::optional<NnPair> HnswCursor::next() {
    while (expanded_count_ < ef_ + emitted_count_ && !candidates_.empty()) {
        const std::uint32_t row = candidates_.top().row();
        candidates_.pop();
        if (marks_->expanded(row)) continue;
        marks_->expand(row);
        ++expanded_count_;
        // The best candidate left is the likeliest to be expanded next.
        if (!candidates_.empty()) graph_.prefetch_base(candidates_.top().row());
        // The rows new to the search, in list order, are marked, and their
        // values are fetched a few rows ahead of the distance being computed.
        fresh_.clear();
        for (const std::uint32_t nb : graph_.base_neighbours(row)) {
            if (nb >= marks_->size() || marks_->discovered(nb)) continue;
            marks_->discover(nb);
            fresh_.push_back(nb);
            set_.prefetch_row(nb, 1);
        }
        measure(fresh_, [this](std::uint32_t nb, float d) { discover(nb, d); });
    }
    if (results_.empty()) return std::nullopt;
    const Entry best = results_.top();
    results_.pop();
    ++emitted_count_;
    return NnPair{set_.ids()[best.row()], best.distance()};
}

}  // namespace kelvra::vector
