// A vector that keeps its first N elements inline and moves to the heap only
// beyond them, so copies of small rows and bindings do not allocate.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>

namespace kelvra::runtime {
template <class T, std::size_t N>
class SmallVector {
    static_assert(N > 0, "an inline capacity of zero is a std::vector");

public:
    using value_type = T;
    using size_type = std::size_t;
    using iterator = T*;
    using const_iterator = const T*;

    SmallVector() noexcept = default;
    SmallVector(std::initializer_list<T> items) { construct_from(items.begin(), items.end()); }
    SmallVector(const SmallVector& other) { construct_from(other.begin(), other.end()); }
    SmallVector(SmallVector&& other) noexcept(std::is_nothrow_move_constructible_v<T>) { steal(other); }
    ~SmallVector() { release(); }

    SmallVector& operator=(const SmallVector& other) {
        if (this != &other) {
            clear();
            append(other.begin(), other.end());
        }
        return *this;
    }
    SmallVector& operator=(SmallVector&& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
        if (this != &other) {
            release();
            data_ = inline_data();
            size_ = 0;
            capacity_ = N;
            steal(other);
        }
        return *this;
    }
    size_type size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    size_type capacity() const noexcept { return capacity_; }

    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    iterator begin() noexcept { return data_; }
    iterator end() noexcept { return data_ + size_; }
    const_iterator begin() const noexcept { return data_; }
    const_iterator end() const noexcept { return data_ + size_; }
    T& operator[](size_type i) noexcept { return data_[i]; }
    const T& operator[](size_type i) const noexcept { return data_[i]; }
    T& front() noexcept { return data_[0]; }
    const T& front() const noexcept { return data_[0]; }
    T& back() noexcept { return data_[size_ - 1]; }
    const T& back() const noexcept { return data_[size_ - 1]; }
    operator std::span<const T>() const noexcept { return {data_, size_}; }

    void reserve(size_type wanted) {
        if (wanted > capacity_) grow_to(wanted);
    }
    template <class... Args>
    T& emplace_back(Args&&... args) {
        if (size_ == capacity_) {
            // Construct first: an argument may refer to an element that growing moves.
            T item(std::forward<Args>(args)...);
            grow_to(capacity_ * 2);
            std::construct_at(data_ + size_, std::move(item));
        } else {
            std::construct_at(data_ + size_, std::forward<Args>(args)...);
        }
        return data_[size_++];
    }
    void push_back(const T& item) { emplace_back(item); }
    void push_back(T&& item) { emplace_back(std::move(item)); }
    // Inserts before `pos`; returns the inserted element's position.
    iterator insert(const_iterator pos, T item) {
        const size_type at = static_cast<size_type>(pos - data_);
        emplace_back(std::move(item));
        std::rotate(data_ + at, data_ + size_ - 1, data_ + size_);
        return data_ + at;
    }
    template <class It>
    void append(It first, It last) {
        if constexpr (std::forward_iterator<It>) reserve(size_ + static_cast<size_type>(std::distance(first, last)));
        for (; first != last; ++first) emplace_back(*first);
    }
    void pop_back() noexcept { std::destroy_at(data_ + --size_); }
    void clear() noexcept {
        std::destroy(data_, data_ + size_);
        size_ = 0;
    }
    friend bool operator==(const SmallVector& a, const SmallVector& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    // Elements in the inline block are created with construct_at before any read.
    T* inline_data() noexcept { return reinterpret_cast<T*>(inline_); }
    bool on_heap() const noexcept { return capacity_ > N; }
    void grow_to(size_type wanted) {
        auto fresh = std::allocator<T>{}.allocate(wanted);
        // Moves only when that cannot throw, so a failure leaves the vector as it was.
        size_type done = 0;
        try {
            for (; done < size_; ++done) std::construct_at(fresh + done, std::move_if_noexcept(data_[done]));
        } catch (...) {
            std::destroy(fresh, fresh + done);
            std::allocator<T>{}.deallocate(fresh, wanted);
            throw;
        }
        release();
        data_ = fresh;
        capacity_ = wanted;
    }
    // Constructor body: a copy that throws part-way frees what it built.
    template <class It>
    void construct_from(It first, It last) {
        try {
            append(first, last);
        } catch (...) {
            release();
            throw;
        }
    }
    // Destroys the elements and frees the heap block; leaves the members stale.
    void release() noexcept {
        std::destroy(data_, data_ + size_);
        if (on_heap()) std::allocator<T>{}.deallocate(data_, capacity_);
    }
    // Takes the elements of `other` (this vector is empty and inline); leaves `other` empty.
    void steal(SmallVector& other) {
        if (other.on_heap()) {
            data_ = other.data_;
            capacity_ = other.capacity_;
            size_ = other.size_;
            other.data_ = other.inline_data();
            other.capacity_ = N;
            other.size_ = 0;
            return;
        }
        for (size_type i = 0; i < other.size_; ++i) std::construct_at(data_ + i, std::move(other.data_[i]));
        size_ = other.size_;
        other.clear();
    }

    alignas(T) std::byte inline_[sizeof(T) * N];
    T* data_ = inline_data();
    size_type size_ = 0;
    size_type capacity_ = N;
};
}  // namespace kelvra::runtime
