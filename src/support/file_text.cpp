// Reading a file's content: whole, or a window of it at a time.
#include "support/file_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/regular_file.hpp"
#include "support/unique_fd.hpp"

namespace kelvra::support {

namespace {

// Every file-changed failure shares this one kind and message, so a caller can compare against
// kFileChanged.
IoError changed() { return IoError::invalid_data(std::string(FileWindow::kFileChanged)); }

}  // namespace

IoResult<std::string> read_file_text(const std::filesystem::path& path) {
    auto file = open_regular_input(path.native(), O_RDONLY);
    if (!file) return std::unexpected(std::move(file.error()));
    // The buffer is sized from the size at the open, so bytes added to the file later are never
    // read.
    std::string text(static_cast<std::size_t>(file->size), '\0');
    auto got = read_at(file->fd.get(), 0, std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
    if (!got) return std::unexpected(std::move(got.error()));
    text.resize(*got);  // the file shrank meanwhile
    return text;
}

FileWindow::FileWindow(UniqueFd fd, std::uint64_t size, std::int64_t mtime_sec, std::int64_t mtime_nsec,
                       std::size_t capacity)
    : fd_(std::move(fd)), size_(size), mtime_sec_(mtime_sec), mtime_nsec_(mtime_nsec), buffer_(capacity, '\0') {}

IoResult<FileWindow> FileWindow::open(const std::filesystem::path& path, std::size_t capacity) {
    auto file = open_regular_input(path.native(), O_RDONLY);
    if (!file) return std::unexpected(std::move(file.error()));
    struct stat st {};
    if (::fstat(file->fd.get(), &st) != 0) return io_fail(IoError::from_errno(errno));
    // A capacity of 0 is raised to 1, because fill grows the buffer by doubling and an empty
    // buffer would stay empty.
    return FileWindow(std::move(file->fd), file->size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                      capacity < 1 ? 1 : capacity);
}

IoResult<void> FileWindow::check_unchanged() const {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return io_fail(IoError::from_errno(errno));
    if (static_cast<std::uint64_t>(st.st_size) != size_ || st.st_mtim.tv_sec != mtime_sec_ ||
        st.st_mtim.tv_nsec != mtime_nsec_)
        return io_fail(changed());
    return {};
}

IoResult<void> FileWindow::fill(std::uint64_t from) {
    KELVRA_CHECK(from <= size_, "a file window beyond the file");
    // When `from` lies before the window or past its end, none of the held bytes can be reused, so
    // the window restarts empty at `from`.
    if (from < base_ || from > end()) {
        base_ = from;
        length_ = 0;
    } else {
        const auto skipped = static_cast<std::size_t>(from - base_);
        // Take a capacity of 4 holding bytes 10..13: fill(10) with more of the file left doubles
        // the buffer to 8 and reads bytes 14..17. Without the doubling, the loop would read
        // nothing and the caller would get the same window back.
        if (skipped == 0 && length_ == buffer_.size() && !at_end()) buffer_.resize(buffer_.size() * 2);
        // memmove is needed because the kept bytes and their new place can overlap.
        if (skipped > 0) std::memmove(buffer_.data(), buffer_.data() + skipped, length_ - skipped);
        base_ = from;
        length_ -= skipped;
    }
    while (length_ < buffer_.size() && !at_end()) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(buffer_.size() - length_, size_ - end()));
        const ssize_t n = ::pread(fd_.get(), buffer_.data() + length_, want, static_cast<off_t>(end()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return io_fail(IoError::from_errno(errno));
        }
        // A read that returns nothing before the size at the open means the file was cut short.
        if (n == 0) return io_fail(changed());
        length_ += static_cast<std::size_t>(n);
    }
    // The check runs after every fill, even one that read nothing, so a change made after the last
    // read is still reported.
    return check_unchanged();
}

}  // namespace kelvra::support
