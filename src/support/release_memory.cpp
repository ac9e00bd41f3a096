/*
 * Asks glibc's malloc_trim to return free heap pages; other C libraries get nothing.
 */
#include "support/release_memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kelvra::support {

void release_freed_memory() noexcept {
#if defined(__GLIBC__)
    (void)::malloc_trim(0);
#endif
}

}  // namespace kelvra::support
