// File: an owned POSIX file descriptor with positioned, complete reads and writes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "support/error.hpp"

namespace kelvra::pager {

class File {
public:
    // Opens an existing file for reading and writing; never creates one.
    static support::IoResult<File> open_read_write(const std::string& path);
    // Creates a new file for reading and writing, failing (AlreadyExists) when
    // anything is at the path. Permissions are 0666 less the umask.
    static support::IoResult<File> create_new(const std::string& path);
    // Opens an existing file for writing only; never creates one. With
    // `past_cache`, the writes go past the page cache (O_DIRECT) where the
    // file system allows it, else as any other write. Writes past the page
    // cache need buffers, offsets and lengths aligned to the file system's
    // block (whole pages at page-aligned addresses always are, on the file
    // systems that take such writes).
    static support::IoResult<File> open_write(const std::string& path, bool past_cache);

    File(File&& other) noexcept : fd_(other.fd_), direct_(other.direct_) { other.fd_ = -1; }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Fills `out` from `offset`; a file that ends first gives UnexpectedEof.
    support::IoResult<void> read_exact_at(std::span<std::uint8_t> out, std::uint64_t offset) const;
    // The file's length in bytes; 0 when it cannot be learned.
    std::uint64_t size() const;
    // Writes all of `bytes` at `offset`, retrying short writes.
    support::IoResult<void> write_all_at(std::span<const std::uint8_t> bytes, std::uint64_t offset);
    // Asks the kernel to start writing [offset, offset + length) to the device
    // without waiting for it, so that a later fsync finds less to do. Only a
    // hint: a file system that cannot take it ignores it.
    void start_writeback(std::uint64_t offset, std::uint64_t length) const;
    // Whether writes go past the page cache.
    bool direct() const { return direct_; }
    // The descriptor, for writes submitted to the kernel's asynchronous I/O.
    int descriptor() const { return fd_; }
    // Lets the writes from here on go through the page cache; false when the
    // system refuses.
    bool stop_direct();

private:
    explicit File(int fd, bool direct = false) : fd_(fd), direct_(direct) {}
    int fd_;
    bool direct_ = false;
};

}  // namespace kelvra::pager
