// ChainGuard: the check applied to every link of a page chain read from a
// database file, so that a damaged chain ends in an error instead of looping
// or leaving the file.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>

#include "pager/page.hpp"
#include "support/error.hpp"

namespace kelvra::pager {

class ChainGuard {
public:
    // `what` names the chain in messages ("u32 list", "overflow chain", ...).
    ChainGuard(std::string_view what, std::uint32_t page_count) : what_(what), page_count_(page_count) {}

    // Accepts the next page of the chain: it must be a page other than the
    // header, inside the file, and not met before on this chain.
    support::IoResult<void> enter(PageId id);

private:
    // Chains are written in runs of consecutive pages, so the pages met are
    // kept as runs: the current one, [lo_, hi_], grows by one page at either
    // end at constant cost while it stays clear of the earlier runs (between
    // below_ and above_, exclusive); a page that starts another run is looked
    // up among the earlier runs, kept as first page to last page.
    bool seen_before(PageId id) const;
    void close_run();

    std::string_view what_;
    std::uint32_t page_count_;
    bool started_ = false;
    PageId lo_ = 0;
    PageId hi_ = 0;
    std::uint64_t below_ = 0;  // the last page of the nearest earlier run below lo_, or 0
    std::uint64_t above_ = 0;  // the first page of the nearest earlier run above hi_, or page_count_
    std::map<PageId, PageId> runs_;
};

}  // namespace kelvra::pager
