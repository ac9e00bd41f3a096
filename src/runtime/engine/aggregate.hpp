// The set functions of aggregation: a streaming accumulator per aggregate and
// group, the reduction of a list of values, and the element-wise fold of an
// aggregate over one row's list.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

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

// Folds one aggregate's argument values a row at a time, skipping nulls and
// failed evaluations (with DISTINCT also values equal by grouping equality to
// one taken); the result is `reduce_general_set` over the values taken.
class Accumulator {
public:
    Accumulator(SetFunction kind, bool distinct) noexcept : kind_(kind), distinct_(distinct) {}

    void add(const ExprResult& arg) {
        if (arg) add(*arg);
    }
    void add(const model::Value& value);
    void add(model::Value&& value);
    // `n` rows whose argument evaluated to `arg`, at once: as `n` calls of
    // `add`, except that a float SUM or an AVG adds `arg` * n in one rounding.
    void add_times(const ExprResult& arg, std::uint64_t n);
    // The value over everything taken; the accumulator is spent.
    model::Value finish() &&;

private:
    bool admit(const model::Value& value);  // false: the value is skipped
    template <class V>
    void take(V&& value);

    SetFunction kind_;
    bool distinct_;
    bool float_sum_ = false;            // SUM has met a Float
    std::int64_t count_ = 0;            // values (COUNT) or numbers (SUM, AVG) taken
    std::uint64_t int_sum_ = 0;         // wraps in two's complement
    double float_sum_value_ = 0.0;
    std::optional<model::Value> best_;  // MIN, MAX
    model::List items_;                 // COLLECT_LIST
    std::optional<GroupSet> seen_;      // DISTINCT
};

// One set function over values that are never null; over none COUNT is 0,
// COLLECT_LIST the empty list and the others null.
model::Value reduce_general_set(SetFunction kind, std::span<const model::Value> values);

// An aggregate folding a list inside one row: an error passes on, null folds
// as the empty list, a value that is not a list gives null.
ExprResult fold_elementwise(SetFunction kind, bool distinct, const ExprResult& arg);
}  // namespace kelvra::runtime::engine
