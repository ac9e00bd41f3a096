#include "pager/bulk_writer.hpp"

#include <new>
#include <system_error>

#include "pager/page.hpp"

namespace kelvra::pager {

namespace {

constexpr std::align_val_t kBufferAlignment{kPageSize};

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
    if (buffers < 2) return;
    try {
        thread_.emplace([this] { run(); });
    } catch (const std::system_error&) {
        thread_.reset();
    }
}

BulkWriter::~BulkWriter() {
    if (!thread_) return;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return jobs_.empty(); });
        stop_ = true;
    }
    changed_.notify_all();
    thread_->join();
}

support::IoResult<void> BulkWriter::submit(std::span<const Piece> pieces) {
    if (!thread_) {
        if (!error_) {
            if (auto written = write({current_, buffers_[current_].get(), {pieces.begin(), pieces.end()}}); !written)
                error_ = std::move(written.error());
        }
        if (error_) return support::io_fail(*error_);
        return {};
    }
    {
        std::unique_lock lock(mutex_);
        if (failure_) std::rethrow_exception(failure_);
        if (error_) return support::io_fail(*error_);
        jobs_.push_back({current_, buffers_[current_].get(), {pieces.begin(), pieces.end()}});
    }
    changed_.notify_all();
    std::unique_lock lock(mutex_);
    if (free_.empty() && buffers_.size() < max_buffers_) {
        lock.unlock();
        Buffer buffer = make_buffer();
        lock.lock();
        // The writer thread never reads the list of buffers, only the bytes its jobs point to.
        buffers_.push_back(std::move(buffer));
        current_ = buffers_.size() - 1;
        return {};
    }
    changed_.wait(lock, [&] { return !free_.empty(); });
    current_ = free_.back();
    free_.pop_back();
    return {};
}

support::IoResult<void> BulkWriter::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return jobs_.empty(); });
    if (failure_) std::rethrow_exception(failure_);
    if (error_) return support::io_fail(*error_);
    return {};
}

void BulkWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return !jobs_.empty() || stop_; });
        if (jobs_.empty()) return;
        const Job& job = jobs_.front();
        support::IoResult<void> written;
        if (!error_ && !failure_) {
            lock.unlock();
            std::exception_ptr failure;
            try {
                written = write(job);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            if (failure) failure_ = failure;
        }
        if (!written && !error_) error_ = std::move(written.error());
        free_.push_back(job.buffer);
        jobs_.pop_front();
        changed_.notify_all();
    }
}

support::IoResult<void> BulkWriter::write(const Job& job) {
    const std::uint8_t* const base = job.bytes;
    for (const Piece& piece : job.pieces) {
        KELVRA_CHECK(piece.offset + piece.length <= buffer_bytes_ && piece.offset % kPageSize == 0 &&
                         piece.length % kPageSize == 0 && piece.at % kPageSize == 0,
                     "a bulk write piece of part of a page");
        const std::span<const std::uint8_t> bytes(base + piece.offset, piece.length);
        auto written = file_.write_all_at(bytes, piece.at);
        // A file system may open the file past the page cache and still
        // refuse a write so (an alignment it wants larger): the rest goes
        // through the page cache, beginning with this write again. A failure
        // of any other cause fails again there.
        if (!written && file_.direct() && file_.stop_direct()) written = file_.write_all_at(bytes, piece.at);
        if (!written) return written;
        if (!file_.direct()) file_.start_writeback(piece.at, piece.length);
    }
    return {};
}

}  // namespace kelvra::pager
