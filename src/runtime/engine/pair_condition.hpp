// A condition over the pairs of a comma join whose sides share no variable,
// taken apart once when the pattern is compiled so that pairs are tested
// without building a joined row each (`PairCondition`).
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

// `General`: the caller evaluates the condition on the joined row.
enum class PairVerdict : std::uint8_t { True, NotTrue, General };

struct PairCondition {
    // One step of the postfix program over a stack of cells; Left and Right
    // push the leaf at `slot` among their side's leaves.
    struct Step {
        enum class Code : std::uint8_t { Left, Right, Add, Sub, Mul, Lt, Gt, Le, Ge, Eq, Ne, And, Or, Not, Neg };
        Code code = Code::Left;
        std::uint16_t slot = 0;
    };
    // An equality key: the leaf positions of its two sides.
    struct Key {
        std::uint16_t left = 0, right = 0;
    };

    // Evaluated once per row of each side (a constant counts as left).
    std::vector<const syntax::Expr*> left_leaves, right_leaves;
    std::vector<Step> program;  // empty: always evaluated on the joined row
    std::vector<Key> keys;      // in the order of the conjunction
    bool keys_whole = false;    // the condition is the keys' conjunction alone
    bool ints = false;          // integer leaves give integers and booleans only

    // Absent when `cond` reads a name neither side binds (the sides share no
    // name), or a name of one side only; `cond` must outlive the result.
    static std::optional<PairCondition> compile(const syntax::Expr& cond, const syntax::NameSet& left_vars,
                                                const syntax::NameSet& right_vars);
    bool compiled() const noexcept { return !program.empty(); }
    // The program over one left row's and one right row's leaf cells.
    PairVerdict evaluate(std::span<const PairCell> left, std::span<const PairCell> right) const noexcept;
    // Requires `ints`. One left row against `n` right rows (leaf k of row j at
    // right[k * stride + j]): 1 or 0 per pair into `out`; `scratch` holds
    // `pair_stack_depth * n` values.
    void evaluate_ints(std::span<const std::int64_t> left, const std::int64_t* right, std::size_t stride,
                       std::size_t n, std::uint8_t* out, std::int64_t* scratch) const noexcept;
    // Requires `ints`. The verdict shared by every right row whose leaf k lies
    // in [lo[k], hi[k]], when the bounds tell it.
    std::optional<bool> decide_ints(std::span<const std::int64_t> left, std::span<const std::int64_t> lo,
                                    std::span<const std::int64_t> hi) const noexcept;
};

// The deepest stack a program may need.
inline constexpr std::size_t pair_stack_depth = 32;

// A hash two values share whenever `eq_verdict` calls them True; absent for a
// null and for the kinds it does not cover.
std::optional<std::uint64_t> equality_hash(const model::Value& v) noexcept;
}  // namespace kelvra::runtime::engine
