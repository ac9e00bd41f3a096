// One end of a range: inclusive of a value, exclusive of a value, or open.
// Range lookups through a graph store take two of these over `Value`; the
// secondary indexes convert them to bounds over their own keys.
#pragma once

#include <cstdint>
#include <utility>

namespace kelvra::model {

enum class BoundKind : std::uint8_t { Included, Excluded, Unbounded };

template <class T>
struct RangeBound {
    BoundKind kind = BoundKind::Unbounded;
    T value{};  // meaningful only when kind is not Unbounded

    static RangeBound included(T v) { return {BoundKind::Included, std::move(v)}; }
    static RangeBound excluded(T v) { return {BoundKind::Excluded, std::move(v)}; }
    static RangeBound unbounded() { return {}; }

    bool is_unbounded() const { return kind == BoundKind::Unbounded; }
    bool is_inclusive() const { return kind == BoundKind::Included; }

    friend bool operator==(const RangeBound& a, const RangeBound& b) {
        if (a.kind != b.kind) return false;
        return a.kind == BoundKind::Unbounded || a.value == b.value;
    }
};

}  // namespace kelvra::model
