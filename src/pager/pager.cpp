/*
 * Maps page ids to offsets of one file and keeps page 0's header in memory as the record of page
 * count and free list. Reads look in the bulk-fill window, then the page cache, then the file;
 * ordinary writes go to the file before the cache, and changes to allocation or the free list
 * rewrite the header after. In bulk-fill mode pages gather in a window buffer owned by a
 * BulkWriter and are submitted as pieces, with recently submitted windows recorded in in_flight_.
 * Before touching a page such a window may still be writing, settle waits for the writer.
 */
#include "pager/pager.hpp"

#include <algorithm>
#include <limits>

#include "support/format.hpp"

namespace kelvra::pager {

namespace {

// E.g. page 3 starts at byte 3 * 4096 = 12288; the 64-bit product keeps large ids from
// overflowing.
std::uint64_t page_offset(PageId id) { return static_cast<std::uint64_t>(id) * kPageSize; }

}  // namespace

support::IoResult<Pager> Pager::open_with_cache(std::string path, std::size_t capacity) {
    auto file = File::open_read_write(path);
    if (!file) return std::unexpected(std::move(file.error()));
    Page page0;
    // Page 0 is read before anything else, since its header gives the format version and the page
    // count.
    if (auto read = file->read_exact_at(page0, 0); !read) return std::unexpected(std::move(read.error()));
    auto header = FileHeader::from_page(page0);
    if (!header) return std::unexpected(std::move(header.error()));
    // Only versions kOldestReadableVersion through kFormatVersion, 1 to 2, are accepted; anything
    // else fails before a Pager exists.
    if (header->version > kFormatVersion) {
        return support::io_fail(support::IoError::invalid_data(support::format(
            "{}: database format version {} is newer than this build supports (max {}). Upgrade kelvra, or "
            "re-save the database with a build that can read it.",
            path, header->version, kFormatVersion)));
    }
    if (header->version < kOldestReadableVersion) {
        return support::io_fail(support::IoError::invalid_data(
            support::format("{}: database format version {} is older than this build supports (min {}).", path,
                            header->version, kOldestReadableVersion)));
    }
    // Page 0 always exists; a count of 0 would let allocation hand out the header page.
    if (header->page_count == 0) {
        return support::io_fail(support::IoError::invalid_data(
            support::format("{}: header page count is 0", path)));
    }
    return Pager(std::move(path), std::move(*file), std::move(*header), capacity);
}

support::IoResult<Pager> Pager::create_with_cache(std::string path, std::size_t capacity) {
    auto file = File::create_new(path);
    if (!file) return std::unexpected(std::move(file.error()));
    // A default FileHeader counts only page 0 and has an empty free list; writing it makes the new
    // file one page long.
    Pager pager(std::move(path), std::move(*file), FileHeader{}, capacity);
    if (auto written = pager.write_header(); !written) return std::unexpected(std::move(written.error()));
    return pager;
}

support::IoResult<PageView> Pager::view_page(PageId id) {
    // The header's count, not the file's length, bounds the ids that can be read.
    if (id >= header_.page_count) {
        return support::io_fail(support::IoError::invalid_input(
            support::format("page {} out of range (total: {})", id, header_.page_count)));
    }
    // The window is looked at first because it can hold a newer copy than the cache or the file.
    if (window_.used > 0) {
        if (const auto slot = window_.slot(id)) return PageView(window_.bytes + *slot * kPageSize, kPageSize);
    }
    if (const Page* cached = cache_.get(id)) return PageView(*cached);
    // A window in flight may still be writing this page, so that write must finish before the file
    // is read.
    if (auto settled = settle(id, 1); !settled) return std::unexpected(std::move(settled.error()));
    Page page;
    if (auto read = file_.read_exact_at(page, page_offset(id)); !read) return std::unexpected(std::move(read.error()));
    // The returned view points into the cache slot and is valid until the next put or erase.
    return PageView(cache_.put(id, page));
}

support::IoResult<void> Pager::read_run(PageId first, std::size_t count, std::span<std::uint8_t> out) {
    KELVRA_CHECK(out.size() == count * kPageSize, "page run buffer of the wrong size");
    if (count == 0) return {};
    // Written as a subtraction so first + count cannot overflow; e.g. with 10 pages, first 8 and
    // count 3 fail because 3 > 10 - 8.
    if (first >= header_.page_count || count > header_.page_count - first) {
        return support::io_fail(support::IoError::invalid_input(support::format(
            "page {} out of range (total: {})", std::max<std::uint64_t>(first, header_.page_count), header_.page_count)));
    }
    // While the window holds pages, each page is taken through view_page so the window's newer
    // copies are seen.
    if (window_.used > 0) {
        // A bulk fill holds pages the file does not have yet.
        for (std::size_t k = 0; k < count; ++k) {
            auto view = view_page(static_cast<PageId>(first + k));
            if (!view) return std::unexpected(std::move(view.error()));
            std::copy(view->begin(), view->end(), out.begin() + static_cast<std::ptrdiff_t>(k * kPageSize));
        }
        return {};
    }
    // Without a window, the whole run is read in one call once overlapping in-flight writes
    // finish.
    if (auto settled = settle(first, count); !settled) return settled;
    return file_.read_exact_at(out, page_offset(first));
}

support::IoResult<Page> Pager::read_page(PageId id) {
    auto view = view_page(id);
    if (!view) return std::unexpected(std::move(view.error()));
    Page copy;
    std::copy(view->begin(), view->end(), copy.begin());
    return copy;
}

support::IoResult<void> Pager::write_page(PageId id, const Page& page) {
    if (bulk_fill_) return write_bulk(id, page);
    if (auto settled = settle(id, 1); !settled) return settled;
    // The file is written before the cache, so a failed write leaves no cached copy the file
    // lacks.
    if (auto written = file_.write_all_at(page, page_offset(id)); !written) return written;
    cache_.put(id, page);
    return {};
}

support::IoResult<PageId> Pager::allocate_page() {
    // A non-zero head is reused before the file grows; its link becomes the new head.
    if (const PageId head = header_.free_list_head; head != 0) {
        if (head >= header_.page_count) {
            return support::io_fail(support::IoError::invalid_data(support::format(
                "free list head {} out of range (total: {})", head, header_.page_count)));
        }
        auto page = view_page(head);
        if (!page) return std::unexpected(std::move(page.error()));
        const PageId next = free_list_link(*page);
        // A link to the head itself or past the page count is refused rather than followed.
        if (next == head || next >= header_.page_count) {
            return support::io_fail(support::IoError::invalid_data(support::format(
                "free list page {} links to page {} (total: {})", head, next, header_.page_count)));
        }
        header_.free_list_head = next;
        // In bulk fill the header change stays in memory only.
        if (bulk_fill_) return head;
        if (auto written = write_header(); !written) {
            // On a failed header write the in-memory head is put back to match the header in the
            // file.
            header_.free_list_head = head;
            return std::unexpected(std::move(written.error()));
        }
        return head;
    }
    if (header_.page_count == std::numeric_limits<std::uint32_t>::max()) {
        return support::io_fail(support::IoError::other("database file has no page ids left"));
    }
    // The old count is the new id; e.g. 5 pages give id 5 and a count of 6.
    const PageId id = header_.page_count++;
    if (bulk_fill_) return id;
    // A failed write leaves the count as the file's header has it.
    if (auto written = write_page(id, fresh_page(PageType::Free)); !written) {
        --header_.page_count;
        return std::unexpected(std::move(written.error()));
    }
    if (auto written = write_header(); !written) {
        --header_.page_count;
        // The page is dropped from the cache as well, since it is no longer counted.
        cache_.erase(id);
        return std::unexpected(std::move(written.error()));
    }
    return id;
}

support::IoResult<void> Pager::free_page(PageId id) {
    if (id == 0) return support::io_fail(support::IoError::invalid_input("cannot free page 0 (file header)"));
    // A page beyond the count would extend the file with a page the header does not know.
    if (id >= header_.page_count) {
        return support::io_fail(support::IoError::invalid_input(
            support::format("page {} out of range (total: {})", id, header_.page_count)));
    }
    if (bulk_fill_) {
        // The freed page, linked to the current head, goes into the window and becomes the new
        // head.
        if (auto written = write_bulk(id, free_list_page(header_.free_list_head)); !written) return written;
        header_.free_list_head = id;
        return {};
    }
    if (auto settled = settle(id, 1); !settled) return settled;
    // The page is overwritten with a free-list page linking to the current head before the header
    // points at it.
    if (auto written = file_.write_all_at(free_list_page(header_.free_list_head), page_offset(id)); !written) {
        return written;
    }
    // Drops the cached copy so the page's old content is not served.
    cache_.erase(id);
    const PageId before = header_.free_list_head;
    header_.free_list_head = id;
    if (auto written = write_header(); !written) {
        header_.free_list_head = before;
        return written;
    }
    return {};
}

support::IoResult<void> Pager::write_header() {
    // The header goes last, after every page it makes reachable.
    if (auto flushed = flush_window(); !flushed) return flushed;
    if (auto settled = settle(); !settled) return settled;
    return file_.write_all_at(header_.to_page(), 0);
}

support::IoResult<void> Pager::set_bulk_fill(bool on, std::size_t window_pages, bool past_cache) {
    if (on) {
        window_pages = std::max<std::size_t>(window_pages, 1);
        // A writer is reopened only when there is none or its window size or cache mode differs;
        // otherwise the present one is kept.
        if (!writer_ || window_.capacity() != window_pages || past_cache_ != past_cache) {
            if (auto ended = end_writer(); !ended) return ended;
            // Through the page cache a window is written when it is handed
            // over (see BulkWriter): more buffers would only add to an
            // import's peak memory.
            const std::size_t buffers = past_cache ? kBulkWindowsInFlight : 1;
            // The buffer holds the window's pages plus kLatePages slots after them for pages below
            // the window.
            auto writer = BulkWriter::open(path_, (window_pages + kLatePages) * kPageSize, buffers, past_cache);
            if (!writer) return std::unexpected(std::move(writer.error()));
            writer_ = std::move(*writer);
            past_cache_ = past_cache;
            window_.written.assign(window_pages, false);
            // The window writes straight into the writer's buffer.
            window_.bytes = writer_->buffer().data();
        }
        bulk_fill_ = true;
        return {};
    }
    bulk_fill_ = false;
    return end_writer();
}

support::IoResult<void> Pager::end_writer() {
    auto result = flush_window();
    // The first failure is the one returned; later steps still run, so the writer is always
    // released.
    if (auto settled = settle(); result && !settled) result = std::move(settled);
    // The file ends with the last page the header counts.
    if (writer_) {
        // E.g. a count of 20 pages ends the file at byte 81920.
        if (auto ended = writer_->end(page_offset(header_.page_count)); result && !ended) result = std::move(ended);
    }
    writer_.reset();
    window_ = WriteWindow{};
    return result;
}

support::IoResult<void> Pager::write_bulk(PageId id, std::span<const std::uint8_t, kPageSize> page) {
    // Nothing reads a page from the cache while the window or the file holds a newer copy.
    cache_.erase(id);
    // A page below the base goes to one of kLatePages extra slots after the window; a page already
    // there overwrites its own slot.
    if (window_.used > 0 && id < window_.base) {
        std::size_t k = std::find(window_.late.begin(), window_.late.end(), id) - window_.late.begin();
        if (k < window_.late.size() || window_.late.size() < kLatePages) {
            if (k == window_.late.size()) window_.late.push_back(id);
            std::copy(page.begin(), page.end(), window_.bytes + (window_.capacity() + k) * kPageSize);
            return {};
        }
    }
    // A page beyond the window's end, or below it once the late slots are full, sends the current
    // window off and starts a new one.
    if (window_.used > 0 && (id < window_.base || id - window_.base >= window_.capacity())) {
        if (auto flushed = flush_window(); !flushed) return flushed;
    }
    // An empty window takes its base from the first page written to it.
    if (window_.used == 0) window_.base = id;
    const std::size_t slot = id - window_.base;
    std::copy(page.begin(), page.end(), window_.bytes + slot * kPageSize);
    window_.written[slot] = true;
    // used is one past the highest slot written; e.g. slots 0 and 4 written give used 5, with
    // slots 1 to 3 unmarked.
    window_.used = std::max(window_.used, slot + 1);
    return {};
}

support::IoResult<void> Pager::settle() {
    if (!writer_) return {};
    // Waits for every submitted window; afterwards in_flight_ is empty, so no page counts as in
    // flight.
    auto waited = writer_->wait();
    // Retired windows' bit lists are kept for the next ones.
    for (InFlight& done : in_flight_) spare_bits_.push_back(std::move(done.written));
    in_flight_.clear();
    return waited;
}

support::IoResult<void> Pager::settle(PageId first, std::size_t count) {
    // Only a page a window in flight holds is waited for.
    const std::uint64_t last = std::uint64_t{first} + count;
    for (const InFlight& window : in_flight_) {
        const std::uint64_t begin = std::max<std::uint64_t>(first, window.base);
        const std::uint64_t end = std::min<std::uint64_t>(last, std::uint64_t{window.base} + window.written.size());
        for (std::uint64_t id = begin; id < end; ++id) {
            // One overlapping written page is enough to wait for all windows in flight.
            if (window.written[id - window.base]) return settle();
        }
        for (const PageId id : window.late) {
            if (id >= first && id < last) return settle();
        }
    }
    return {};
}

support::IoResult<void> Pager::flush_window() {
    if (window_.used == 0) return {};
    // Each run of written pages is one write; a page not written (yet) is left alone.
    std::vector<BulkWriter::Piece> pieces;
    // Collects maximal runs of written slots; e.g. used 5 with slots 0, 1, 3 and 4 written gives
    // pieces for slots 0-1 and 3-4, and slot 2 is skipped.
    for (std::size_t begin = 0; begin < window_.used;) {
        std::size_t end = begin;
        while (end < window_.used && window_.written[end]) ++end;
        if (end > begin)
            pieces.push_back({begin * kPageSize, (end - begin) * kPageSize, page_offset(window_.base) + begin * kPageSize});
        begin = end + 1;
    }
    // The pages below the window after it: the window holds none of them.
    for (std::size_t k = 0; k < window_.late.size(); ++k)
        pieces.push_back({(window_.capacity() + k) * kPageSize, kPageSize, page_offset(window_.late[k])});
    // The window is emptied either way: after a failed write the file is the caller's to remove.
    if (in_flight_.size() >= kBulkWindowsInFlight) {
        spare_bits_.push_back(std::move(in_flight_.front().written));
        in_flight_.pop_front();
    }
    const std::size_t capacity = window_.capacity();
    // The window's base, bit list and late ids are recorded so settle(first, count) can tell which
    // pages this submission covers.
    in_flight_.push_back({window_.base, std::move(window_.written), std::move(window_.late)});
    if (!spare_bits_.empty()) {
        window_.written = std::move(spare_bits_.back());
        spare_bits_.pop_back();
    }
    // assign resizes and clears the reused list to the window's capacity.
    window_.written.assign(capacity, false);
    window_.late.clear();
    window_.used = 0;
    auto submitted = writer_->submit(pieces);
    // The buffer pointer is read again after submit, so the next window fills the buffer the
    // writer now offers.
    window_.bytes = writer_->buffer().data();
    return submitted;
}

}  // namespace kelvra::pager
