// The pages of a scan over many stored records, asked for mostly in
// ascending order (`ScanPages`): a page the pager's cache holds is viewed
// there; any other is read past the cache together with the pages after
// it, a run of them at a time. A run grows while the scan goes on into the
// page just after the last one read and starts again at one page when the
// scan skips ahead, so a scan that reads a label's records page after page
// pays one read per run instead of a read, a copy and a cache entry per
// page, and a scan of scattered records reads little it does not use.
//
// Made for sequential reads, only a page that goes on from the last one read
// starts a run; any other page is the pager's view_page (and enters its
// cache), so reads in no useful order are served as without this object.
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
    enum class Reads : std::uint8_t { Runs, Sequential };
    // The most pages one read takes.
    static constexpr std::size_t kMaxRun = 32;

    explicit ScanPages(Reads reads = Reads::Runs) : reads_(reads) {}

    // Page `id` of `pager`, valid until the next call on this object or on
    // the pager. Errors are the pager's view_page errors for that page.
    support::IoResult<pager::PageView> view(pager::Pager& pager, pager::PageId id);

private:
    Reads reads_;
    std::vector<std::uint8_t> run_;
    // The pages held in run_: first_ .. first_ + count_ - 1.
    pager::PageId first_ = 0;
    std::size_t count_ = 0;
    // The length of the next run read after the held one.
    std::size_t next_ = 1;
    // The page last served by the pager itself.
    std::optional<pager::PageId> last_;
};

}  // namespace kelvra::store
