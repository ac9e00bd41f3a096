#include "pager/bulk_writer.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "pager/page.hpp"

namespace kelvra::pager {

namespace {

constexpr std::align_val_t kBufferAlignment{kPageSize};
// The writes the kernel may hold in flight for one writer; more wait.
constexpr unsigned kMaxEvents = 1024;
// How far ahead of the writes the file's room is made.
constexpr std::uint64_t kRoomAhead = std::uint64_t{64} << 20;

long io_setup(unsigned events, aio_context_t* context) { return ::syscall(SYS_io_setup, events, context); }
long io_destroy(aio_context_t context) { return ::syscall(SYS_io_destroy, context); }
long io_submit(aio_context_t context, long count, iocb** blocks) {
    return ::syscall(SYS_io_submit, context, count, blocks);
}
long io_getevents(aio_context_t context, long at_least, long at_most, io_event* events) {
    return ::syscall(SYS_io_getevents, context, at_least, at_most, events, nullptr);
}

bool overlap(const BulkWriter::Piece& a, const BulkWriter::Piece& b) {
    return a.at < b.at + b.length && b.at < a.at + a.length;
}

}  // namespace

void BulkWriter::FreeAligned::operator()(std::uint8_t* p) const { ::operator delete[](p, kBufferAlignment); }

support::IoResult<std::unique_ptr<BulkWriter>> BulkWriter::open(const std::string& path, std::size_t buffer_bytes,
                                                                 std::size_t buffers, bool past_cache) {
    KELVRA_CHECK(buffer_bytes > 0 && buffer_bytes % kPageSize == 0, "a bulk write buffer of part of a page");
    auto file = File::open_write(path, past_cache);
    if (!file) return std::unexpected(std::move(file.error()));
    return std::unique_ptr<BulkWriter>(new BulkWriter(std::move(*file), buffer_bytes, std::max<std::size_t>(buffers, 1)));
}

BulkWriter::Buffer BulkWriter::make_buffer() const {
    // Not cleared: every byte written is one the caller put there.
    return Buffer(static_cast<std::uint8_t*>(::operator new[](buffer_bytes_, kBufferAlignment)));
}

BulkWriter::BulkWriter(File file, std::size_t buffer_bytes, std::size_t buffers)
    : file_(std::move(file)), buffer_bytes_(buffer_bytes), max_buffers_(buffers) {
    buffers_.push_back(make_buffer());
    // Through the page cache a write is a copy done at once: only writes
    // past it are worth having in flight. Without asynchronous I/O (a
    // kernel without it, or its limit of contexts reached) each buffer is
    // written when it is handed over.
    if (buffers < 2 || !file_.direct() || io_setup(kMaxEvents, &context_) != 0) {
        context_ = 0;
        return;
    }
    blocks_.resize(max_buffers_);
    pieces_.resize(max_buffers_);
    in_flight_.assign(max_buffers_, 0);
}

BulkWriter::~BulkWriter() {
    if (context_ == 0) return;
    try {
        reap(total_in_flight_);
    } catch (...) {
        // Given up on: the context's end below still waits for the writes.
    }
    // Waits for any write still in flight before the buffers go.
    (void)io_destroy(context_);
}

void BulkWriter::finish(const Piece& piece, const std::uint8_t* base, std::size_t done) {
    const std::span<const std::uint8_t> bytes(base + piece.offset + done, piece.length - done);
    const std::uint64_t at = piece.at + done;
    auto written = file_.write_all_at(bytes, at);
    // A file system may open the file past the page cache and still refuse
    // a write so (an alignment it wants larger, or the tail of a short
    // write): the rest goes through the page cache, beginning with this
    // write again. A failure of any other cause fails again there.
    if (!written && file_.direct() && file_.stop_direct()) written = file_.write_all_at(bytes, at);
    if (!written) {
        if (!error_) error_ = std::move(written.error());
        return;
    }
    if (!file_.direct()) file_.start_writeback(at, bytes.size());
}

void BulkWriter::check(const Piece& piece) const {
    KELVRA_CHECK(piece.offset + piece.length <= buffer_bytes_ && piece.offset % kPageSize == 0 &&
                     piece.length % kPageSize == 0 && piece.at % kPageSize == 0,
                 "a bulk write piece of part of a page");
}

void BulkWriter::write_now(std::size_t b, std::span<const Piece> pieces) {
    for (const Piece& piece : pieces) {
        check(piece);
        if (error_) return;
        finish(piece, buffers_[b].get(), 0);
    }
}

void BulkWriter::write_async(std::size_t b, std::span<const Piece> pieces) {
    // Writes in flight complete in any order: a page written again (a page
    // below the window, gathered beside a later one) waits for the write
    // before it.
    for (std::size_t other = 0; other < in_flight_.size() && total_in_flight_ > 0; ++other) {
        if (in_flight_[other] == 0) continue;
        const bool meets = std::any_of(pieces.begin(), pieces.end(), [&](const Piece& piece) {
            return std::any_of(pieces_[other].begin(), pieces_[other].end(),
                               [&](const Piece& before) { return overlap(piece, before); });
        });
        if (meets) reap(total_in_flight_);
    }
    std::uint64_t end = 0;
    for (const Piece& piece : pieces) end = std::max(end, piece.at + piece.length);
    make_room(end);
    pieces_[b].assign(pieces.begin(), pieces.end());
    blocks_[b].assign(pieces.size(), iocb{});
    submit_list_.clear();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& piece = pieces[i];
        check(piece);
        iocb& block = blocks_[b][i];
        block.aio_data = (std::uint64_t{b} << 32) | i;
        block.aio_lio_opcode = IOCB_CMD_PWRITE;
        block.aio_fildes = static_cast<std::uint32_t>(file_.descriptor());
        block.aio_buf = reinterpret_cast<std::uintptr_t>(buffers_[b].get() + piece.offset);
        block.aio_nbytes = piece.length;
        block.aio_offset = static_cast<std::int64_t>(piece.at);
        submit_list_.push_back(&block);
    }
    for (std::size_t done = 0; done < submit_list_.size();) {
        const long taken = io_submit(context_, static_cast<long>(submit_list_.size() - done), submit_list_.data() + done);
        if (taken > 0) {
            in_flight_[b] += static_cast<std::size_t>(taken);
            total_in_flight_ += static_cast<std::size_t>(taken);
            done += static_cast<std::size_t>(taken);
            continue;
        }
        if (taken < 0 && errno == EINTR) continue;
        if (taken < 0 && errno == EAGAIN && total_in_flight_ > 0) {
            reap(1);
            continue;
        }
        // Refused: the rest is written at once.
        for (std::size_t i = done; i < pieces.size() && !error_; ++i) finish(pieces[i], buffers_[b].get(), 0);
        return;
    }
}

void BulkWriter::make_room(std::uint64_t end) {
    if (room_refused_ || end <= room_) return;
    const std::uint64_t target = std::max(end, room_ + kRoomAhead);
    int failed;
    do {
        failed = ::fallocate(file_.descriptor(), 0, static_cast<off_t>(room_), static_cast<off_t>(target - room_));
    } while (failed != 0 && errno == EINTR);
    // Without room made ahead the writes are only slower.
    if (failed != 0) {
        room_refused_ = true;
        return;
    }
    room_ = target;
    room_made_ = true;
}

void BulkWriter::complete(const io_event& event) {
    const auto b = static_cast<std::size_t>(event.data >> 32);
    const auto i = static_cast<std::size_t>(event.data & 0xFFFFFFFFu);
    KELVRA_CHECK(b < in_flight_.size() && i < pieces_[b].size() && in_flight_[b] > 0,
                 "a completed write the writer did not submit");
    --in_flight_[b];
    --total_in_flight_;
    if (error_) return;
    const Piece& piece = pieces_[b][i];
    if (event.res < 0) {
        // Refused past the page cache: written again through it (see finish).
        if (event.res == -EINVAL && file_.direct() && file_.stop_direct()) {
            finish(piece, buffers_[b].get(), 0);
            return;
        }
        error_ = support::IoError::from_errno(static_cast<int>(-event.res));
        return;
    }
    // A short write: the rest at once.
    if (static_cast<std::uint64_t>(event.res) < piece.length)
        finish(piece, buffers_[b].get(), static_cast<std::size_t>(event.res));
}

void BulkWriter::reap(std::size_t at_least) {
    while (at_least > 0 && total_in_flight_ > 0) {
        events_.resize(std::min<std::size_t>(total_in_flight_, kMaxEvents));
        const std::size_t wanted = std::min(at_least, events_.size());
        const long got = io_getevents(context_, static_cast<long>(wanted), static_cast<long>(events_.size()),
                                      events_.data());
        if (got < 0) {
            if (errno == EINTR) continue;
            support::internal_error("waiting for the writes in flight failed");
        }
        for (long k = 0; k < got; ++k) complete(events_[static_cast<std::size_t>(k)]);
        at_least -= std::min(at_least, static_cast<std::size_t>(got));
    }
}

support::IoResult<void> BulkWriter::submit(std::span<const Piece> pieces) {
    if (error_) return support::io_fail(*error_);
    const std::size_t b = current_;
    if (context_ == 0 || !file_.direct()) {
        // The writes are done before the buffer is filled again.
        if (context_ != 0) reap(total_in_flight_);
        write_now(b, pieces);
        if (error_) return support::io_fail(*error_);
        return {};
    }
    write_async(b, pieces);
    // The next buffer: a free one, a new one while there may be more, or the
    // first to be free.
    for (;;) {
        const auto free = std::find(in_flight_.begin(), in_flight_.begin() + static_cast<std::ptrdiff_t>(buffers_.size()),
                                    std::size_t{0});
        if (free != in_flight_.begin() + static_cast<std::ptrdiff_t>(buffers_.size())) {
            current_ = static_cast<std::size_t>(free - in_flight_.begin());
            break;
        }
        if (buffers_.size() < max_buffers_) {
            buffers_.push_back(make_buffer());
            current_ = buffers_.size() - 1;
            break;
        }
        reap(1);
    }
    if (error_) return support::io_fail(*error_);
    return {};
}

support::IoResult<void> BulkWriter::wait() {
    if (context_ != 0) reap(total_in_flight_);
    if (error_) return support::io_fail(*error_);
    return {};
}

support::IoResult<void> BulkWriter::end(std::uint64_t size) {
    if (auto waited = wait(); !waited) return waited;
    if (!room_made_ || size >= room_) return {};
    int failed;
    do {
        failed = ::ftruncate(file_.descriptor(), static_cast<off_t>(size));
    } while (failed != 0 && errno == EINTR);
    if (failed != 0) return support::io_fail(support::IoError::from_errno(errno));
    room_made_ = false;
    return {};
}

}  // namespace kelvra::pager
