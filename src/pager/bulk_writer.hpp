// BulkWriter: the writes of a file that is filled front to back in large
// buffers, handed to the device while the next buffer is filled.
//
// When asked, the file is written past the page cache where the file system
// allows it: the bytes go from the buffer to the device, without the copy
// into the page cache that a plain write makes, which for a file of many
// megabytes is most of a write's cost (but the file is then read back from
// the device). Such writes are submitted to the kernel's asynchronous I/O
// and complete while the caller goes on, on its own thread: no thread is
// started. Otherwise, where the file system refuses such writes, or where
// the kernel offers no asynchronous I/O, each buffer is written through the
// page cache when it is handed over, its range handed to the device right
// after it (see File::start_writeback).
//
// A few buffers take turns: while those handed over are written, in order of
// submission, the caller fills the next, so that a burst of pages does not
// wait for the device while the buffers last. Whoever reads or writes the
// file by other means waits for them first (wait()), so that no other access
// overtakes them.
#pragma once

#include <linux/aio_abi.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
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
    // system allows it. With one buffer, or through the page cache, submit
    // writes each buffer at once.
    static support::IoResult<std::unique_ptr<BulkWriter>> open(const std::string& path, std::size_t buffer_bytes,
                                                               std::size_t buffers, bool past_cache);

    BulkWriter(const BulkWriter&) = delete;
    BulkWriter& operator=(const BulkWriter&) = delete;
    // Waits for the writes in flight; their errors are lost (the caller that
    // drops a writer without wait() is giving up on the file).
    ~BulkWriter();

    // The buffer to fill: page-aligned, buffer_bytes long. A different one
    // after each submit.
    std::span<std::uint8_t> buffer() { return {buffers_[current_].get(), buffer_bytes_}; }

    // Writes the pieces of the buffer (each a whole number of pages), after
    // those handed over before, and turns to a free buffer, waiting for one
    // when all are in flight. Answers the first error of any write so far;
    // after an error, nothing more is written.
    support::IoResult<void> submit(std::span<const Piece> pieces);

    // Waits until no write is in flight; answers as submit does.
    support::IoResult<void> wait();
    // Waits as wait() does, then cuts the file to `size` bytes where room
    // made ahead of the writes took it further.
    support::IoResult<void> end(std::uint64_t size);

    // Whether the writes go past the page cache.
    bool direct() const { return file_.direct(); }

private:
    struct FreeAligned {
        void operator()(std::uint8_t* p) const;
    };
    using Buffer = std::unique_ptr<std::uint8_t[], FreeAligned>;

    BulkWriter(File file, std::size_t buffer_bytes, std::size_t buffers);

    // Fails (internal error) unless `piece` is whole pages of the buffer.
    void check(const Piece& piece) const;
    // Writes the pieces of buffer `b` to the file at once; an error goes to
    // `error_`, after which nothing more is written.
    void write_now(std::size_t b, std::span<const Piece> pieces);
    // Hands the pieces of buffer `b` to the kernel, after the writes in
    // flight that meet them; those it refuses are written at once.
    void write_async(std::size_t b, std::span<const Piece> pieces);
    // Writes `piece` of the buffer at `base` from byte `done` on, at once.
    void finish(const Piece& piece, const std::uint8_t* base, std::size_t done);
    // Makes room in the file ahead of writes up to `end`: a write past the
    // page cache that extends a file is done at its submission, one that
    // lands in room made before goes on while the caller does.
    void make_room(std::uint64_t end);
    // Takes the completions of at least `at_least` writes in flight.
    void reap(std::size_t at_least);
    // Takes one completed write: its buffer has one write less in flight,
    // and a failed or short write is finished or noted in `error_`.
    void complete(const io_event& event);
    // A buffer's room, made at its first use.
    Buffer make_buffer() const;

    File file_;
    std::size_t buffer_bytes_;
    std::size_t max_buffers_;
    std::vector<Buffer> buffers_;
    std::size_t current_ = 0;
    std::optional<support::IoError> error_;

    // The kernel's asynchronous I/O, when writing past the page cache with
    // more than one buffer: 0 otherwise.
    aio_context_t context_ = 0;
    // Per buffer: its writes' control blocks and pieces (kept until they
    // complete), and how many are in flight.
    std::vector<std::vector<iocb>> blocks_;
    std::vector<std::vector<Piece>> pieces_;
    std::vector<std::size_t> in_flight_;
    std::size_t total_in_flight_ = 0;
    // The file's room made ahead (its size since), and whether any was.
    std::uint64_t room_ = 0;
    bool room_made_ = false;
    bool room_refused_ = false;
    std::vector<iocb*> submit_list_;
    std::vector<io_event> events_;
};

}  // namespace kelvra::pager
