// The value functions of expressions over evaluated values: the operators, the
// closed table of built-in functions, and the conversions built-ins share with ORDER BY.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "model/value.hpp"
#include "runtime/engine/expr_result.hpp"
#include "syntax/expr.hpp"
#include "types/simple_type.hpp"

namespace kelvra::runtime::engine {
// Whether `op` applies to the operand kinds as a temporal operation, which
// skips the operand check.
bool temporal_binop_applies(syntax::BinOp op, model::Value::Kind left, model::Value::Kind right) noexcept;
// Whether `value` passes the operand check of `op`: null or of its operand type.
bool binop_accepts(syntax::BinOp op, const model::Value& value) noexcept;
// Whether `value` has the operand type of `op`; null is the caller's to handle.
bool unop_accepts(syntax::UnOp op, const model::Value& value) noexcept;
// Over operands that passed the check (or form a temporal pair). Nulls give
// null except for =, <>, AND, OR and IN, which are three-valued.
ExprResult eval_binop(syntax::BinOp op, const model::Value& left, const model::Value& right);
// Over an operand that passed `unop_accepts`, or null (giving null).
model::Value eval_unop(syntax::UnOp op, const model::Value& operand);
// "cannot cast {} to {}" with the value's and the type's text forms.
EvalError cannot_cast(const model::Value& value, const types::SimpleType& type);

// CAST to INTEGER or FLOAT (the only targets); null stays null, every other
// pair of value and target is an evaluation error.
ExprResult cast_value_to_type(const model::Value& value, const types::SimpleType& target);
// The day count of a record of Int fields year, month and day; absent when
// they name no day or it lies beyond 32 bits.
std::optional<std::int32_t> date_from_record(const model::Record& record);
// The millisecond count of a record of those fields plus hour, minute, second
// and millisecond (0 when missing); absent when any is out of range.
std::optional<std::int64_t> datetime_from_record(const model::Record& record);
// The wall clock since 1970-01-01T00:00 UTC in milliseconds and in whole
// days; 0 before 1970.
std::int64_t now_epoch_millis();
std::int32_t now_epoch_days();

// Every built-in function, under its canonical upper-case name.
enum class Builtin : std::uint8_t {
    Ln, Abs, Sin, Cos, Tan, Exp, Ceil, Sqrt, Sign, Floor, Round, Radians, Degrees, Pow, Log, Cast, Date,
    LocalDatetime, Vector, Nodes, Edges, Elements, PathLength, Cardinality
};
inline constexpr std::size_t kBuiltinCount = 24;

// The built-in stored under `name`, letter case included; absent for any other.
std::optional<Builtin> find_builtin(std::string_view name);
std::string_view builtin_name(Builtin fn);
// The most argument values `fn` reads; arguments beyond are never evaluated.
std::size_t builtin_value_arity(Builtin fn);

// What VECTOR learns from the store for one attribute and node.
struct VectorLookup {
    bool attribute_loaded = false;            // some vector set of the attribute is loaded
    std::optional<std::span<const float>> row;  // the node's components; absent: no row
};

// The store's vector attributes as VECTOR reads them.
class VectorReader {
public:
    virtual VectorLookup vector_row(std::string_view attribute, std::uint32_t node) const = 0;

protected:
    ~VectorReader() = default;
};

// What a call needs besides its argument values.
struct CallContext {
    const types::SimpleType* cast_target = nullptr;  // CAST's bare type argument; null when missing
    const VectorReader* vectors = nullptr;           // null: no attribute is loaded
};

// The one-argument numeric built-ins over a number that is not null: of a
// double, absent where the function gives null; ABS and SIGN of an Int.
std::optional<double> unary_numeric_double(Builtin fn, double x);
std::int64_t unary_numeric_int(Builtin fn, std::int64_t i);

// Applies `fn` to its evaluated arguments; missing ones are read as missing.
ExprResult eval_builtin(Builtin fn, std::span<const model::Value> args, const CallContext& context = {});
EvalError unknown_builtin(std::string_view name);

// A call of the built-in `name` with `written_args` argument expressions;
// `eval_arg(i)` evaluates them left to right up to the function's arity, and
// the first that fails is the call's result.
template <class EvalArg>
ExprResult eval_call(std::string_view name, std::size_t written_args, EvalArg&& eval_arg,
                     const CallContext& context = {}) {
    const std::optional<Builtin> fn = find_builtin(name);
    if (!fn) return std::unexpected(unknown_builtin(name));
    const std::size_t count = std::min(written_args, builtin_value_arity(*fn));
    std::array<model::Value, 2> values;
    for (std::size_t i = 0; i < count; ++i) {
        ExprResult arg = eval_arg(i);
        if (!arg) return arg;
        values[i] = std::move(*arg);
    }
    return eval_builtin(*fn, std::span<const model::Value>(values.data(), count), context);
}
}  // namespace kelvra::runtime::engine
