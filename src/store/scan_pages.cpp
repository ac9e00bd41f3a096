// Reading the pages of record scans, in runs past the page cache where they go on page after page.
#include "store/scan_pages.hpp"

#include <algorithm>
#include <span>

namespace kelvra::store {

support::IoResult<pager::PageView> ScanPages::view(pager::Pager& pager, pager::PageId id) {
    if (id >= first_ && id - first_ < count_) {
        return pager::PageView(run_.data() + std::size_t{id - first_} * pager::kPageSize, pager::kPageSize);
    }
    const bool after_run = count_ != 0 && id == first_ + count_;
    const bool after_page = last_ && id == *last_ + 1;
    // A page in the cache, a page that is not below both the header's count
    // and the file's length, and a page the scan skips to are the pager's:
    // it answers the first and the third, and reports the error of the
    // second.
    const std::uint64_t limit = std::min<std::uint64_t>(pager.page_count(), pager.file_pages());
    if (pager.cache().contains(id) || id >= limit || !(after_run || after_page)) {
        last_ = id;
        return pager.view_page(id);
    }
    length_ = after_run ? std::min(length_ * 2, kMaxRun) : 2;
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(length_, limit - id));
    if (run_.empty()) run_.resize(kMaxRun * pager::kPageSize);
    count_ = 0;
    last_.reset();
    if (auto read = pager.read_run(id, count, std::span<std::uint8_t>(run_.data(), count * pager::kPageSize)); !read) {
        // The page alone, as view_page reads it, answers or reports the error.
        last_ = id;
        return pager.view_page(id);
    }
    first_ = id;
    count_ = count;
    return pager::PageView(run_.data(), pager::kPageSize);
}

}  // namespace kelvra::store
