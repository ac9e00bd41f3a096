// Pager: the owner of an open database file. It holds the file header of page 0
// (the authoritative copy), reads and writes whole pages by id, hands out pages
// (freed ones first) and keeps a bounded cache of page copies.
//
// Every write goes straight to the file, except while a new file is bulk
// filled (below); the cache only saves rereads. Page 0 never passes through
// the cache.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pager/bulk_writer.hpp"
#include "pager/file.hpp"
#include "pager/header.hpp"
#include "pager/page.hpp"
#include "pager/page_cache.hpp"
#include "support/error.hpp"

namespace kelvra::pager {

// The cache size with which the system opens and creates database files.
inline constexpr std::size_t kDefaultCachePages = 2000;
// The pages a bulk fill gathers before writing them to the file in one call.
inline constexpr std::size_t kBulkWindowPages = 1024;
// How many gathered windows a bulk fill past the page cache may have waiting
// for the file (one otherwise: see set_bulk_fill).
inline constexpr std::size_t kBulkWindowsInFlight = 8;

class Pager {
public:
    // Opens an existing database file and checks its header: a file shorter
    // than one page fails with UnexpectedEof, a wrong magic with the bad-magic
    // message, a version above 2 or of 0 with the newer/older version messages
    // (which name `path` as given).
    static support::IoResult<Pager> open_with_cache(std::string path, std::size_t capacity);
    // Creates a new file exclusively and writes a header of one page: version 2,
    // page size 4096, page count 1, every other field 0.
    static support::IoResult<Pager> create_with_cache(std::string path, std::size_t capacity);

    // A copy of page `id`; InvalidInput "page {} out of range (total: {})" when
    // id is not below the page count.
    support::IoResult<Page> read_page(PageId id);
    // Page `id` without a copy: the view points into the cache and stays valid
    // until the next call on this pager.
    support::IoResult<PageView> view_page(PageId id);
    // Pages first .. first + count - 1 into `out` (count pages long) in one
    // read, past the cache, which they neither fill nor are served from
    // (every write reaches the file, or the bulk-fill window, which is read
    // as view_page reads it). InvalidInput as view_page's when the run does
    // not lie below the page count.
    support::IoResult<void> read_run(PageId first, std::size_t count, std::span<std::uint8_t> out);
    // Writes page `id` through to the file, then caches it. On error the cache
    // is unchanged.
    support::IoResult<void> write_page(PageId id, const Page& page);
    // Pops the free list when it is not empty (the page keeps its old bytes);
    // else grows the file by one fresh page of type Free. Rewrites page 0. On
    // failure the in-memory header keeps the count and free list it had.
    support::IoResult<PageId> allocate_page();
    // Pushes a page on the free list and rewrites page 0. Page 0 cannot be
    // freed. On failure the in-memory free list is as before.
    support::IoResult<void> free_page(PageId id);
    // Writes page 0 from the in-memory header.
    support::IoResult<void> write_header();

    // Bulk filling of a new file by a writer that removes the file when it
    // fails: while on, allocate_page and free_page change only the in-memory
    // header (the caller writes it at the end), and a page that grows the file
    // is not written as a fresh page first, so the caller writes every page it
    // allocates before reading it.
    //
    // Page writes are then gathered in a window of `window_pages` consecutive
    // pages held in memory and written to the file in one call when a write
    // falls beyond the window, when bulk filling ends and before the header is
    // written; a write below the window is gathered beside it (a few such
    // pages, which are written with the window). Reads see the gathered
    // pages. Turning bulk filling off writes the window out and answers the
    // first error; a pager dropped while bulk filling loses what its window
    // holds.
    //
    // With `past_cache`, the windows go past the page cache where the file
    // system allows it (a file that is not read soon after is written
    // fastest so), and each is handed to the device to be written while the
    // next ones are gathered (see BulkWriter): every other read or write of the
    // file waits for it first, so each sees the file as if the window had
    // been written at once, and a failed window write is answered by a later
    // call (the next window's, a read or write that waits for it, or the end
    // of bulk filling). Without, each window is written when it is full.
    support::IoResult<void> set_bulk_fill(bool on, std::size_t window_pages = kBulkWindowPages,
                                          bool past_cache = false);

    // The header; a change reaches the file with the next write_header,
    // allocate_page or free_page.
    FileHeader& header() { return header_; }
    const FileHeader& header() const { return header_; }
    std::uint32_t page_count() const { return header_.page_count; }
    // The whole pages the file holds now (the header's count may claim more).
    std::uint64_t file_pages() const { return file_.size() / kPageSize; }
    const std::string& path() const { return path_; }
    const PageCache& cache() const { return cache_; }

private:
    Pager(std::string path, File file, FileHeader header, std::size_t capacity)
        : path_(std::move(path)), file_(std::move(file)), header_(std::move(header)), cache_(capacity) {}

    // Consecutive pages from `base` gathered by a bulk fill: slot k holds page
    // base + k when written[k]; slots from `used` on are unused.
    // Pages below the window gathered beside it, at most this many.
    static constexpr std::size_t kLatePages = 32;

    // The writer's buffer being gathered: the window's slots, then the slots
    // of the pages below it (late page k in slot capacity() + k).
    struct WriteWindow {
        std::uint8_t* bytes = nullptr;
        std::vector<bool> written;
        PageId base = 0;
        std::size_t used = 0;
        std::vector<PageId> late;
        std::size_t capacity() const { return written.size(); }
        // The slot of page `id`, when gathered.
        std::optional<std::size_t> slot(PageId id) const {
            if (id >= base && id - base < used && written[id - base]) return id - base;
            for (std::size_t k = 0; k < late.size(); ++k)
                if (late[k] == id) return capacity() + k;
            return std::nullopt;
        }
    };

    // A bulk-fill write, into the window or beside it.
    support::IoResult<void> write_bulk(PageId id, std::span<const std::uint8_t, kPageSize> page);
    // Hands the window's pages to the writer and empties it.
    support::IoResult<void> flush_window();
    // Writes the window out, waits for every write and lets the writer go,
    // the file ending with the last page the header counts; the first error.
    support::IoResult<void> end_writer();
    // Waits until the writer has no window in flight, before any other
    // access to the file that may meet its pages: to pages first .. first +
    // count - 1, or with no range, to any. Answers the writer's error.
    support::IoResult<void> settle();
    support::IoResult<void> settle(PageId first, std::size_t count);

    std::string path_;
    File file_;
    FileHeader header_;
    PageCache cache_;
    bool bulk_fill_ = false;
    WriteWindow window_;
    // Present while bulk filling, and whether it was asked to write past the page cache.
    std::unique_ptr<BulkWriter> writer_;
    bool past_cache_ = false;
    // The pages of a window handed to the writer: page base + k when
    // written[k], and those below it.
    struct InFlight {
        PageId base = 0;
        std::vector<bool> written;
        std::vector<PageId> late;
    };
    // The windows handed over that may still be in flight, oldest first
    // (the writer holds no more than it has buffers).
    std::deque<InFlight> in_flight_;
    std::vector<std::vector<bool>> spare_bits_;
};

}  // namespace kelvra::pager
