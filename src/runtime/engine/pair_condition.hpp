// A condition over the pairs of a comma join whose two sides share no
// variable, taken apart once when the pattern is compiled so that the pairs
// are tested without building a joined row each.
//
// Every largest subexpression that reads the variables of one side only (or
// none) and cannot tell how often it runs is a leaf: it is evaluated by the
// general evaluator once per row of its side. Above the leaves the condition
// must consist of the operators the pair kernel knows (`+ - *`, the six
// comparisons, AND, OR, NOT and negation); each of them passes an operand's
// error on, so any error makes the whole condition not true. The kernel
// computes over numbers, booleans and nulls exactly as the evaluator does;
// for any other kind of operand it answers `General` and the caller
// evaluates the condition on the joined row. A condition that cannot be
// taken apart this way is always evaluated on the joined row.
//
// Each equality `X = Y` (the whole condition, or an operand of a conjunction
// at its top) whose sides read one side of the join each is a `key`: only
// pairs whose keys are all `eq_verdict` True can satisfy the condition, so
// the right rows are found through a hash of their keys (`equality_hash`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "model/value.hpp"
#include "runtime/engine/expr_result.hpp"
#include "syntax/expr.hpp"
#include "syntax/path_pattern.hpp"

namespace kelvra::runtime::engine {

// One leaf value as the kernel reads it.
struct PairCell {
    enum class Tag : std::uint8_t { Null, Int, Float, Bool, Error, Other };
    Tag tag = Tag::Null;
    bool b = false;
    std::int64_t i = 0;
    double f = 0.0;

    static PairCell of(const ExprResult& r) noexcept;
};

// What the kernel answers for one pair.
enum class PairVerdict : std::uint8_t { True, NotTrue, General };

struct PairCondition {
    // One step of the postfix program over a stack of cells.
    struct Step {
        enum class Code : std::uint8_t { Left, Right, Add, Sub, Mul, Lt, Gt, Le, Ge, Eq, Ne, And, Or, Not, Neg };
        Code code = Code::Left;
        // The leaf's position among its side's leaves (Left, Right).
        std::uint16_t slot = 0;
    };
    // The two sides of an equality key, as positions among the leaves.
    struct Key {
        std::uint16_t left = 0;
        std::uint16_t right = 0;
    };

    // Evaluated once per row of each side (a constant counts as left).
    std::vector<const syntax::Expr*> left_leaves;
    std::vector<const syntax::Expr*> right_leaves;
    // Empty when the condition is always evaluated on the joined row.
    std::vector<Step> program;
    // The equality keys, in the order of the conjunction.
    std::vector<Key> keys;
    // The condition is the conjunction of the keys and nothing else: a pair
    // holds exactly when every key is equal.
    bool keys_whole = false;

    // The condition taken apart for sides binding `left_vars` and
    // `right_vars` (which share no name); absent when it reads a name
    // neither side binds, or a name of one side only. `cond` must outlive it.
    static std::optional<PairCondition> compile(const syntax::Expr& cond, const syntax::NameSet& left_vars,
                                                const syntax::NameSet& right_vars);

    // The program over one left row's and one right row's leaf cells.
    PairVerdict evaluate(std::span<const PairCell> left, std::span<const PairCell> right) const noexcept;

    // The program over one left row's and one right row's leaf cells.
    bool compiled() const noexcept { return !program.empty(); }

    // Set when the program, given leaves that are all integers, computes
    // integers and booleans only (no null or error can arise) and ends in a
    // boolean: `evaluate_ints` then decides pairs a block at a time.
    bool ints = false;

    // The program for one left row whose leaves are the integers `left`,
    // against `n` right rows whose leaves are all integers: leaf k of row j
    // is `right[k * stride + j]`. Writes 1 for each pair that holds and 0 for
    // the others into `out`; `scratch` holds at least
    // `pair_stack_depth * n` values. Requires `ints`.
    void evaluate_ints(std::span<const std::int64_t> left, const std::int64_t* right, std::size_t stride,
                       std::size_t n, std::uint8_t* out, std::int64_t* scratch) const noexcept;

    // The verdict shared by every pair of one left row with integer leaves
    // `left` and right rows whose integer leaf k lies in [lo[k], hi[k]], when
    // the program's bounds tell it; absent when pairs may differ or a bound
    // would leave the 64-bit range. Requires `ints`.
    std::optional<bool> decide_ints(std::span<const std::int64_t> left, std::span<const std::int64_t> lo,
                                    std::span<const std::int64_t> hi) const noexcept;
};

// The deepest stack a program may need.
inline constexpr std::size_t pair_stack_depth = 32;

// A hash of `v` that two values share whenever `eq_verdict` calls them True
// (numbers by their value as a double, -0.0 as 0.0); absent for a null and
// for the kinds it does not cover (lists, records, paths, temporal
// values), which leave the hash route.
std::optional<std::uint64_t> equality_hash(const model::Value& v) noexcept;

}  // namespace kelvra::runtime::engine
