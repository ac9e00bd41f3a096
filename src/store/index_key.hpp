// The normalised form of an indexable property value (`IndexKey`), its
// borrowed form for allocation-free lookups (`IndexKeyView`), the total order
// and hashing that index maps use, and range bounds over keys and values.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "model/bound.hpp"
#include "model/value.hpp"
#include "support/hash_map.hpp"

namespace kelvra::store {

// The order-preserving code of a double: NaN is first replaced by the canonical
// quiet NaN; a clear sign bit is set, a set sign bit complements every bit.
// Unsigned comparison of codes orders the doubles numerically, -inf lowest and
// NaN highest, -0.0 just below 0.0.
std::uint64_t float_code(double d);
// The double of a code; the inverse of float_code on canonical values.
double decode_float_code(std::uint64_t code);

// A key borrowed from an IndexKey or a Value. `bits` holds the integer (as its
// two's-complement pattern), the float code, or 0/1 for a boolean; `str` is set
// only for Str keys and must outlive the view.
struct IndexKeyView {
    enum class Kind : std::uint8_t { Int, Float, Str, Bool };

    Kind kind = Kind::Int;
    std::uint64_t bits = 0;
    std::string_view str;

    std::int64_t int_value() const { return static_cast<std::int64_t>(bits); }
    double float_value() const { return decode_float_code(bits); }
    bool bool_value() const { return bits != 0; }

    // The key of a value without copying its string; nothing for values that
    // cannot be indexed. Same rules as IndexKey::from_value.
    static std::optional<IndexKeyView> of_value(const model::Value& v);

    // The order of keys: Int and Float form one numeric class, then Str, then
    // Bool. Numbers compare by exact value (an Int against a Float never goes
    // through a rounding conversion; NaN is above every number); an Int and a
    // Float of equal value order the Int first, and two Floats by their codes,
    // so this is a total order that agrees with equality. Strings compare
    // bytewise (unsigned), a prefix first; false before true.
    static std::strong_ordering cmp(const IndexKeyView& a, const IndexKeyView& b);

    friend bool operator==(const IndexKeyView& a, const IndexKeyView& b) {
        return a.kind == b.kind && a.bits == b.bits && a.str == b.str;
    }

    // Inline: it sits on the lookup path of every hash index probe.
    std::size_t hash() const {
        const std::uint64_t seed = support::hash_combine(support::process_hash_key(), static_cast<std::uint64_t>(kind));
        const std::uint64_t payload = kind == Kind::Str ? std::hash<std::string_view>{}(str) : bits;
        return static_cast<std::size_t>(support::hash_combine(seed, payload));
    }
};

// An owned index key. Equality is structural (same variant, same payload; a
// Float by its code, a Str byte for byte) and hashing agrees with it.
class IndexKey {
public:
    using Kind = IndexKeyView::Kind;

    IndexKey() = default;  // Int(0)

    static IndexKey make_int(std::int64_t i) { return IndexKey(Kind::Int, static_cast<std::uint64_t>(i), {}); }
    // A Float key as given (no conversion of integral values; NaN canonicalised).
    static IndexKey make_float(double d) { return IndexKey(Kind::Float, float_code(d), {}); }
    static IndexKey make_str(std::string s) { return IndexKey(Kind::Str, 0, std::move(s)); }
    static IndexKey make_bool(bool b) { return IndexKey(Kind::Bool, b ? 1 : 0, {}); }
    static IndexKey from_view(const IndexKeyView& v) { return IndexKey(v.kind, v.bits, std::string(v.str)); }

    // Int and Bool and Str values give their keys; a Float that is finite,
    // integral and in [-2^63, 2^63) gives the Int of that value (so -0.0 gives
    // Int(0)); every other Float gives a Float key. Other values give nothing.
    static std::optional<IndexKey> from_value(const model::Value& v);

    static std::strong_ordering cmp(const IndexKey& a, const IndexKey& b) {
        return IndexKeyView::cmp(a.view(), b.view());
    }

    Kind kind() const { return kind_; }
    std::int64_t as_int() const { return static_cast<std::int64_t>(bits_); }
    std::uint64_t as_float_code() const { return bits_; }
    double as_float() const { return decode_float_code(bits_); }
    const std::string& as_str() const { return str_; }
    bool as_bool() const { return bits_ != 0; }

    IndexKeyView view() const { return IndexKeyView{kind_, bits_, str_}; }

    // The value the key stands for: Int, Float, Str or Bool.
    model::Value to_value() const;

    // Int(3), Float(2.5), Str("a"), Bool(true).
    void debug(std::string& out) const;
    std::string debug_string() const;

    friend bool operator==(const IndexKey& a, const IndexKey& b) { return a.view() == b.view(); }

private:
    IndexKey(Kind kind, std::uint64_t bits, std::string str) : kind_(kind), bits_(bits), str_(std::move(str)) {}

    Kind kind_ = Kind::Int;
    std::uint64_t bits_ = 0;
    std::string str_;
};

std::ostream& operator<<(std::ostream& os, const IndexKey& k);

inline IndexKeyView key_view(const IndexKey& k) { return k.view(); }
inline IndexKeyView key_view(const IndexKeyView& k) { return k; }

// Transparent hash, equality and order over IndexKey and IndexKeyView, so maps
// keyed by IndexKey are searched with a view without building a key.
struct IndexKeyHash {
    using is_transparent = void;
    template <class K>
    std::size_t operator()(const K& k) const { return key_view(k).hash(); }
};
struct IndexKeyEq {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const { return key_view(a) == key_view(b); }
};
struct IndexKeyLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const { return IndexKeyView::cmp(key_view(a), key_view(b)) < 0; }
};

// One end of a range; the graph access interface passes bounds of this type.
using model::Bound;
using model::BoundKind;

// Unbounded stays unbounded; a bound value keeps its inclusion and becomes its
// key; nothing when the value cannot be indexed.
std::optional<Bound<IndexKey>> bound_to_key(const Bound<model::Value>& b);
// The same without copying strings; the views borrow from `b`.
std::optional<Bound<IndexKeyView>> bound_to_key_view(const Bound<model::Value>& b);
// A key bound as a borrowed bound.
Bound<IndexKeyView> bound_view(const Bound<IndexKey>& b);

// True when no key can lie between the two bounds: the lower above the upper,
// or both equal with at least one excluded. Such a range must never reach a
// sorted-map walk.
bool range_is_empty(const Bound<IndexKeyView>& lower, const Bound<IndexKeyView>& upper);

}  // namespace kelvra::store
