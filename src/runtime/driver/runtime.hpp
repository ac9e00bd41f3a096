// The executor of statements over the stored graph (`Runtime`): plans and
// runs queries (`QueryOutput`), the MATCH part of data manipulation, and
// pinned runs of the join engine it was made with (`engine::RuntimeParts`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "runtime/budget.hpp"
#include "runtime/engine/expr_result.hpp"
#include "runtime/engine/table.hpp"
#include "runtime/result_row.hpp"

namespace kelvra::store { class LazyGraphStore; }
namespace kelvra::syntax { class Expr; class PathPattern; class Query; }
namespace kelvra::runtime::ltj { struct TripleIndex; }
namespace kelvra::runtime::plan { struct QueryPlan; }
namespace kelvra::runtime::engine {
struct ChainSettings;
class NearestSearch;
struct Operator;
struct Pin;
struct RuntimeParts;
using IndexHandle = std::shared_ptr<const ltj::TripleIndex>;
}  // namespace kelvra::runtime::engine

namespace kelvra::runtime::driver {
// What a query returns: its binding rows (keyed by the runtime's `VarTable`)
// without RETURN items, else the projected table, one cell per item in order.
struct QueryOutput {
    struct Rows {
        IntermediateResult rows;
    };
    struct Table {
        engine::Table rows;
    };
    std::variant<Rows, Table> value;

    bool is_table() const noexcept { return std::holds_alternative<Table>(value); }
    // Null when the output is the other variant.
    const IntermediateResult* rows() const noexcept;
    const engine::Table* table() const noexcept;
    std::size_t size() const noexcept;
};

// Holds the per-statement state, the triple index slots and the join engine
// and vector search it was made with. Not copyable.
class Runtime {
public:
    // The store must outlive the runtime. Reads the environment switches;
    // the parts' engines (either may be absent) serve it, their indexes fill its slots.
    Runtime(const store::LazyGraphStore& store, engine::RuntimeParts parts);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Plans and runs a query with the caller's row limit (0: none). Never
    // fails: evaluation errors are handled where expressions are evaluated.
    QueryOutput run_query(const syntax::Query& query, std::size_t limit);
    // The plan of `query` under the row limit; `query` must outlive it.
    plan::QueryPlan plan_query(const syntax::Query& query, std::size_t limit);
    // Runs a plan of this runtime's.
    QueryOutput execute(const plan::QueryPlan& plan);

    // The rows of one path pattern without limit.
    IntermediateResult run(const syntax::PathPattern& pattern);
    // The rows of the query's MATCH statements, at most `cap` (0: no cap);
    // a query without statements is an internal error.
    IntermediateResult run_match_chain(const syntax::Query& query, std::size_t cap);
    // The same over a chain compiled for this run alone, subquery bodies included.
    IntermediateResult run_compiled_chain(const syntax::Query& query, std::size_t cap);
    // Compiles once what a statement run outside an executor tree evaluates:
    // the chain of `match` (null: none) and the subquery bodies in `exprs` and
    // `patterns`, used until `drop_statement`; the syntax must outlive that.
    void compile_statement(const syntax::Query* match, std::span<const syntax::Expr* const> exprs,
                           std::span<const syntax::PathPattern* const> patterns);
    void drop_statement() noexcept;
    bool statement_compiled() const noexcept;
    // Chains `run_match_chain` ran without compiled operators, over the runtime's life.
    std::uint64_t uncompiled_chain_runs() const noexcept;
    // The print of the compiled statement's MATCH chain with its row counts; absent without one.
    std::optional<engine::Operator> describe_statement() const;
    // Pattern operators the matcher built, over the runtime's life.
    std::uint64_t pattern_ops_built() const noexcept;

    // The rows of `pattern` with `name` fixed to `node`, answered by the join
    // engine alone; absent when it declines.
    std::optional<IntermediateResult> pinned_run(const syntax::PathPattern& pattern, std::string_view name,
                                                 std::uint32_t node);
    // The rows of `pattern` with each pin fixed, at most `limit` (0: none),
    // by the join engine alone; absent when it declines any part.
    std::optional<IntermediateResult> pinned_run_multi(const syntax::PathPattern& pattern,
                                                       std::span<const engine::Pin> pins, std::size_t limit);
    // The join engine's rows for `pattern`, `Filter` conditions not yet
    // applied; absent when it declines.
    std::optional<IntermediateResult> offer_to_engine(const syntax::PathPattern& pattern, std::size_t limit,
                                                      std::span<const engine::Pin> pins);
    // Off: every offer is declined and the matcher answers alone (a test hook).
    void set_join_engine_enabled(bool on) noexcept;

    // The value of `expr` for a row with bindings `row`.
    engine::ExprResult run_expr(const syntax::Expr& expr, const Assignment& row);

    const store::LazyGraphStore& store() const noexcept;
    // The variable names of every row this runtime built.
    const VarTable& vars() const noexcept;
    VarTable& vars() noexcept;
    // The switches read when the runtime was made.
    const engine::ChainSettings& chain_settings() const noexcept;
    bool column_scan_disabled() const noexcept;  // KELVRA_DISABLE_COLUMN_SCAN
    bool batch_set_disabled() const noexcept;    // KELVRA_DISABLE_BATCH_SET
    bool debug_plan() const noexcept;            // KELVRA_DEBUG_PLAN
    // The timeout each query's budget derives from; none at construction.
    void set_timeout(std::optional<Budget::Clock::duration> timeout) noexcept;

    // The directed triple index, loaded or built now when the slot is empty;
    // null without a join engine.
    engine::IndexHandle warm_triple_index();
    // The directed slot as it stands (null: none handed over or needed).
    const engine::IndexHandle& held_triple_index() const noexcept;
    // The any-direction index, built on first use; null without a join engine.
    engine::IndexHandle anydir_index();
    // The any-direction slot as it stands (null: no statement needed it).
    const engine::IndexHandle& built_anydir_index() const noexcept;
    // The vector search the runtime was made with; null when absent.
    engine::NearestSearch* nearest_search() const noexcept;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};
}  // namespace kelvra::runtime::driver
