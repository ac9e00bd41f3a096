#include "pager/chain_guard.hpp"

#include "support/format.hpp"

namespace kelvra::pager {

support::IoResult<void> ChainGuard::enter(PageId id) {
    if (id == 0 || id >= page_count_) {
        return support::io_fail(support::IoError::invalid_data(
            support::format("{} links to page {} outside the data pages (total: {})", what_, id, page_count_)));
    }
    if (!seen_.insert(id).second) {
        return support::io_fail(
            support::IoError::invalid_data(support::format("{} loops back to page {}", what_, id)));
    }
    return {};
}

}  // namespace kelvra::pager
