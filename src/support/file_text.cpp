#include "support/file_text.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "support/unique_fd.hpp"

namespace kelvra::support {

FileText::FileText(FileText&& other) noexcept
    : map_(std::exchange(other.map_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      released_(std::exchange(other.released_, 0)),
      read_(std::move(other.read_)) {}

FileText& FileText::operator=(FileText&& other) noexcept {
    if (this != &other) {
        unmap();
        map_ = std::exchange(other.map_, nullptr);
        size_ = std::exchange(other.size_, 0);
        released_ = std::exchange(other.released_, 0);
        read_ = std::move(other.read_);
    }
    return *this;
}

FileText::~FileText() { unmap(); }

void FileText::unmap() noexcept {
    if (map_ != nullptr) ::munmap(const_cast<char*>(map_), size_);
    map_ = nullptr;
    size_ = 0;
}

IoResult<FileText> FileText::open(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return io_fail(IoError::from_errno(errno));
    FileText file;
    struct stat st {};
    const bool stated = ::fstat(fd.get(), &st) == 0;
    if (stated && S_ISREG(st.st_mode) && st.st_size > 0) {
        const auto size = static_cast<std::size_t>(st.st_size);
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (map != MAP_FAILED) {
            (void)::madvise(map, size, MADV_SEQUENTIAL);
            file.map_ = static_cast<const char*>(map);
            file.size_ = size;
            return file;
        }
    }
    // Not mappable: read whole, as much as there is.
    if (stated && st.st_size > 0) file.read_.reserve(static_cast<std::size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return io_fail(IoError::from_errno(errno));
        }
        if (n == 0) break;
        file.read_.append(buf, static_cast<std::size_t>(n));
    }
    return file;
}

void FileText::release_before(std::size_t offset) noexcept {
    if (map_ == nullptr) return;
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t end = std::min(offset, size_) / page * page;
    if (end < released_ + kReleaseStep && end >= released_) return;
    // From the start: pages behind a reader that went back and forth are
    // handed back as well.
    if (end > 0) (void)::madvise(const_cast<char*>(map_), end, MADV_DONTNEED);
    released_ = end;
}

}  // namespace kelvra::support
