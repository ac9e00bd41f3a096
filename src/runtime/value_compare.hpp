// The value comparisons of filters and expressions: the two-valued filter
// comparison `cmp_values`, the four-valued equality `eq_verdict` behind `=`,
// `<>` and IN, and the partial order `value_cmp` behind sort keys, MIN and MAX.
// They disagree on purpose (a NaN pair is equal to a filter and unordered to a
// sort; an Int and a Float are equal to `=` and different groups to GROUP BY);
// grouping equality lives in group_key.hpp.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

#include "model/value.hpp"

namespace kelvra::runtime {

// The comparison operators, numbered as the syntax tree's binary operators
// number them, so that an operator converts by its code.
enum class CmpOp : std::uint8_t { Lt = 5, Gt = 6, Le = 7, Ge = 8, Eq = 9, Ne = 10 };

// The filter comparison of property predicates and join-engine filters. Never
// three-valued: a null on either side, two kinds without a common order, and a
// Path on either side all give false for every operator. A numeric pair with a
// NaN counts as equal. Lists and records answer only Eq and Ne (through
// `eq_verdict`); nodes and edges only Eq and Ne by kind and id.
bool cmp_values(const model::Value& left, CmpOp op, const model::Value& right);

// The same for any operator enumeration that uses the comparison codes 5 to
// 10; every other operator gives false.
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

// The verdict of `=` between two values: Unknown when either is null; an Int
// and a Float compare as doubles; a node and an edge are False; lists, paths
// and records compare element-wise (see `eq_fold`); two other values of one kind
// by structural equality; any other pair of kinds is Incomparable.
EqVerdict eq_verdict(const model::Value& left, const model::Value& right);

// Folds the verdicts of value pairs: the first False or Incomparable pair
// decides False; otherwise any Unknown pair makes the fold Unknown; else True.
EqVerdict eq_fold(std::span<const std::pair<model::Value, model::Value>> pairs);

// `eq_fold` over two sequences of one length, zipped (False when the lengths
// differ).
EqVerdict eq_fold(std::span<const model::Value> left, std::span<const model::Value> right);

// The order of ORDER BY keys, MIN and MAX. Int pairs compare exactly, numeric
// pairs with a Float as doubles (a NaN is unordered); strings by unsigned
// bytes, then length; false before true; dates and date-times by their counts.
// Every other pair is unordered: a null, two different kinds (other than
// numbers), and lists, records, nodes, edges and paths.
std::partial_ordering value_cmp(const model::Value& left, const model::Value& right);

}  // namespace kelvra::runtime
