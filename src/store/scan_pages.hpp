// The pages of a scan over many stored records, asked for mostly in
// ascending order (`ScanPages`). A page that goes on from the last one
// asked for, and is not in the pager's cache, is read past the cache
// together with the pages after it, a run of them at a time; a run grows
// while the scan goes on page after page and starts again at two pages
// after a skip. Every other page is the pager's view_page, which serves it
// from its cache or enters it there. A scan that reads a label's records
// page after page so pays one read per run instead of a read, a copy and a
// cache entry per page, while reads in no useful order are served as
// without this object.
//
// The pages held are copies: the object must not outlive a change of the
// pages it read (nothing writes record pages while a store is open, but a
// save replaces them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "pager/pager.hpp"
#include "support/error.hpp"

namespace kelvra::store {

class ScanPages {
public:
    // The most pages one read takes.
    static constexpr std::size_t kMaxRun = 32;

    // Page `id` of `pager`, valid until the next call on this object or on
    // the pager. Errors are the pager's view_page errors for that page.
    support::IoResult<pager::PageView> view(pager::Pager& pager, pager::PageId id);

private:
    std::vector<std::uint8_t> run_;
    // The pages held in run_: first_ .. first_ + count_ - 1.
    pager::PageId first_ = 0;
    std::size_t count_ = 0;
    // The length of the last run read.
    std::size_t length_ = 1;
    // The page last served by the pager itself.
    std::optional<pager::PageId> last_;
};

}  // namespace kelvra::store
