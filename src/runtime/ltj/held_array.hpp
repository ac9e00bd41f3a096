// HeldArray<T>: a read-only array of a triple index body that either owns its
// elements (a body built in memory) or reads them in place from a mapped
// triple index file, which a shared holder keeps mapped for as long as any
// array over it lives. Copies of an owned array copy the elements; copies of
// a mapped one share the mapping.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace kelvra::runtime::ltj {

template <class T>
class HeldArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    HeldArray() = default;
    // Takes the elements over.
    HeldArray(std::vector<T> owned) noexcept : owned_(std::move(owned)), view_(owned_) {}  // NOLINT: implicit
    // The elements `mapped`, which `holder` keeps valid.
    HeldArray(std::span<const T> mapped, std::shared_ptr<const void> holder) noexcept
        : view_(mapped), holder_(std::move(holder)) {}

    HeldArray(const HeldArray& other);
    HeldArray(HeldArray&& other) noexcept;
    HeldArray& operator=(HeldArray&& other) noexcept;
    HeldArray& operator=(const HeldArray& other);
    ~HeldArray() = default;

    const T* data() const noexcept { return view_.data(); }
    std::size_t size() const noexcept { return view_.size(); }
    bool empty() const noexcept { return view_.empty(); }
    const T& operator[](std::size_t i) const noexcept { return view_[i]; }
    const T& front() const noexcept { return view_.front(); }
    const T& back() const noexcept { return view_.back(); }
    const T* begin() const noexcept { return view_.data(); }
    const T* end() const noexcept { return view_.data() + view_.size(); }
    std::span<const T> span() const noexcept { return view_; }
    operator std::span<const T>() const noexcept { return view_; }  // NOLINT: implicit
    // A copy of the elements.
    operator std::vector<T>() const { return std::vector<T>(begin(), end()); }  // NOLINT: implicit
    // Whether the elements are read in place from a mapped file.
    bool mapped() const noexcept { return holder_ != nullptr; }

    friend bool operator==(const HeldArray& a, const HeldArray& b) noexcept { return std::ranges::equal(a, b); }
    friend bool operator==(const HeldArray& a, const std::vector<T>& b) noexcept { return std::ranges::equal(a, b); }

private:
    std::vector<T> owned_;
    std::span<const T> view_;
    std::shared_ptr<const void> holder_;
};

// Compiled in held_array.cpp for the element types of a body.
extern template class HeldArray<std::uint32_t>;
extern template class HeldArray<std::uint64_t>;

}  // namespace kelvra::runtime::ltj
