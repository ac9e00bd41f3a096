// Index keys: conversion from values, the float code, the total order and hashing.
#include "store/index_key.hpp"

#include <bit>
#include <cmath>
#include <functional>
#include <ostream>

#include "support/format.hpp"
#include "support/hash_map.hpp"
#include "support/text_form.hpp"

namespace kelvra::store {

namespace {

// The top bit of a 64-bit pattern. float_code sets or clears it so that every non-negative
// double's code is above every negative double's code.
constexpr std::uint64_t kSignBit = 1ULL << 63;
constexpr std::uint64_t kCanonicalNaN = 0x7FF8000000000000ULL;
// The code of +inf; every code above it is a NaN.
constexpr std::uint64_t kPosInfCode = 0x7FF0000000000000ULL | kSignBit;
// Exactly 2^63, the smallest double above every int64. The range [-2^63, 2^63) is where truncating
// a double to int64 is exact.
constexpr double kTwo63 = 9223372036854775808.0;

// The rank of a kind's class in the key order. Int and Float share rank 0, so numbers of both
// kinds interleave by value, and the class of a mixed pair is settled here before any value is
// looked at. The final 3 is reached by no valid Kind.
int numeric_class(IndexKeyView::Kind k) {
    switch (k) {
        case IndexKeyView::Kind::Int:
        case IndexKeyView::Kind::Float:
            return 0;
        case IndexKeyView::Kind::Str:
            return 1;
        case IndexKeyView::Kind::Bool:
            return 2;
    }
    return 3;
}

// An integer against a double that is not NaN, by exact value.
std::strong_ordering cmp_int_double(std::int64_t i, double d) {
    // Any d at or above 2^63 exceeds INT64_MAX, and any d below -2^63 is under INT64_MIN, so the
    // answer needs no conversion.
    if (d >= kTwo63) return std::strong_ordering::less;
    if (d < -kTwo63) return std::strong_ordering::greater;
    // d lies in [-2^63, 2^63): its truncation is an exactly representable
    // int64, and d minus its truncation is exact.
    const double t = std::trunc(d);
    const auto ti = static_cast<std::int64_t>(t);
    // Integer parts first. For i = 3 and d = 3.5, t = 3 and ti = 3 are equal, frac = 0.5 > 0, so i
    // is less. For i = -3 and d = -3.5, t = -3, frac = -0.5, so i is greater.
    if (i != ti) return i <=> ti;
    const double frac = d - t;
    if (frac > 0) return std::strong_ordering::less;
    if (frac < 0) return std::strong_ordering::greater;
    return std::strong_ordering::equal;
}

// An Int key against a Float key (given by its code).
std::strong_ordering cmp_int_float(std::int64_t i, std::uint64_t code) {
    // The Float is a NaN, which sorts after every Int.
    if (code > kPosInfCode) return std::strong_ordering::less;  // NaN is above every number
    // Numbers compare by exact value, so a large int64 is never rounded through a double.
    const auto c = cmp_int_double(i, decode_float_code(code));
    // Equal values: the Int comes first, keeping the order total.
    return c == 0 ? std::strong_ordering::less : c;
}

// True for 3.0 and for -0.0, which gives Int(0). False for 2.5, for infinities and NaN (not
// finite), and for 1e19 (at or above 2^63).
bool float_is_int_key(double f) {
    return std::isfinite(f) && f == std::trunc(f) && f >= -kTwo63 && f < kTwo63;
}

}  // namespace

// NaN payloads collapse into one code, so all NaNs are one key. For 1.0 the sign is clear and
// setting it lifts the code above all negatives. For -1.0 the sign is set and complementing every
// bit clears it, which also reverses the order among negatives, so -2.0 gets a smaller code than
// -1.0.
std::uint64_t float_code(double d) {
    const std::uint64_t b = std::isnan(d) ? kCanonicalNaN : std::bit_cast<std::uint64_t>(d);
    return (b & kSignBit) ? ~b : (b | kSignBit);
}

// A set sign bit in the code means the double was non-negative, so clearing it restores the
// double. Otherwise the code was complemented, so complementing again restores it.
double decode_float_code(std::uint64_t code) {
    return std::bit_cast<double>((code & kSignBit) ? (code & ~kSignBit) : ~code);
}

std::optional<IndexKeyView> IndexKeyView::of_value(const model::Value& v) {
    using K = model::Value::Kind;
    switch (v.kind()) {
        case K::Int:
            // The int64 is kept as its two's-complement pattern, and int_value casts it back.
            return IndexKeyView{Kind::Int, static_cast<std::uint64_t>(v.as_int()), {}};
        case K::Float: {
            const double f = v.as_float();
            // An integral Float becomes an Int, so 3.0 and 3 give equal keys with equal hashes.
            if (float_is_int_key(f))
                return IndexKeyView{Kind::Int, static_cast<std::uint64_t>(static_cast<std::int64_t>(f)), {}};
            return IndexKeyView{Kind::Float, float_code(f), {}};
        }
        case K::Str:
            // The view borrows v's string, so v must outlive it.
            return IndexKeyView{Kind::Str, 0, v.as_str()};
        case K::Bool:
            return IndexKeyView{Kind::Bool, v.as_bool() ? 1U : 0U, {}};
        default:
            // Every other kind of value has no key.
            return std::nullopt;
    }
}

std::strong_ordering IndexKeyView::cmp(const IndexKeyView& a, const IndexKeyView& b) {
    const int ca = numeric_class(a.kind);
    const int cb = numeric_class(b.kind);
    // Different classes settle the order alone. For example, any Str is above any Int or Float (1
    // against 0).
    if (ca != cb) return ca <=> cb;
    switch (a.kind) {
        case Kind::Int:
            // Compare as signed values. Comparing the raw bits would put negative integers above
            // positive ones.
            if (b.kind == Kind::Int) return a.int_value() <=> b.int_value();
            return cmp_int_float(a.int_value(), b.bits);
        case Kind::Float:
            // float_code preserves order, so comparing the codes orders two Floats numerically,
            // with NaN highest.
            if (b.kind == Kind::Float) return a.bits <=> b.bits;
            // cmp_int_float takes the Int first, so `0 <=>` flips its result. If the Int is less
            // than the Float, the Float is greater.
            return 0 <=> cmp_int_float(b.int_value(), a.bits);
        case Kind::Str:
            return a.str <=> b.str;
        case Kind::Bool:
            // false (0) sorts before true (1).
            return a.bits <=> b.bits;
    }
    return std::strong_ordering::equal;
}

std::optional<IndexKey> IndexKey::from_value(const model::Value& v) {
    // Builds a borrowing view first, then from_view copies its string once into the owned key.
    const auto view = IndexKeyView::of_value(v);
    if (!view) return std::nullopt;
    return from_view(*view);
}

model::Value IndexKey::to_value() const {
    switch (kind_) {
        case Kind::Int:
            // A Float value that was integral and in range was turned into an Int key, so it comes
            // back as an Int value.
            return model::Value(as_int());
        case Kind::Float:
            return model::Value(as_float());
        case Kind::Str:
            return model::Value(str_);
        case Kind::Bool:
            return model::Value(as_bool());
    }
    return model::Value();
}

// Appends to `out` without clearing it, so several keys can be written into one buffer.
void IndexKey::debug(std::string& out) const {
    switch (kind_) {
        case Kind::Int:
            out += support::format("Int({})", as_int());
            return;
        case Kind::Float:
            out += "Float(";
            support::append_float_debug(out, as_float());
            out += ')';
            return;
        case Kind::Str:
            out += "Str(";
            support::append_quoted_debug(out, str_);
            out += ')';
            return;
        case Kind::Bool:
            out += as_bool() ? "Bool(true)" : "Bool(false)";
            return;
    }
}

std::string IndexKey::debug_string() const {
    std::string out;
    debug(out);
    return out;
}

std::ostream& operator<<(std::ostream& os, const IndexKey& k) { return os << k.debug_string(); }

std::optional<Bound<IndexKeyView>> bound_to_key_view(const Bound<model::Value>& b) {
    // An unbounded bound needs no key and can never fail.
    if (b.is_unbounded()) return Bound<IndexKeyView>{};
    const auto key = IndexKeyView::of_value(b.value);
    // A bound whose value has no key makes the whole conversion fail.
    if (!key) return std::nullopt;
    return Bound<IndexKeyView>{b.kind, *key};
}

std::optional<Bound<IndexKey>> bound_to_key(const Bound<model::Value>& b) {
    const auto view = bound_to_key_view(b);
    if (!view) return std::nullopt;
    // from_view copies the string, so the result no longer borrows from `b`.
    return Bound<IndexKey>{view->kind, view->is_unbounded() ? IndexKey() : IndexKey::from_view(view->value)};
}

// The view borrows from `b`'s key, so `b` must outlive it.
Bound<IndexKeyView> bound_view(const Bound<IndexKey>& b) { return Bound<IndexKeyView>{b.kind, b.value.view()}; }

bool range_is_empty(const Bound<IndexKeyView>& lower, const Bound<IndexKeyView>& upper) {
    // An open end always admits keys.
    if (lower.is_unbounded() || upper.is_unbounded()) return false;
    const auto c = IndexKeyView::cmp(lower.value, upper.value);
    if (c > 0) return true;
    // With equal ends, [5,5] holds 5, but [5,5) and (5,5] hold nothing.
    return c == 0 && (lower.kind == BoundKind::Excluded || upper.kind == BoundKind::Excluded);
}

}  // namespace kelvra::store
