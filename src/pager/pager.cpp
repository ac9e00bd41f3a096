#include "pager/pager.hpp"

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
    if (const Page* cached = cache_.get(id)) return PageView(*cached);
    Page page;
    if (auto read = file_.read_exact_at(page, page_offset(id)); !read) return std::unexpected(std::move(read.error()));
    return PageView(cache_.put(id, page));
}

support::IoResult<Page> Pager::read_page(PageId id) {
    auto view = view_page(id);
    if (!view) return std::unexpected(std::move(view.error()));
    Page copy;
    std::copy(view->begin(), view->end(), copy.begin());
    return copy;
}

support::IoResult<void> Pager::write_page(PageId id, const Page& page) {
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
        if (auto written = write_header(); !written) return std::unexpected(std::move(written.error()));
        return head;
    }
    if (header_.page_count == std::numeric_limits<std::uint32_t>::max()) {
        return support::io_fail(support::IoError::other("database file has no page ids left"));
    }
    const PageId id = header_.page_count++;
    if (bulk_fill_) return id;
    if (auto written = write_page(id, fresh_page(PageType::Free)); !written) {
        return std::unexpected(std::move(written.error()));
    }
    if (auto written = write_header(); !written) return std::unexpected(std::move(written.error()));
    return id;
}

support::IoResult<void> Pager::free_page(PageId id) {
    if (id == 0) return support::io_fail(support::IoError::invalid_input("cannot free page 0 (file header)"));
    // A page beyond the count would extend the file with a page the header does not know.
    if (id >= header_.page_count) {
        return support::io_fail(support::IoError::invalid_input(
            support::format("page {} out of range (total: {})", id, header_.page_count)));
    }
    if (auto written = file_.write_all_at(free_list_page(header_.free_list_head), page_offset(id)); !written) {
        return written;
    }
    cache_.erase(id);
    header_.free_list_head = id;
    if (bulk_fill_) return {};
    return write_header();
}

support::IoResult<void> Pager::write_header() { return file_.write_all_at(header_.to_page(), 0); }

}  // namespace kelvra::pager
