// Generation marks of HNSW searches and their pool.
#include "vector/search_marks.hpp"

#include <algorithm>
#include <limits>

namespace kelvra::vector {

void SearchMarks::next_generation() noexcept {
    // Two values per generation; before the counter runs out every mark is
    // cleared and the generations start again.
    if (base_ > std::numeric_limits<std::uint8_t>::max() - 4) {
        std::fill(marks_.begin(), marks_.end(), 0);
        base_ = 0;
    }
    base_ = static_cast<std::uint8_t>(base_ + 2);
}

MarkPool::Lease MarkPool::acquire(const std::shared_ptr<MarkPool>& pool) {
    std::unique_ptr<SearchMarks> marks;
    {
        std::lock_guard lock(pool->mutex_);
        if (!pool->free_.empty()) {
            marks = std::move(pool->free_.back());
            pool->free_.pop_back();
        }
    }
    if (!marks) marks = std::make_unique<SearchMarks>(pool->rows_);
    marks->next_generation();
    return Lease(pool, std::move(marks));
}

MarkPool::Lease::~Lease() {
    if (!pool_ || !marks_) return;
    std::lock_guard lock(pool_->mutex_);
    try {
        pool_->free_.push_back(std::move(marks_));
    } catch (...) {
        // Without room in the pool the array is simply freed.
    }
}

}  // namespace kelvra::vector
