// Reading a file's content: whole, or a window of it at a time.
#include "support/file_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/unique_fd.hpp"

namespace kelvra::support {

namespace {

// The bytes of `fd` from where it stands to its end.
IoResult<std::string> read_to_end(int fd) {
    std::string text;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return io_fail(IoError::from_errno(errno));
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

IoError changed() { return IoError::invalid_data(std::string(FileWindow::kFileChanged)); }

}  // namespace

IoResult<std::string> read_file_text(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return io_fail(IoError::from_errno(errno));
    return read_to_end(fd.get());
}

FileWindow::FileWindow(UniqueFd fd, std::uint64_t size, std::int64_t mtime_sec, std::int64_t mtime_nsec,
                       std::size_t capacity)
    : fd_(std::move(fd)), size_(size), mtime_sec_(mtime_sec), mtime_nsec_(mtime_nsec), buffer_(capacity, '\0') {}

IoResult<std::optional<FileWindow>> FileWindow::open(const std::filesystem::path& path, std::size_t capacity,
                                                     std::string& whole) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return io_fail(IoError::from_errno(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return io_fail(IoError::from_errno(errno));
    if (!S_ISREG(st.st_mode) || st.st_size <= 0) {
        auto text = read_to_end(fd.get());
        if (!text) return std::unexpected(std::move(text.error()));
        whole = std::move(*text);
        return std::optional<FileWindow>();
    }
    return std::optional<FileWindow>(FileWindow(std::move(fd), static_cast<std::uint64_t>(st.st_size),
                                                st.st_mtim.tv_sec, st.st_mtim.tv_nsec, capacity < 1 ? 1 : capacity));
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
    if (from < base_ || from > end()) {
        base_ = from;
        length_ = 0;
    } else {
        const auto skipped = static_cast<std::size_t>(from - base_);
        if (skipped == 0 && length_ == buffer_.size() && !at_end()) buffer_.resize(buffer_.size() * 2);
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
        if (n == 0) return io_fail(changed());
        length_ += static_cast<std::size_t>(n);
    }
    return check_unchanged();
}

}  // namespace kelvra::support
