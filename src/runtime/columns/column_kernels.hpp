// Expressions over the property columns of one node variable (or of several,
// their rows gathered by position), compiled once per statement (`Program`)
// and run a batch of rows at a time (`BatchRun`).
//
// A compiled expression is a list of nodes, every node after its operands;
// running a batch evaluates each node once into a vector of the batch's rows
// (`Vec`): a lane of one kind (Int, Float, Bool, Str as dictionary ids, or
// `Value`s) and a state per row (a value, null, or an evaluation error).
// An expression compiled twice (a GROUP BY key and its RETURN item) is one
// node. Typed kernels take the common pairs of lanes (numbers with numbers,
// strings with strings, a string with a constant through its dictionary's
// ids or the strings' leading bytes, bools with bools); every other pair
// goes through the general evaluator's operator table row by row, so
// results, nulls and errors are those of the general evaluator. Every
// construct a column scan runs drops or nulls an evaluation error silently,
// so errors are kept as a state without their messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/value.hpp"
#include "runtime/columns/property_column.hpp"
#include "syntax/descriptor.hpp"
#include "syntax/expr.hpp"

namespace kelvra::runtime::columns {

// Rows per batch.
inline constexpr std::size_t kBatch = 1024;

// The state of one row of a batch vector.
enum RowState : std::uint8_t { kValue = 0, kNull = 1, kError = 2 };

enum class Lane : std::uint8_t { Null, Int, Float, Bool, Str, Any };

// One batch of an expression's values. A constant vector holds one row that
// stands for every row. For Str, `s` indexes `dict`.
struct Vec {
    Lane lane = Lane::Null;
    bool constant = false;
    const std::uint8_t* state = nullptr;
    const std::int64_t* i = nullptr;
    const double* f = nullptr;
    const std::uint8_t* b = nullptr;
    const std::uint32_t* s = nullptr;
    const std::vector<std::string>* dict = nullptr;
    // For Str, when known: per id of `dict`, the string's `str_prefix`.
    const std::uint64_t* prefix = nullptr;
    const model::Value* any = nullptr;

    std::size_t at(std::size_t row) const noexcept { return constant ? 0 : row; }
    std::uint8_t state_at(std::size_t row) const noexcept { return state[at(row)]; }
    // The row's value; null for a null or failed row.
    model::Value value(std::size_t row) const;
    // Whether the row holds a value: neither null nor failed.
    bool present(std::size_t row) const noexcept { return state[at(row)] == kValue; }
    // Whether the row is the boolean true (the rows a filter keeps).
    bool is_true(std::size_t row) const noexcept;
};

// Whether `expr` reads only properties of `var`, constants and the operators
// a program compiles: arithmetic, comparisons, AND, OR, NOT, negation,
// IS [NOT] NULL, IN a constant list, CASE and the built-ins of numbers (ABS,
// FLOOR, ROUND, SQRT, POW, ...).
bool compiles(const syntax::Expr& expr, std::string_view var);
// The same over the properties of any variable `reads(var)` accepts.
bool compiles_over(const syntax::Expr& expr, const std::function<bool(std::string_view var)>& reads);

// The parts of `conds` (split at AND, in order) that compile over the
// variables `reads` accepts and read two or more of them; `taken(var)` is
// called for the variables of each part taken, in the order it reads them.
std::vector<const syntax::Expr*> pair_conditions(std::span<const syntax::Expr* const> conds,
                                                 const std::function<bool(std::string_view var)>& reads,
                                                 const std::function<void(std::string_view var)>& taken);

// The conditions `conds` of a body of one edge step, split at AND (in
// order): the parts that compile over the far node `far` alone into `own`,
// those that compile over both ends (reading the near node `near`) into
// `pairs`; false when some part compiles over neither.
bool step_parts(std::span<const syntax::Expr* const> conds, std::string_view near, std::string_view far,
                std::vector<const syntax::Expr*>& own, std::vector<const syntax::Expr*>& pairs);

// The compiled expressions of one statement over one node variable.
class Program {
public:
    explicit Program(std::string var);
    // A program over the properties of several variables, whose rows are
    // read a variable's positions at a time (`BatchRun::run_at`).
    static Program over(std::vector<std::string> vars);
    ~Program();
    Program(const Program& other);
    Program(Program&& other) noexcept;
    Program& operator=(const Program& other);
    Program& operator=(Program&& other) noexcept;

    // Adds `expr` (which `compiles`) and answers its node.
    std::size_t add(const syntax::Expr& expr);
    // Adds the filter comparison of a pushed-down property predicate.
    std::size_t add_pred(const syntax::ValuePred& pred);
    // The property columns the nodes read, each once, in order of first use.
    const std::vector<std::string>& attrs() const noexcept;
    // The variable (index into the program's) whose property attrs()[i] is.
    std::size_t attr_var(std::size_t i) const noexcept;
    std::size_t size() const noexcept;
    // The property (index into attrs()) a node reads when it is a plain
    // property read.
    std::optional<std::size_t> column_attr(std::size_t node) const noexcept;

private:
    friend class BatchRun;
    // The variables, the property columns and the compiled nodes
    // (column_kernels.cpp).
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One run of a program: the columns it reads and a buffer per node, reused
// batch after batch.
class BatchRun {
public:
    // `columns[i]` is the column of `program.attrs()[i]`; all of one length.
    BatchRun(const Program& program, std::vector<std::shared_ptr<const PropertyColumn>> columns);
    ~BatchRun();
    BatchRun(BatchRun&& other) noexcept;

    // Evaluates every node over rows [begin, begin + n), n <= kBatch.
    void run(std::size_t begin, std::size_t n);
    // Evaluates nodes [from, to) over rows [begin, begin + n), the nodes
    // before `from` evaluated over the same rows already.
    void run(std::size_t begin, std::size_t n, std::size_t from, std::size_t to);
    // Evaluates every node over n <= kBatch rows gathered from the columns:
    // row r of a property of the program's variable v is at[v][r] in its
    // column (each below the columns' length).
    void run_at(std::span<const std::uint32_t* const> at, std::size_t n);
    // The batch vector of a node after `run`.
    const Vec& vec(std::size_t node) const noexcept { return vecs_[node]; }

private:
    // A vector per node, read inline by callers that take rows one by one.
    std::vector<Vec> vecs_;
    // The program, its columns, the buffers the vectors point into and the
    // kernels that fill them (column_kernels.cpp).
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelvra::runtime::columns
