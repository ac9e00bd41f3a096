// IndexKey: the normalised form of a property value that a secondary index can
// hold, and the rule deciding which values can be keys at all. An Int, a Str
// and a Bool are keys as they are; an integral finite Float within the signed
// 64-bit range is the same key as that Int; every other Float is a Float key;
// nothing else (null, lists, records, elements, paths, dates) can be a key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "model/value.hpp"

namespace kelvra::model {

class IndexKey {
public:
    // Variant positions, in this order.
    enum class Kind : std::uint8_t { Int, Float, Str, Bool };

    // An order-preserving code of a double: comparing codes as unsigned
    // integers orders the doubles numerically, -inf lowest and NaN (every NaN
    // made the canonical quiet NaN) highest.
    struct FloatCode {
        std::uint64_t code = 0;
        friend bool operator==(const FloatCode&, const FloatCode&) = default;
    };

    IndexKey() = default;  // Int 0

    static IndexKey of_int(std::int64_t v) { return IndexKey(Repr(std::in_place_index<0>, v)); }
    // A Float key as it is, without the integral normalisation of from_value.
    static IndexKey of_float(double v) { return IndexKey(Repr(std::in_place_index<1>, FloatCode{float_code(v)})); }
    static IndexKey of_str(std::string v) { return IndexKey(Repr(std::in_place_index<2>, std::move(v))); }
    static IndexKey of_bool(bool v) { return IndexKey(Repr(std::in_place_index<3>, v)); }

    // The key of a value, or nothing when the value cannot be a key.
    static std::optional<IndexKey> from_value(const Value& v);

    static std::uint64_t float_code(double v);
    static double float_from_code(std::uint64_t code);

    Kind kind() const { return static_cast<Kind>(repr_.index()); }
    // Unchecked in the manner of std::get: the caller tests kind() first.
    std::int64_t as_int() const { return std::get<0>(repr_); }
    std::uint64_t as_float_code() const { return std::get<1>(repr_).code; }
    double as_float() const { return float_from_code(as_float_code()); }
    const std::string& as_str() const { return std::get<2>(repr_); }
    bool as_bool() const { return std::get<3>(repr_); }

    // Structural: the same variant and payload (a Float by its code).
    friend bool operator==(const IndexKey&, const IndexKey&) = default;

    // Agrees with equality.
    std::uint64_t hash() const;

private:
    using Repr = std::variant<std::int64_t, FloatCode, std::string, bool>;
    explicit IndexKey(Repr r) : repr_(std::move(r)) {}

    Repr repr_;
};

}  // namespace kelvra::model

template <>
struct std::hash<kelvra::model::IndexKey> {
    std::size_t operator()(const kelvra::model::IndexKey& k) const noexcept { return static_cast<std::size_t>(k.hash()); }
};
