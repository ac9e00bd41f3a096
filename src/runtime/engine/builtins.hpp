// The closed table of built-in functions: name lookup, how many arguments each
// reads, and evaluation over argument values the caller has evaluated. The
// store reaches VECTOR through a small reader seam, so this table needs no
// store type.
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
#include "types/simple_type.hpp"

namespace kelvra::runtime::engine {

// Every built-in function, under its canonical upper-case name.
enum class Builtin : std::uint8_t {
    Ln,
    Abs,
    Sin,
    Cos,
    Tan,
    Exp,
    Ceil,
    Sqrt,
    Sign,
    Floor,
    Round,
    Radians,
    Degrees,
    Pow,
    Log,
    Cast,
    Date,
    LocalDatetime,
    Vector,
    Nodes,
    Edges,
    Elements,
    PathLength,
    Cardinality,
};
inline constexpr std::size_t kBuiltinCount = 24;

// The built-in stored under `name` (exactly, letter case included); absent for
// any other name.
std::optional<Builtin> find_builtin(std::string_view name);
// The canonical name ("LN", "POW", "LOCAL_DATETIME", "PATH_LENGTH").
std::string_view builtin_name(Builtin fn);

// The most argument values `fn` reads: CAST reads only its value (its target
// type is no value), the two-argument functions two, every other one.
// Arguments beyond these are never evaluated.
std::size_t builtin_value_arity(Builtin fn);

// What VECTOR learns from the store for one attribute and node.
struct VectorLookup {
    // False when no vector set of the attribute is loaded.
    bool attribute_loaded = false;
    // The node's components; absent when the node has no row.
    std::optional<std::span<const float>> row;
};

// The store's vector attributes as VECTOR reads them; the holder of the
// vector sets implements it.
class VectorReader {
public:
    // The attribute's row of `node`.
    virtual VectorLookup vector_row(std::string_view attribute, std::uint32_t node) const = 0;

protected:
    ~VectorReader() = default;
};

// What a call needs besides its argument values.
struct CallContext {
    // CAST's target: the bare type written as its second argument; null when
    // that argument is missing or not a bare type.
    const types::SimpleType* cast_target = nullptr;
    // Null: no attribute is loaded.
    const VectorReader* vectors = nullptr;
};

// One-argument numeric built-ins (LN, ABS, SIN, ..., DEGREES) over a number
// that is no null: of a double (an Int argument converted), absent where the
// function gives null (a result that is not finite, SIGN of NaN); ABS and
// SIGN of an Int are Ints.
std::optional<double> unary_numeric_double(Builtin fn, double x);
std::int64_t unary_numeric_int(Builtin fn, std::int64_t i);

// "unknown built-in function `{}`".
EvalError unknown_builtin(std::string_view name);

// Applies `fn` to its evaluated arguments (at most `builtin_value_arity(fn)`
// are read; fewer than the function takes are read as missing).
ExprResult eval_builtin(Builtin fn, std::span<const model::Value> args, const CallContext& context = {});

// Evaluates a call of the built-in named `name` with `written_args` argument
// expressions. `eval_arg(i)` evaluates the i-th argument expression to an
// ExprResult; arguments are evaluated left to right, up to the function's
// arity, and the first that fails is the call's result.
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
