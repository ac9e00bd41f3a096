// Box: the owning pointer to one child of a syntax tree. It is move-only, so
// a tree is copied only through the trees' explicit `clone`, and it compares
// by the pointed-to values, so tree equality is structural. Also the concept
// AlternativeOf, by which a tree converts from any one variant's payload, and
// clone_each, the deep copy of a list of trees, and checked_alternative, the
// checked variant access the trees share.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kelvra::syntax {

// Invariant: a Box holds a value from construction until it is moved from;
// a moved-from Box is empty and may only be assigned to or destroyed. T may be
// incomplete where a Box is declared; it must be complete where one is built,
// compared or destroyed.
template <class T>
class Box {
public:
    // Implicit, so that a child can be given by value where a Box is expected.
    Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
    explicit Box(std::unique_ptr<T> ptr) noexcept : ptr_(std::move(ptr)) {}

    Box(Box&&) noexcept = default;
    Box& operator=(Box&&) noexcept = default;
    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;
    ~Box() = default;

    T& operator*() noexcept { return *ptr_; }
    const T& operator*() const noexcept { return *ptr_; }
    T* operator->() noexcept { return ptr_.get(); }
    const T* operator->() const noexcept { return ptr_.get(); }
    T* get() noexcept { return ptr_.get(); }
    const T* get() const noexcept { return ptr_.get(); }

    // Takes the value out, leaving the Box empty.
    T take() {
        T value = std::move(*ptr_);
        ptr_.reset();
        return value;
    }

    // Equal when both hold equal values (or both are empty).
    friend bool operator==(const Box& a, const Box& b) {
        if (!a.ptr_ || !b.ptr_) return !a.ptr_ && !b.ptr_;
        return *a.ptr_ == *b.ptr_;
    }

private:
    std::unique_ptr<T> ptr_;
};

// Deep copies of a list of trees, each made by its own `clone`.
template <class T>
std::vector<T> clone_each(const std::vector<T>& items) {
    std::vector<T> out;
    out.reserve(items.size());
    for (const T& item : items) out.push_back(item.clone());
    return out;
}

namespace detail {
template <class T, class V>
struct is_alternative : std::false_type {};
template <class T, class... Ts>
struct is_alternative<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};
}  // namespace detail

// T (without cv and reference) is one of the alternatives of the variant V.
template <class T, class V>
concept AlternativeOf = detail::is_alternative<std::remove_cvref_t<T>, V>::value;

// The alternative T of `node`; otherwise calls `fail`, which must not return
// (the trees pass their own internal-error reporter).
template <class T, class V, class Fail>
decltype(auto) checked_alternative(V& node, Fail&& fail) {
    if (auto* p = std::get_if<T>(&node)) [[likely]]
        return *p;
    fail();
    std::unreachable();
}

}  // namespace kelvra::syntax
