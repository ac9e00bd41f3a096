/*
 * Opens paths that must name regular files, reads and writes through file descriptors with retries
 * on interruption, and replaces files whole through a temporary sibling. open_regular opens
 * without blocking, checks the file type with fstat and then turns blocking back on;
 * open_regular_input only adds the path to the type error. replace_file chains the rest: it
 * creates the temporary file, lets the caller's fill write through write_all, closes the file and
 * renames it over the target, turning each failing step into an os_error message.
 */
#include "support/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/format.hpp"
#include "support/temp_name.hpp"

namespace kelvra::support {

IoResult<RegularFile> open_regular(const std::string& path, int flags) {
    int raw;
    // O_NONBLOCK keeps the open of a named pipe without a writer from waiting.
    do {
        raw = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return io_fail(IoError::from_errno(errno));
    UniqueFd fd(raw);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return io_fail(IoError::from_errno(errno));
    // The type is checked on the open descriptor, so the file checked is the one later read.
    if (!S_ISREG(st.st_mode)) return io_fail(IoError::invalid_input("not a regular file"));
    const int status = ::fcntl(fd.get(), F_GETFL);
    // Blocking is turned back on so that later reads and writes on the descriptor wait as usual.
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        return io_fail(IoError::from_errno(errno));
    return RegularFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

IoResult<RegularFile> open_regular_input(const std::string& path, int flags) {
    auto file = open_regular(path, flags);
    if (!file && file.error().kind == IoErrorKind::InvalidInput)
        file.error().message = format("{} is {}", path, file.error().message);
    return file;
}

IoResult<std::size_t> read_at(int fd, std::uint64_t offset, std::span<std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Each retry reads at offset + done, so a short read continues where it stopped; n == 0
        // means end of file.
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return io_fail(IoError::from_errno(errno));
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

IoError os_error(std::string_view what, const std::string& path) {
    // errno is read first, before format can run calls that may change it.
    const IoError os = IoError::from_errno(errno);
    return IoError{os.kind, format("cannot {} {}: {}", what, path, os.message)};
}

IoResult<void> replace_file(const std::string& path, const std::function<bool(const ByteSink&)>& fill) {
    const std::string temp = unique_temp_path(path, "tmp");
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd.get() < 0) return io_fail(os_error("create", temp));
    RemoveUnlessKept cleanup(temp);
    // The failing write's errno is kept apart because fill may run other calls before it returns
    // false.
    int write_errno = 0;
    const ByteSink sink = [&](std::span<const std::uint8_t> piece) {
        if (write_all(fd.get(), piece)) return true;
        write_errno = errno;
        return false;
    };
    if (!fill(sink)) {
        errno = write_errno;
        return io_fail(os_error("write", temp));
    }
    // A failing close can report a write that failed late, so it counts as a write error.
    if (fd.close() != 0) return io_fail(os_error("write", temp));
    if (::rename(temp.c_str(), path.c_str()) != 0) return io_fail(os_error("rename", temp));
    cleanup.keep();
    return {};
}

}  // namespace kelvra::support
