#include "support/prefault.hpp"

#include <algorithm>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kelvra::support {

namespace {

constexpr std::uintptr_t kPage = 4096;
constexpr std::size_t kLeastPrefaulted = std::size_t{1} << 20;
// Small enough that a window's cleared lines stay in a core's own cache
// until they are written, large enough that the calls cost little.
constexpr std::uintptr_t kWindow = std::uintptr_t{1} << 18;

// Maps the pages [first, last) (page-aligned) writable.
void populate(std::uintptr_t first, std::uintptr_t last) noexcept {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    // A kernel without the advice answers EINVAL; the pages then fault in
    // as they are written.
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    (void)first;
    (void)last;
#endif
}

}  // namespace

void prefault_for_writing(void* data, std::size_t bytes) noexcept {
    if (bytes < kLeastPrefaulted) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    populate((begin + kPage - 1) & ~(kPage - 1), (begin + bytes) & ~(kPage - 1));
}

PrefaultWindow::PrefaultWindow(void* data, std::size_t bytes) noexcept
    : base_(reinterpret_cast<std::uintptr_t>(data)),
      mapped_((base_ + kPage - 1) & ~(kPage - 1)),
      end_((base_ + bytes) & ~(kPage - 1)) {
    if (bytes < kLeastPrefaulted || end_ < mapped_) end_ = mapped_;
}

void PrefaultWindow::advance(std::uintptr_t to) noexcept {
    // Whole windows, on window boundaries, up to the one holding `to`.
    const std::uintptr_t until = std::min((to + kWindow - 1) & ~(kWindow - 1), end_);
    if (until > mapped_) populate(mapped_, until);
    // Past the room, nothing is left to map: later calls return at once.
    mapped_ = std::max(mapped_, until == end_ ? ~std::uintptr_t{0} : until);
}

}  // namespace kelvra::support
