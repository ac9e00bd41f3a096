// The set functions of aggregation: a streaming accumulator per aggregate and
// group (COUNT, SUM, AVG, MIN, MAX, COLLECT_LIST, with or without DISTINCT),
// `reduce_general_set` over a list of values, and the element-wise fold of an
// aggregate over one row's list. COUNT(*) needs no accumulator: its value is
// the number of rows of the group.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "model/value.hpp"
#include "runtime/engine/expr_result.hpp"
#include "runtime/group_key.hpp"

namespace kelvra::runtime::engine {

// The set functions, in the order of the syntax tree's set-function kinds.
enum class SetFunction : std::uint8_t { Count, Sum, Avg, Min, Max, CollectList };

// The set function of any enumeration that lists the kinds in this order.
template <class Kind>
    requires std::is_enum_v<Kind>
constexpr SetFunction to_set_function(Kind kind) noexcept {
    return static_cast<SetFunction>(std::to_underlying(kind));
}

// Folds the argument values of one aggregate, one row at a time. Nulls (and
// failed evaluations) are skipped; with DISTINCT, so is every value equal by
// grouping equality to one already taken. The result equals
// `reduce_general_set` over the values taken, in order.
class Accumulator {
public:
    Accumulator(SetFunction kind, bool distinct) noexcept : kind_(kind), distinct_(distinct) {}

    // Takes one row's evaluated argument; an evaluation error is skipped like a null.
    void add(const ExprResult& arg) {
        if (arg) add(*arg);
    }
    void add(const model::Value& value);
    void add(model::Value&& value);
    // Takes `n` rows whose argument evaluated to `arg`, as `n` calls of
    // `add` one after another would.
    void add_times(const ExprResult& arg, std::uint64_t n);

    // The aggregate's value over everything taken; the accumulator is spent.
    model::Value finish() &&;

private:
    // False when `value` is skipped: null, or already taken under DISTINCT.
    bool admit(const model::Value& value);
    // Folds a value that was admitted; `owned` may be moved from.
    template <class V>
    void take(V&& value);

    SetFunction kind_;
    bool distinct_;
    bool float_sum_ = false;  // SUM has met a Float
    std::int64_t count_ = 0;  // values (COUNT) or numbers (SUM, AVG) taken
    std::uint64_t int_sum_ = 0;  // wraps in two's complement
    double float_sum_value_ = 0.0;
    std::optional<model::Value> best_;  // MIN, MAX
    model::List items_;                 // COLLECT_LIST
    std::optional<GroupSet> seen_;      // DISTINCT
};

// One set function over values that are never null: COUNT their number, SUM
// an Int until the first Float and a Float from there on (non-numbers
// skipped), AVG a Float, MIN and MAX by `value_cmp` keeping the first of
// unordered values, COLLECT_LIST the values without all-null records. Over no
// values COUNT is 0, COLLECT_LIST the empty list and the others null.
model::Value reduce_general_set(SetFunction kind, std::span<const model::Value> values);

// An aggregate that folds a list inside one row (its argument reads a group
// variable): an error passes on; null folds as the empty list; a value that
// is not a list gives null; otherwise the list's elements fold like rows.
ExprResult fold_elementwise(SetFunction kind, bool distinct, const ExprResult& arg);

}  // namespace kelvra::runtime::engine
