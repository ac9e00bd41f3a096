// The exhaustive cursor and the cursor buffer.
#include "vector/cursor.hpp"

#include <algorithm>

#include "vector/total_order.hpp"

namespace kelvra::vector {

std::optional<NnPair> BruteForceCursor::next() {
    if (pos_ >= ranked_.size()) return std::nullopt;
    return ranked_[pos_++];
}

void sort_pairs(std::vector<NnPair>& pairs) {
    std::stable_sort(pairs.begin(), pairs.end(), [](const NnPair& a, const NnPair& b) {
        const auto c = total_cmp(a.distance, b.distance);
        return c != 0 ? c < 0 : a.node < b.node;
    });
}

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
