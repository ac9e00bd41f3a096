#include "pager/chain_guard.hpp"

#include "support/format.hpp"

namespace kelvra::pager {

bool ChainGuard::seen_before(PageId id) const {
    if (id >= lo_ && id <= hi_) return true;
    auto after = runs_.upper_bound(id);
    return after != runs_.begin() && std::prev(after)->second >= id;
}

void ChainGuard::close_run() {
    runs_.emplace(lo_, hi_);
}

support::IoResult<void> ChainGuard::enter(PageId id) {
    if (id == 0 || id >= page_count_) {
        return support::io_fail(support::IoError::invalid_data(
            support::format("{} links to page {} outside the data pages (total: {})", what_, id, page_count_)));
    }
    // The common step: the next page of the current run, inside the room
    // the earlier runs leave it.
    if (started_ && id == std::uint64_t{hi_} + 1 && id < above_) {
        hi_ = id;
        return {};
    }
    if (started_ && std::uint64_t{id} + 1 == lo_ && id > below_) {
        lo_ = id;
        return {};
    }
    if (started_ && seen_before(id)) {
        return support::io_fail(
            support::IoError::invalid_data(support::format("{} loops back to page {}", what_, id)));
    }
    if (started_) close_run();
    started_ = true;
    lo_ = id;
    hi_ = id;
    // Page 0 is never a chain page, so 0 stands for "no earlier run below".
    auto after = runs_.upper_bound(id);
    above_ = after == runs_.end() ? page_count_ : after->first;
    below_ = after == runs_.begin() ? 0 : std::prev(after)->second;
    return {};
}

}  // namespace kelvra::pager
