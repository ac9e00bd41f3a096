#include "store/database_lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "support/format.hpp"
#include "support/regular_file.hpp"

namespace kelvra::store {

namespace {

using support::IoError;

// How often acquire() starts over when saves keep replacing the file.
constexpr int kAttempts = 16;

struct flock whole_file(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // to the end, however far the file grows
    return lock;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::string in_use_message(const std::string& path) {
    return support::format("{} is already open in another connection", path);
}

support::IoResult<DatabaseLock> DatabaseLock::acquire(const std::string& path) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        auto file = support::open_regular(path, O_RDWR);
        if (!file) {
            IoError& e = file.error();
            e.message = e.kind == support::IoErrorKind::InvalidInput ? support::format("{} is {}", path, e.message)
                                                                      : support::format("cannot open {}: {}", path, e.message);
            return std::unexpected(std::move(e));
        }
        struct flock lock = whole_file(F_WRLCK);
        if (::fcntl(file->fd.get(), F_OFD_SETLK, &lock) != 0) {
            if (errno == EAGAIN || errno == EACCES) return support::io_fail(IoError::other(in_use_message(path)));
            return support::io_fail(IoError::from_errno(errno));
        }
        // A save may have renamed a new file over the path between the open
        // and the lock; the lock then holds a file nobody opens any more.
        struct stat held {};
        struct stat named {};
        if (::fstat(file->fd.get(), &held) != 0) return support::io_fail(IoError::from_errno(errno));
        if (::stat(path.c_str(), &named) == 0 && same_file(held, named)) return DatabaseLock(std::move(file->fd));
    }
    return support::io_fail(IoError::other(in_use_message(path)));
}

bool DatabaseLock::held(const std::string& path) {
    auto file = support::open_regular(path, O_RDONLY);
    if (!file) return false;
    struct flock lock = whole_file(F_WRLCK);
    if (::fcntl(file->fd.get(), F_OFD_GETLK, &lock) != 0) return false;
    return lock.l_type != F_UNLCK;
}

}  // namespace kelvra::store
