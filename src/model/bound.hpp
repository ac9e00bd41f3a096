// One end of a range: a value taken with itself (Included), without itself
// (Excluded), or no end at all (Unbounded). Range lookups through a graph store
// take two bounds over `Value`; the secondary indexes convert them to bounds
// over their own keys.
#pragma once

#include <cstdint>
#include <utility>

namespace kelvra::model {

enum class BoundKind : std::uint8_t { Unbounded, Included, Excluded };

template <class T>
struct Bound {
    BoundKind kind = BoundKind::Unbounded;
    T value{};  // unused when Unbounded

    static Bound unbounded() { return Bound{}; }
    static Bound included(T v) { return Bound{BoundKind::Included, std::move(v)}; }
    static Bound excluded(T v) { return Bound{BoundKind::Excluded, std::move(v)}; }

    bool is_unbounded() const { return kind == BoundKind::Unbounded; }
    friend bool operator==(const Bound&, const Bound&) = default;
};

}  // namespace kelvra::model
