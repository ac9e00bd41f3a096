// The copies and moves of a held array, compiled for the element types of a
// triple index body.
#include "runtime/ltj/select_bitvec.hpp"

#include "runtime/ltj/edge_tuple.hpp"

namespace kelvra::runtime::ltj {

// A copy of an owned array aims its view at its own vector, which is declared and built before
// view_; a copy of a mapped array shares the holder and the span.
template <class T>
HeldArray<T>::HeldArray(const HeldArray& other)
    : owned_(other.owned_), view_(other.holder_ ? other.view_ : std::span<const T>(owned_)), holder_(other.holder_) {}

template <class T>
HeldArray<T>::HeldArray(HeldArray&& other) noexcept
    : owned_(std::move(other.owned_)),
      view_(other.holder_ ? other.view_ : std::span<const T>(owned_)),
      holder_(std::move(other.holder_)) {
    // Leaves the moved-from array empty rather than viewing storage it no longer holds.
    other.view_ = {};
}

template <class T>
HeldArray<T>& HeldArray<T>::operator=(HeldArray&& other) noexcept {
    if (this != &other) {
        // Read before holder_ is moved, since the move leaves other's holder null.
        const bool mapped = other.holder_ != nullptr;
        owned_ = std::move(other.owned_);
        view_ = mapped ? other.view_ : std::span<const T>(owned_);
        holder_ = std::move(other.holder_);
        other.view_ = {};
    }
    return *this;
}

template <class T>
HeldArray<T>& HeldArray<T>::operator=(const HeldArray& other) {
    // The temporary copy is moved in, so the view is set on this object's own vector.
    if (this != &other) *this = HeldArray(other);
    return *this;
}

template class HeldArray<std::uint32_t>;
template class HeldArray<std::uint64_t>;
template class HeldArray<EdgeTuple>;

}  // namespace kelvra::runtime::ltj
