// FileText: the bytes of a file for reading front to back. A regular file is
// mapped read-only, so that its bytes are not copied and the pages a reader
// has gone past can be handed back; anything else (a pipe, a device) is read
// whole into memory.
//
// A mapped file must not shrink while it is mapped: the system would end the
// process at the first read past the new end.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace kelvra::support {

class FileText {
public:
    FileText() = default;
    FileText(FileText&& other) noexcept;
    FileText& operator=(FileText&& other) noexcept;
    FileText(const FileText&) = delete;
    FileText& operator=(const FileText&) = delete;
    ~FileText();

    // The file at `path` as it is when opened; the system's error when it
    // cannot be opened or read.
    static IoResult<FileText> open(const std::filesystem::path& path);

    std::string_view text() const { return map_ != nullptr ? std::string_view(map_, size_) : std::string_view(read_); }

    // Hands back the memory of the mapped pages wholly before `offset`, once
    // it has grown by at least `kReleaseStep` since the last time; they are
    // read from the file again should they be needed. Does nothing for a
    // file read into memory.
    void release_before(std::size_t offset) noexcept;

    static constexpr std::size_t kReleaseStep = std::size_t{1} << 20;

private:
    void unmap() noexcept;

    const char* map_ = nullptr;
    std::size_t size_ = 0;
    std::size_t released_ = 0;  // the end of the last range handed back
    std::string read_;           // the bytes of a file that is not mapped
};

}  // namespace kelvra::support
