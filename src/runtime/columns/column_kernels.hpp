// Expressions over the property columns of one node variable (or of several,
// their rows gathered by position), compiled once per statement (`Program`)
// and run a batch of rows at a time (`BatchRun`), with the general evaluator's results.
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
inline constexpr std::size_t kBatch = 1024;  // rows per batch

// The state of one row of a batch vector, and the kinds of lanes.
enum RowState : std::uint8_t { kValue = 0, kNull = 1, kError = 2 };
enum class Lane : std::uint8_t { Null, Int, Float, Bool, Str, Any };

// One batch of an expression's values: a lane of one kind and a state per
// row. A constant vector holds one row that stands for every row.
struct Vec {
    Lane lane = Lane::Null;
    bool constant = false;
    const std::uint8_t* state = nullptr;
    const std::int64_t* i = nullptr;
    const double* f = nullptr;
    const std::uint8_t* b = nullptr;
    const std::uint32_t* s = nullptr;  // Str: ids into `dict`
    const std::vector<std::string>* dict = nullptr;
    const std::uint64_t* prefix = nullptr;  // Str, when known: per id, its `str_prefix`
    const model::Value* any = nullptr;

    std::size_t at(std::size_t row) const noexcept { return constant ? 0 : row; }
    std::uint8_t state_at(std::size_t row) const noexcept { return state[at(row)]; }
    // The row's value; null for a null or failed row.
    model::Value value(std::size_t row) const;
    // Whether the row holds a value (neither null nor failed); whether it is
    // the boolean true (the rows a filter keeps).
    bool present(std::size_t row) const noexcept { return state[at(row)] == kValue; }
    bool is_true(std::size_t row) const noexcept;
};

// Whether `expr` reads only properties of `var` (of any variable `reads`
// accepts), constants and the operators a program compiles.
bool compiles(const syntax::Expr& expr, std::string_view var);
bool compiles_over(const syntax::Expr& expr, const std::function<bool(std::string_view var)>& reads);

// The parts of `conds` (split at AND, in order) that compile over the
// variables `reads` accepts and read two or more of them.
std::vector<const syntax::Expr*> pair_conditions(std::span<const syntax::Expr* const> conds,
                                                 const std::function<bool(std::string_view var)>& reads,
                                                 const std::function<void(std::string_view var)>& taken);
// A one-step body's conditions split at AND: over the far node alone (`own`)
// or both ends (`pairs`); false when some part compiles over neither.
bool step_parts(std::span<const syntax::Expr* const> conds, std::string_view near, std::string_view far,
                std::vector<const syntax::Expr*>& own, std::vector<const syntax::Expr*>& pairs);

// The compiled expressions of one statement over one node variable (or,
// through `over`, several).
class Program {
public:
    explicit Program(std::string var);
    static Program over(std::vector<std::string> vars);
    ~Program();
    Program(const Program& other);
    Program(Program&& other) noexcept;
    Program& operator=(const Program& other);
    Program& operator=(Program&& other) noexcept;
    // Adds `expr` (which `compiles`), or a pushed-down property predicate's
    // comparison, and answers its node.
    std::size_t add(const syntax::Expr& expr);
    std::size_t add_pred(const syntax::ValuePred& pred);
    // The property columns the nodes read, each once, in order of first use;
    // the variable (index into the program's) whose property attrs()[i] is.
    const std::vector<std::string>& attrs() const noexcept;
    std::size_t attr_var(std::size_t i) const noexcept;
    std::size_t size() const noexcept;
    // The property (index into attrs()) a node reads when it is a plain read.
    std::optional<std::size_t> column_attr(std::size_t node) const noexcept;

private:
    friend class BatchRun;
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
    // Evaluates every node (nodes [from, to), those before evaluated already)
    // over rows [begin, begin + n), n <= kBatch.
    void run(std::size_t begin, std::size_t n);
    void run(std::size_t begin, std::size_t n, std::size_t from, std::size_t to);
    // Evaluates every node over n <= kBatch rows gathered from the columns:
    // row r of variable v's property is at[v][r] in its column.
    void run_at(std::span<const std::uint32_t* const> at, std::size_t n);
    // The batch vector of a node after a run.
    const Vec& vec(std::size_t node) const noexcept { return vecs_[node]; }

private:
    std::vector<Vec> vecs_;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
}  // namespace kelvra::runtime::columns
