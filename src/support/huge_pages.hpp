// Large buffers that are filled once right after they are allocated (a file
// read whole, the arrays decoded from it) cost more in page faults than in
// copying when they are backed by small pages. prefer_huge_pages asks the
// kernel to back the 2 MiB-aligned part of such a buffer with huge pages; it
// is only a hint, taken before the memory is first touched, and changes no
// contents.
#pragma once

#include <cstddef>
#include <vector>

namespace kelvra::support {

// Below this many bytes a buffer is left as it is.
inline constexpr std::size_t kHugePageMinBytes = std::size_t{8} << 20;

void prefer_huge_pages(const void* data, std::size_t bytes) noexcept;

// Reserves room for n elements in an empty vector and hints huge pages for
// it when it is large.
template <class T>
void reserve_large(std::vector<T>& v, std::size_t n) {
    v.reserve(n);
    if (n * sizeof(T) >= kHugePageMinBytes) prefer_huge_pages(v.data(), n * sizeof(T));
}

}  // namespace kelvra::support
