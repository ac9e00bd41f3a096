// The value comparisons of filters and expressions: `cmp_values` (filters),
// `eq_verdict` (`=`, `<>`, IN) and `value_cmp` (sort keys, MIN, MAX). They
// differ on purpose; grouping equality lives in group_key.hpp.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

#include "model/value.hpp"

namespace kelvra::runtime {
// Numbered as the syntax tree's binary operators, so an operator converts by its code.
enum class CmpOp : std::uint8_t { Lt = 5, Gt = 6, Le = 7, Ge = 8, Eq = 9, Ne = 10 };

// The two-valued filter comparison: a null, two kinds without a common order
// or a Path on either side give false; a numeric pair with a NaN is equal.
bool cmp_values(const model::Value& left, CmpOp op, const model::Value& right);
// The same for an operator enumeration using the codes 5 to 10; others give false.
template <class Op>
    requires(std::is_enum_v<Op> && !std::is_same_v<Op, CmpOp>)
bool cmp_values(const model::Value& left, Op op, const model::Value& right) {
    const auto code = static_cast<long long>(std::to_underlying(op));
    if (code < static_cast<long long>(CmpOp::Lt) || code > static_cast<long long>(CmpOp::Ne)) return false;
    return cmp_values(left, static_cast<CmpOp>(code), right);
}

enum class EqVerdict : std::uint8_t {
    False = 0,
    True = 1,
    Unknown = 2,       // a null took part
    Incomparable = 3,  // the two kinds cannot be compared
};

// The verdict of `=`: Unknown when either side is null, Incomparable for two
// kinds that cannot be compared.
EqVerdict eq_verdict(const model::Value& left, const model::Value& right);
// The first False or Incomparable pair decides False; else any Unknown makes
// Unknown; else True. Zipped sequences of different lengths are False.
EqVerdict eq_fold(std::span<const std::pair<model::Value, model::Value>> pairs);
EqVerdict eq_fold(std::span<const model::Value> left, std::span<const model::Value> right);

// The order of ORDER BY keys, MIN and MAX; a null, two different kinds (other
// than numbers), NaN and the composite kinds are unordered.
std::partial_ordering value_cmp(const model::Value& left, const model::Value& right);
}  // namespace kelvra::runtime
