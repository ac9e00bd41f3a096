// The receiver of rows streamed one at a time (`RowConsumer`), through which
// the runtime's counts, aggregates and projections take rows from whichever
// piece finds them; and the small reads of a row they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/result_row.hpp"
#include "syntax/expr.hpp"

namespace kelvra::runtime::engine {
struct ConsumerKind;

// Takes the rows in the search's order and may move from them; `accept`
// answers whether the search goes on.
class RowConsumer {
public:
    // What it reads of a row: nothing (it counts; rows come empty), the
    // bindings alone, or the bindings and the paths.
    enum class Content : std::uint8_t { Nothing, Bindings, Paths };

    virtual bool accept(ResultRow& row) = 0;
    virtual Content content() const { return Content::Paths; }
    // With `Content::Bindings`: the variables it reads; absent for all.
    virtual std::optional<std::set<std::string>> read_vars() const { return std::nullopt; }
    // `n` rows that agree on what it reads (`row` holds that much); by
    // default `accept` of a copy n times.
    virtual bool accept_count(ResultRow& row, std::uint64_t n);
    // What it takes besides rows one at a time (node_batches.hpp); by default nothing.
    virtual const ConsumerKind& kind() const noexcept;

protected:
    ~RowConsumer() = default;
};

// Keeps the rows handed to it, at most `limit` (0: every row).
class CollectRows final : public RowConsumer {
public:
    explicit CollectRows(std::size_t limit) noexcept : limit_(limit) {}
    bool accept(ResultRow& row) override;
    IntermediateResult take() && { return std::move(rows_); }

private:
    IntermediateResult rows_;
    std::size_t limit_;
};

// The ends and edge count of one path: all a breadth-first shortest-path search
// that builds no path hands on of a row that reads nothing else.
struct PathEnds {
    std::uint32_t from = 0, to = 0, length = 0;
};

// The searches the breadth-first shortcut ran, for the print of a plan: from
// both ends towards each of a few targets (`met`), or from each source alone (`one_sided`).
struct BfsSearchRuns {
    std::uint64_t met = 0, one_sided = 0;
    void add(const BfsSearchRuns& o) noexcept { met += o.met; one_sided += o.one_sided; }
};

// How a grouping key, plain or projected item is read from a binding row,
// decided once at planning: a variable's binding, a property of the element
// it binds, or `PATH_LENGTH(p)`; else `General`, the general evaluator.
struct KeyRead {
    enum class Kind : std::uint8_t { General, Var, Property, PathLength };
    Kind kind = Kind::General;
    const syntax::Expr* expr = nullptr;
    std::string_view var;   // the variable, but for General
    std::string_view attr;  // Property: the key
};

KeyRead key_read(const syntax::Expr& expr);
}  // namespace kelvra::runtime::engine
