#include "pager/pager.hpp"

#include <algorithm>
#include <limits>

#include "support/format.hpp"

namespace kelvra::pager {

namespace {

std::uint64_t page_offset(PageId id) { return static_cast<std::uint64_t>(id) * kPageSize; }

}  // namespace

support::IoResult<Pager> Pager::open_with_cache(std::string path, std::size_t capacity) {
    auto file = File::open_read_write(path);
    if (!file) return std::unexpected(std::move(file.error()));
    Page page0;
    if (auto read = file->read_exact_at(page0, 0); !read) return std::unexpected(std::move(read.error()));
    auto header = FileHeader::from_page(page0);
    if (!header) return std::unexpected(std::move(header.error()));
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
    Pager pager(std::move(path), std::move(*file), FileHeader{}, capacity);
    if (auto written = pager.write_header(); !written) return std::unexpected(std::move(written.error()));
    return pager;
}

support::IoResult<PageView> Pager::view_page(PageId id) {
    if (id >= header_.page_count) {
        return support::io_fail(support::IoError::invalid_input(
            support::format("page {} out of range (total: {})", id, header_.page_count)));
    }
    if (window_.holds(id)) return PageView(window_.bytes.data() + std::size_t{id - window_.base} * kPageSize, kPageSize);
    if (const Page* cached = cache_.get(id)) return PageView(*cached);
    Page page;
    if (auto read = file_.read_exact_at(page, page_offset(id)); !read) return std::unexpected(std::move(read.error()));
    return PageView(cache_.put(id, page));
}

support::IoResult<void> Pager::read_run(PageId first, std::size_t count, std::span<std::uint8_t> out) {
    KELVRA_CHECK(out.size() == count * kPageSize, "page run buffer of the wrong size");
    if (count == 0) return {};
    if (first >= header_.page_count || count > header_.page_count - first) {
        return support::io_fail(support::IoError::invalid_input(support::format(
            "page {} out of range (total: {})", std::max<std::uint64_t>(first, header_.page_count), header_.page_count)));
    }
    if (window_.used > 0) {
        // A bulk fill holds pages the file does not have yet.
        for (std::size_t k = 0; k < count; ++k) {
            auto view = view_page(static_cast<PageId>(first + k));
            if (!view) return std::unexpected(std::move(view.error()));
            std::copy(view->begin(), view->end(), out.begin() + static_cast<std::ptrdiff_t>(k * kPageSize));
        }
        return {};
    }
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
    if (auto written = file_.write_all_at(page, page_offset(id)); !written) return written;
    cache_.put(id, page);
    return {};
}

support::IoResult<PageId> Pager::allocate_page() {
    if (const PageId head = header_.free_list_head; head != 0) {
        if (head >= header_.page_count) {
            return support::io_fail(support::IoError::invalid_data(support::format(
                "free list head {} out of range (total: {})", head, header_.page_count)));
        }
        auto page = view_page(head);
        if (!page) return std::unexpected(std::move(page.error()));
        const PageId next = free_list_link(*page);
        if (next == head || next >= header_.page_count) {
            return support::io_fail(support::IoError::invalid_data(support::format(
                "free list page {} links to page {} (total: {})", head, next, header_.page_count)));
        }
        header_.free_list_head = next;
        if (bulk_fill_) return head;
        if (auto written = write_header(); !written) {
            header_.free_list_head = head;
            return std::unexpected(std::move(written.error()));
        }
        return head;
    }
    if (header_.page_count == std::numeric_limits<std::uint32_t>::max()) {
        return support::io_fail(support::IoError::other("database file has no page ids left"));
    }
    const PageId id = header_.page_count++;
    if (bulk_fill_) return id;
    // A failed write leaves the count as the file's header has it.
    if (auto written = write_page(id, fresh_page(PageType::Free)); !written) {
        --header_.page_count;
        return std::unexpected(std::move(written.error()));
    }
    if (auto written = write_header(); !written) {
        --header_.page_count;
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
        if (auto written = write_bulk(id, free_list_page(header_.free_list_head)); !written) return written;
        header_.free_list_head = id;
        return {};
    }
    if (auto written = file_.write_all_at(free_list_page(header_.free_list_head), page_offset(id)); !written) {
        return written;
    }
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
    return file_.write_all_at(header_.to_page(), 0);
}

support::IoResult<void> Pager::set_bulk_fill(bool on, std::size_t window_pages) {
    if (on) {
        bulk_fill_ = true;
        if (window_.capacity() != window_pages) {
            if (auto flushed = flush_window(); !flushed) return flushed;
            window_.written.assign(std::max<std::size_t>(window_pages, 1), false);
            window_.bytes.assign(window_.capacity() * kPageSize, 0);
        }
        return {};
    }
    bulk_fill_ = false;
    auto flushed = flush_window();
    window_ = WriteWindow{};
    return flushed;
}

support::IoResult<void> Pager::write_bulk(PageId id, std::span<const std::uint8_t, kPageSize> page) {
    // Nothing reads a page from the cache while the window or the file holds a newer copy.
    cache_.erase(id);
    if (window_.used > 0 && id < window_.base) return file_.write_all_at(page, page_offset(id));
    if (window_.used > 0 && id - window_.base >= window_.capacity()) {
        if (auto flushed = flush_window(); !flushed) return flushed;
    }
    if (window_.used == 0) window_.base = id;
    const std::size_t slot = id - window_.base;
    std::copy(page.begin(), page.end(), window_.bytes.begin() + static_cast<std::ptrdiff_t>(slot * kPageSize));
    window_.written[slot] = true;
    window_.used = std::max(window_.used, slot + 1);
    return {};
}

support::IoResult<void> Pager::flush_window() {
    // Each run of written pages goes in one call; a page not written (yet) is left alone.
    support::IoResult<void> result;
    for (std::size_t begin = 0; begin < window_.used && result;) {
        std::size_t end = begin;
        while (end < window_.used && window_.written[end]) ++end;
        if (end > begin) {
            const std::span<const std::uint8_t> run(window_.bytes.data() + begin * kPageSize, (end - begin) * kPageSize);
            const std::uint64_t offset = page_offset(window_.base) + begin * kPageSize;
            result = file_.write_all_at(run, offset);
            // A new file is written front to back and synced at the end:
            // the device can take each window while the next is filled.
            if (result) file_.start_writeback(offset, run.size());
        }
        begin = end + 1;
    }
    // The window is emptied either way: after a failed write the file is the caller's to remove.
    std::fill_n(window_.written.begin(), window_.used, false);
    window_.used = 0;
    return result;
}

}  // namespace kelvra::pager
