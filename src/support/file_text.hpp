// The content of a file read into memory: all of it as a private copy, so
// that what another program does to the file meanwhile cannot reach a
// reader; or a window of it at a time, for a reader that goes through a
// large file without holding it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/unique_fd.hpp"

namespace kelvra::support {

// The bytes of the regular file at `path`, at most as many as its size when
// opened; the system's error when it cannot be opened or read, and
// InvalidInput "<path> is not a regular file" for another kind of file (a
// named pipe, a device, a directory), which is neither waited on nor read.
IoResult<std::string> read_file_text(const std::filesystem::path& path);

// A window on a regular file: a stretch of its bytes read into a buffer of a
// set size, which grows only when a reader needs a longer stretch than it
// holds. The file is read with explicit offsets (not mapped: a file cut
// short by another program cannot fault the reader). A file whose size or
// modification time differs from what it was at the open, or that ends
// before that size, fails with kFileChanged (InvalidData).
class FileWindow {
public:
    static constexpr std::string_view kFileChanged = "the file changed while it was being read";

    // The regular file at `path`, with a first buffer of `capacity` bytes
    // (at least 1) and nothing read yet; it is read as far as its size at the
    // open. Another kind of file fails as read_file_text's does.
    static IoResult<FileWindow> open(const std::filesystem::path& path, std::size_t capacity);

    // The window: the file's bytes from offset base() on.
    std::string_view view() const { return std::string_view(buffer_.data(), length_); }
    std::uint64_t base() const { return base_; }
    std::uint64_t end() const { return base_ + length_; }
    // The buffer's size: the most the window holds before it grows.
    std::size_t capacity() const { return buffer_.size(); }
    // The file's size at the open.
    std::uint64_t size() const { return size_; }
    // The window runs to the end of the file.
    bool at_end() const { return end() == size_; }

    // Makes the window begin at `from` (at most size()) and fills it from
    // there, keeping the bytes it already holds: it then reaches beyond its
    // end before (unless at_end()), the buffer doubling when it was full
    // from `from` on already.
    IoResult<void> fill(std::uint64_t from);

private:
    FileWindow(UniqueFd fd, std::uint64_t size, std::int64_t mtime_sec, std::int64_t mtime_nsec, std::size_t capacity);

    // kFileChanged unless the file still has the size and time of the open.
    IoResult<void> check_unchanged() const;

    UniqueFd fd_;
    std::uint64_t size_;
    std::int64_t mtime_sec_;
    std::int64_t mtime_nsec_;
    std::string buffer_;  // its size is the capacity
    std::uint64_t base_ = 0;
    std::size_t length_ = 0;
};

}  // namespace kelvra::support
