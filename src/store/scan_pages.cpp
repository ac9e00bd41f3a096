#include "store/scan_pages.hpp"

#include <algorithm>
#include <span>

namespace kelvra::store {

support::IoResult<pager::PageView> ScanPages::view(pager::PageId id) {
    if (id >= first_ && id - first_ < count_) {
        return pager::PageView(run_.data() + std::size_t{id - first_} * pager::kPageSize, pager::kPageSize);
    }
    // A page in the cache, and a page that is not below both the header's
    // count and the file's length, are the pager's: it answers the first
    // and reports the error of the second.
    const std::uint64_t limit = std::min<std::uint64_t>(pager_.page_count(), pager_.file_pages());
    if (pager_.cache().contains(id) || id >= limit) return pager_.view_page(id);
    // Going on just past the held run: the scan reads page after page.
    next_ = count_ != 0 && id == first_ + count_ ? std::min(next_ * 2, kMaxRun) : 1;
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(next_, limit - id));
    if (run_.size() < count * pager::kPageSize) run_.resize(kMaxRun * pager::kPageSize);
    count_ = 0;
    if (auto read = pager_.read_run(id, count, std::span<std::uint8_t>(run_.data(), count * pager::kPageSize)); !read) {
        // The page alone, as view_page reads it, answers or reports the error.
        return pager_.view_page(id);
    }
    first_ = id;
    count_ = count;
    return pager::PageView(run_.data(), pager::kPageSize);
}

}  // namespace kelvra::store
