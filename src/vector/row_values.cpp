// Row values in memory advised for large pages.
#include "vector/row_values.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kelvra::vector {

namespace {

// The large-page size of x86-64 Linux; aligning to it lets the whole array
// be backed by such pages.
constexpr std::size_t kLargePage = std::size_t{2} << 20;

}  // namespace

RowValues::RowValues(std::span<const float> values) : size_(values.size()) {
    if (values.empty()) return;
    const std::size_t bytes = values.size() * sizeof(float);
    const std::size_t align = bytes >= kLargePage ? kLargePage : alignof(std::max_align_t);
    const std::size_t rounded = (bytes + align - 1) / align * align;
    void* p = std::aligned_alloc(align, rounded);
    if (p == nullptr) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Advice only: without large pages the array works the same.
    if (align == kLargePage) (void)::madvise(p, rounded, MADV_HUGEPAGE);
#endif
    data_.reset(static_cast<float*>(p));
    std::copy(values.begin(), values.end(), data_.get());
}

void RowValues::Free::operator()(float* p) const noexcept { std::free(p); }

}  // namespace kelvra::vector
