// ChainGuard: the check applied to every link of a page chain read from a
// database file, so that a damaged chain ends in an error instead of looping
// or leaving the file.
#pragma once

#include <cstdint>
#include <string_view>

#include "pager/page.hpp"
#include "support/error.hpp"
#include "support/hash_map.hpp"

namespace kelvra::pager {

class ChainGuard {
public:
    // `what` names the chain in messages ("u32 list", "overflow chain", ...).
    ChainGuard(std::string_view what, std::uint32_t page_count) : what_(what), page_count_(page_count) {}

    // Accepts the next page of the chain: it must be a page other than the
    // header, inside the file, and not met before on this chain.
    support::IoResult<void> enter(PageId id);

private:
    std::string_view what_;
    std::uint32_t page_count_;
    support::HashSet<PageId> seen_;
};

}  // namespace kelvra::pager
