// HeldArray<T>: a read-only array of a triple index body, owned (built in
// memory) or read in place from a mapped file that a shared holder keeps mapped
// while any array over it lives; a copy of a mapped array shares the mapping.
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
    operator std::vector<T>() const { return std::vector<T>(begin(), end()); }  // NOLINT: implicit (a copy)
    // Whether the elements are read in place from a mapped file.
    bool mapped() const noexcept { return holder_ != nullptr; }

    friend bool operator==(const HeldArray& a, const HeldArray& b) noexcept { return std::ranges::equal(a, b); }
    friend bool operator==(const HeldArray& a, const std::vector<T>& b) noexcept { return std::ranges::equal(a, b); }

private:
    std::vector<T> owned_;
    std::span<const T> view_;
    std::shared_ptr<const void> holder_;
};

extern template class HeldArray<std::uint32_t>;
extern template class HeldArray<std::uint64_t>;

}  // namespace kelvra::runtime::ltj
