// Freed heap memory that glibc keeps: large lists freed in the middle of a
// long build go back to the allocator's free lists with their pages still
// resident, and a later allocation reuses them piecemeal, so the build would
// hold every freed list at its peak. release_freed_memory hands the pages of
// all free heap memory back to the system (elsewhere it does nothing).
#pragma once

namespace kelvra::support {

void release_freed_memory() noexcept;

}  // namespace kelvra::support
