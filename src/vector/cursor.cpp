// The exhaustive cursor and the cursor buffer.
#include "vector/cursor.hpp"

#include <algorithm>

#include "vector/total_order.hpp"

namespace kelvra::vector {

namespace {

bool pair_less(const NnPair& a, const NnPair& b) noexcept {
    const auto c = total_cmp(a.distance, b.distance);
    return c != 0 ? c < 0 : a.node < b.node;
}

}  // namespace

std::optional<NnPair> BruteForceCursor::next() {
    if (pos_ >= ranked_.size()) return std::nullopt;
    if (pos_ >= sorted_) sort_next_batch();
    return ranked_[pos_++];
}

// The nodes are distinct, so (distance, node) orders the pairs strictly and
// selecting the nearest batch, then sorting it, gives the stable sort's order.
void BruteForceCursor::sort_next_batch() {
    const std::size_t batch = std::max(kFirstBatch, sorted_);
    const std::size_t end = ranked_.size() - sorted_ > batch ? sorted_ + batch : ranked_.size();
    const auto first = ranked_.begin() + static_cast<std::ptrdiff_t>(sorted_);
    const auto last = ranked_.begin() + static_cast<std::ptrdiff_t>(end);
    if (end < ranked_.size()) std::nth_element(first, last, ranked_.end(), pair_less);
    std::sort(first, last, pair_less);
    sorted_ = end;
}

void sort_pairs(std::vector<NnPair>& pairs) { std::stable_sort(pairs.begin(), pairs.end(), pair_less); }

std::optional<NnPair> NnStream::at(std::size_t i) {
    while (pairs_.size() <= i && !exhausted_) {
        const std::optional<NnPair> p = cursor_->next();
        if (!p) {
            exhausted_ = true;
            break;
        }
        if (!pairs_.empty() && p->distance < pairs_.back().distance) ++out_of_order_;
        pairs_.push_back(*p);
        ++pulls_;
    }
    if (i >= pairs_.size()) return std::nullopt;
    ++served_;
    return pairs_[i];
}

}  // namespace kelvra::vector
