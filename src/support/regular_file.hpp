// Opening and reading files that must be regular files: database files, the
// side files beside them and the files an import reads. Whatever else sits at
// such a path (a named pipe, a device, a directory) is refused at once rather
// than waited on or read without end. Also the plain read and write loops of
// such files.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/unique_fd.hpp"

namespace kelvra::support {

// An open regular file and its size when it was opened.
struct RegularFile {
    UniqueFd fd;
    std::uint64_t size = 0;
};

// Opens `path` (symbolic links followed) with `flags` (O_RDONLY or O_RDWR;
// O_CLOEXEC is added). The open never blocks; anything but a regular file
// fails with InvalidInput "not a regular file", which callers give their
// context. A failing open gives the system's error unchanged.
IoResult<RegularFile> open_regular(const std::string& path, int flags);

// open_regular for a file the user named as input: anything but a regular
// file fails with InvalidInput "<path> is not a regular file".
IoResult<RegularFile> open_regular_input(const std::string& path, int flags);

// Reads up to `bytes.size()` bytes of `fd` from `offset`, resuming after
// short and interrupted reads; the count read, less only at the end of the
// file.
IoResult<std::size_t> read_at(int fd, std::uint64_t offset, std::span<std::uint8_t> bytes);

// Writes all of `bytes` to `fd`, resuming after short and interrupted
// writes. False with errno set when a write fails.
bool write_all(int fd, std::span<const std::uint8_t> bytes);

// The error errno tells, as "cannot <what> <path>: <the system's text>".
IoError os_error(std::string_view what, const std::string& path);

// Where a writer puts its bytes, piece by piece; false once a write failed.
using ByteSink = std::function<bool(std::span<const std::uint8_t>)>;

// A whole new file at `path`: `fill` writes its bytes to the sink it is
// given (false when it stopped), into a temporary file of its own beside
// `path` (unique_temp_path(path, "tmp"), created exclusively, no link
// followed), which is then renamed over `path`, so that a reader sees the
// old file or the whole new one. The first error, "cannot create", "cannot
// write" or "cannot rename" and the temporary name with the system's text;
// the temporary file is removed on failure.
IoResult<void> replace_file(const std::string& path, const std::function<bool(const ByteSink&)>& fill);

}  // namespace kelvra::support
