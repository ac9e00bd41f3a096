// The pages of a scan over many stored records (`ScanPages`), asked for
// mostly in ascending order: a page the pager's cache holds is viewed there;
// any other is read past the cache together with the pages after it, a run
// of them at a time. A run grows while the scan goes on into the page just
// after the last run and starts again at one page when the scan skips
// ahead, so a scan that reads a label's records page after page pays one
// read per run instead of a read, a copy and a cache entry per page, and a
// scan of scattered records reads little it does not use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pager/pager.hpp"
#include "support/error.hpp"

namespace kelvra::store {

class ScanPages {
public:
    // The most pages one read takes.
    static constexpr std::size_t kMaxRun = 32;

    explicit ScanPages(pager::Pager& pager) : pager_(pager) {}
    ScanPages(const ScanPages&) = delete;
    ScanPages& operator=(const ScanPages&) = delete;

    // Page `id`, valid until the next call on this object or on the pager.
    // Errors are the pager's view_page errors for that page.
    support::IoResult<pager::PageView> view(pager::PageId id);

private:
    pager::Pager& pager_;
    std::vector<std::uint8_t> run_;
    // The pages held in run_: first_ .. first_ + count_ - 1.
    pager::PageId first_ = 0;
    std::size_t count_ = 0;
    // The length of the next run read after the held one.
    std::size_t next_ = 1;
};

}  // namespace kelvra::store
