// DatabaseLock: the exclusive hold of one connection on its database file.
//
// The lock is an open-file-description lock (F_OFD_SETLK) on the database
// file itself, taken without waiting: a second open of the same file, from
// this process or another, conflicts with it, and it lasts until the
// DatabaseLock is destroyed. A child process that inherits the descriptor
// across fork() shares the lock; the child closing it does not release it.
//
// A save replaces the file at the path by renaming a new file over it, which
// would leave the lock on the old file. So a save locks its new file before
// the rename and only then lets go of the old one (replace_with), and
// acquire() checks, once it holds a lock, that the path still names the file
// it locked, retrying when a save replaced it meanwhile. Together these keep
// the path held for as long as the owner lives.
#pragma once

#include <string>

#include "support/error.hpp"
#include "support/unique_fd.hpp"

namespace kelvra::store {

class DatabaseLock {
public:
    // Opens the regular file at `path` (symbolic links followed) and locks
    // it. Fails with the system's error, as "cannot open <path>: <cause>",
    // when it cannot be opened,
    // InvalidInput "<path> is not a regular file", or Other "<path> is
    // already open in another connection" while somebody holds it.
    static support::IoResult<DatabaseLock> acquire(const std::string& path);

    // Whether a lock is held on the file at `path` by anybody, this process
    // included; false when nothing readable is there.
    static bool held(const std::string& path);

    DatabaseLock(DatabaseLock&&) noexcept = default;
    DatabaseLock& operator=(DatabaseLock&&) noexcept = default;

    // Takes over the lock of `next` (the file a save is about to rename into
    // place) and releases this one's.
    void replace_with(DatabaseLock next) { *this = std::move(next); }

private:
    explicit DatabaseLock(support::UniqueFd fd) : fd_(std::move(fd)) {}

    // Closing the descriptor releases the lock; it is never unlocked
    // explicitly, which would also release it for a forked child's parent.
    support::UniqueFd fd_;
};

// The message of a database path that a lock holds.
std::string in_use_message(const std::string& path);

}  // namespace kelvra::store
