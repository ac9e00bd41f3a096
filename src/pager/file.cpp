/*
 * Wraps POSIX open, pread, pwrite, fcntl, fstat and sync_file_range around one owned descriptor. A
 * system call interrupted by a signal (EINTR) is retried, and reads and writes loop until the
 * whole span is done, so callers see either full success or an IoError. A File owns its
 * descriptor: a move hands it over and leaves -1 behind, and a descriptor is closed only when it
 * is 0 or more.
 */
#include "pager/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/format.hpp"

namespace kelvra::pager {

support::IoResult<File> File::open_read_write(const std::string& path) {
    int fd;
    // Retries while open is interrupted by a signal; any other failure becomes an IoError built
    // from errno.
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return support::io_fail(support::IoError::from_errno(errno));
    return File(fd);
}

support::IoResult<File> File::create_new(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return support::io_fail(support::IoError::from_errno(errno));
    return File(fd);
}

support::IoResult<File> File::open_write(const std::string& path, bool past_cache) {
    // The first try honours past_cache; if the flag was set and open refused it with EINVAL, the
    // second try opens without O_DIRECT. A plain open that fails returns its error at once.
    for (const bool direct : {past_cache, false}) {
        int fd;
        do {
            fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | (direct ? O_DIRECT : 0));
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) return File(fd, direct);
        // A file system without writes past the page cache refuses the flag.
        if (!direct || errno != EINVAL) return support::io_fail(support::IoError::from_errno(errno));
    }
    return support::io_fail(support::IoError::from_errno(EINVAL));
}

bool File::stop_direct() {
    if (!direct_) return true;
    const int flags = ::fcntl(fd_, F_GETFL);
    // Clears only O_DIRECT and keeps the other status flags read by F_GETFL; on failure direct_
    // stays true.
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_DIRECT) != 0) return false;
    direct_ = false;
    return true;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // Closes this object's own descriptor before taking over the other one; setting other.fd_
        // to -1 keeps the other's destructor from closing the moved descriptor.
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        direct_ = other.direct_;
        other.fd_ = -1;
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

support::IoResult<void> File::read_exact_at(std::span<std::uint8_t> out, std::uint64_t offset) const {
    std::size_t done = 0;
    while (done < out.size()) {
        // Each retry continues at offset + done into the unfilled tail, so a short read resumes
        // where it stopped.
        const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return support::io_fail(support::IoError::from_errno(errno));
        }
        // pread returning 0 means the file ends before out is full; e.g. a 4096-byte read at
        // offset 8192 of a 10000-byte file gets 1808 bytes, then 0.
        if (n == 0) {
            return support::io_fail(support::IoError::unexpected_eof(support::format(
                "unexpected end of file: read {} of {} bytes at offset {}", done, out.size(), offset)));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::uint64_t File::size() const {
    struct stat st {};
    // A failed fstat is reported as size 0, the same as an empty file.
    if (::fstat(fd_, &st) != 0 || st.st_size < 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

support::IoResult<void> File::write_all_at(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return support::io_fail(support::IoError::from_errno(errno));
        }
        // A write of zero bytes would make the loop spin without progress, so it ends the write
        // with an error.
        if (n == 0) return support::io_fail(support::IoError::other("write returned zero bytes"));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// The return value of sync_file_range is discarded, so a failure here never reaches the caller.
void File::start_writeback(std::uint64_t offset, std::uint64_t length) const {
    (void)::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

}  // namespace kelvra::pager
