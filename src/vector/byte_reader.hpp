// ByteReader: a read position over a sidecar file's bytes, either a whole
// image in memory or a regular file read as the reads go. Every read checks
// that its bytes remain before it takes them, and a counted read never
// allocates more than the remaining bytes can fill; over a file, only a
// window of it is held at a time, so that what a file's header declares is
// checked against the file's size before anything of that size is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "support/error.hpp"

namespace kelvra::vector {

class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) noexcept
        : view_(bytes), size_(bytes.size()) {}
    // Over the first `size` bytes of the open file `fd`, which must outlive
    // the reader. A file that holds fewer bytes than `size` by the time they
    // are read gives the truncation error.
    ByteReader(int fd, std::uint64_t size) noexcept : size_(size), fd_(fd) {}

    // Little-endian numbers.
    support::IoResult<std::uint8_t> u8();
    support::IoResult<std::uint16_t> u16();
    support::IoResult<std::uint32_t> u32();
    support::IoResult<std::uint64_t> u64();
    // A view of the next `n` bytes, valid until the next read.
    support::IoResult<std::span<const std::uint8_t>> bytes(std::uint64_t n);
    // `n` values of 4 bytes each (append_u32: appended to `out`); a byte
    // count beyond 64 bits is a truncation. A list grows as its bytes are
    // read, so that a count the file's size allows but its reads do not
    // bear never takes its memory up front.
    support::IoResult<std::vector<float>> f32_vec(std::uint64_t n);
    support::IoResult<std::vector<std::uint32_t>> u32_vec(std::uint64_t n);
    support::IoResult<void> append_u32(std::uint64_t n, std::vector<std::uint32_t>& out);
    // The truncation error, without reading, unless `n` bytes remain.
    support::IoResult<void> require(std::uint64_t n) const;
    // The byte count of `n` values of 4 bytes, saturated at the largest u64.
    static std::uint64_t quad_bytes(std::uint64_t n) noexcept;

    std::uint64_t position() const noexcept { return pos_; }
    std::uint64_t remaining() const noexcept { return size_ - pos_; }

private:
    // The next `n` bytes, the position advanced past them; the truncation
    // error "truncated sidecar: wanted {} bytes at offset {}, {} left" when
    // fewer remain.
    support::IoResult<std::span<const std::uint8_t>> take(std::uint64_t n);
    // Makes the window hold the `n` bytes from the position on (they are
    // known to be within the size), reading from the file.
    support::IoResult<void> load(std::size_t n);
    // `n` values of 4 bytes each, appended to `out` as `convert` makes
    // them from their bits, read a window at a time.
    template <class T, class Convert>
    support::IoResult<void> quads(std::uint64_t n, std::vector<T>& out, Convert&& convert);
    support::IoError truncated(std::uint64_t wanted, std::uint64_t left) const;

    std::span<const std::uint8_t> view_;  // the bytes at hand, from file offset base_
    std::uint64_t base_ = 0;
    std::uint64_t size_ = 0;
    std::uint64_t pos_ = 0;
    int fd_ = -1;                        // the file read from, or none for an image
    std::vector<std::uint8_t> buffer_;   // the window over a file
};

}  // namespace kelvra::vector
