// BulkWriter: the writes of a file that is filled front to back in large
// buffers, done by a thread of its own while the next buffer is filled.
//
// When asked, the file is written past the page cache where the file system
// allows it: the bytes go from the buffer to the device, without the copy
// into the page cache that a plain write makes, which for a file of many
// megabytes is most of a write's cost (but the file is then read back from
// the device). Otherwise, or where the file system refuses such writes, they
// go through the page cache as any other write, each buffer's range handed
// to the device right after it (see File::start_writeback).
//
// A few buffers take turns: while those handed over are written, in order,
// the caller fills the next, so that a burst of pages does not wait for the
// device while the buffers last. Whoever reads or writes the file by other
// means waits for them first (wait()), so that no other access overtakes
// them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "pager/file.hpp"
#include "support/error.hpp"

namespace kelvra::pager {

class BulkWriter {
public:
    // Bytes [offset, offset + length) of the buffer, written at `at` in the file.
    struct Piece {
        std::size_t offset = 0;
        std::size_t length = 0;
        std::uint64_t at = 0;
    };

    // Opens the file at `path` (which must exist) for writes of buffers of
    // `buffer_bytes`, a whole number of pages, at most `buffers` of them
    // made as needed; past the page cache when `past_cache` and the file
    // system allows it. With one buffer, submit writes it at once, without
    // a thread.
    static support::IoResult<std::unique_ptr<BulkWriter>> open(const std::string& path, std::size_t buffer_bytes,
                                                               std::size_t buffers, bool past_cache);

    BulkWriter(const BulkWriter&) = delete;
    BulkWriter& operator=(const BulkWriter&) = delete;
    // Waits for the buffers in flight; their errors are lost (the caller that
    // drops a writer without wait() is giving up on the file).
    ~BulkWriter();

    // The buffer to fill: page-aligned, buffer_bytes long. A different one
    // after each submit.
    std::span<std::uint8_t> buffer() { return {buffers_[current_].get(), buffer_bytes_}; }

    // Writes the pieces of the buffer (each a whole number of pages) in the
    // background, after those handed over before, and turns to a free buffer,
    // waiting for one when all are in flight. Answers the first error of any
    // write so far; after an error, nothing more is written.
    support::IoResult<void> submit(std::span<const Piece> pieces);

    // Waits until no buffer is in flight; answers as submit does.
    support::IoResult<void> wait();

    // Whether the writes go past the page cache.
    bool direct() const { return file_.direct(); }

private:
    struct FreeAligned {
        void operator()(std::uint8_t* p) const;
    };
    using Buffer = std::unique_ptr<std::uint8_t[], FreeAligned>;

    struct Job {
        std::size_t buffer = 0;
        const std::uint8_t* bytes = nullptr;
        std::vector<Piece> pieces;
    };

    BulkWriter(File file, std::size_t buffer_bytes, std::size_t buffers);

    // Writes the pieces of a buffer to the file; the first error.
    support::IoResult<void> write(const Job& job);
    // A buffer's room, made at its first use.
    Buffer make_buffer() const;
    void run();

    File file_;
    std::size_t buffer_bytes_;
    std::size_t max_buffers_;
    std::vector<Buffer> buffers_;
    std::size_t current_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    // The buffers handed over, oldest first; the front one is being written
    // while `busy_`. The buffers free to fill.
    std::deque<Job> jobs_;
    bool busy_ = false;
    bool stop_ = false;
    std::vector<std::size_t> free_;
    std::optional<support::IoError> error_;
    // An internal error the writer thread met, raised again to the caller
    // by the next submit or wait.
    std::exception_ptr failure_;
    // Absent with one buffer or where no thread could be started: submit
    // then writes at once.
    std::optional<std::thread> thread_;
};

}  // namespace kelvra::pager
