// The executor of statements over the stored graph (`Runtime`): a query's
// plan (`plan_query`) and the tree of executor operators built from it
// (runtime/exec), which shapes the binding rows into the result by ordering,
// projection, aggregation, DISTINCT and the final cut (`QueryOutput`); the
// MATCH part of data manipulation; the pinned runs of the join engine. The
// join engine and vector search are the `JoinEngine` and `NearestSearch` of
// join_engine.hpp, handed to the runtime when it is made (`RuntimeParts`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "runtime/assignment.hpp"
#include "runtime/budget.hpp"
#include "runtime/engine/expr_result.hpp"
#include "runtime/engine/join_engine.hpp"
#include "runtime/engine/joins.hpp"
#include "runtime/engine/table.hpp"
#include "runtime/plan/query_plan.hpp"
#include "runtime/result_row.hpp"
#include "runtime/var_table.hpp"
#include "syntax/expr.hpp"
#include "syntax/path_pattern.hpp"
#include "syntax/query.hpp"

namespace kelvra::store {
class LazyGraphStore;
}  // namespace kelvra::store

namespace kelvra::runtime::driver {

// What `Runtime::run_query` returns: the binding rows of a query without
// RETURN items, or the projected table (one cell per RETURN item, in RETURN
// order) of a query with them. Bindings of `Rows` are keyed by the ids of the
// runtime's `VarTable`.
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
    // The number of rows of either variant.
    std::size_t size() const noexcept;
};

// The executor of statements over the stored graph. Reads the environment
// switches when it is made; holds the per-statement state, the triple index
// slots and the join engine and vector search it was made with.
class Runtime {
public:
    // The store must outlive the runtime. Reads the environment switches.
    // The parts' join engine and vector search serve the runtime (either may
    // be absent) and their indexes fill its slots.
    Runtime(const store::LazyGraphStore& store, engine::RuntimeParts parts);
    ~Runtime();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs a query with the caller's row limit (0: none): its plan is made
    // (`plan_query`), its executor built and run. Never fails: evaluation
    // errors are handled where expressions are evaluated.
    QueryOutput run_query(const syntax::Query& query, std::size_t limit);

    // The plan of `query` under the caller's row limit, made with this
    // runtime's settings; `query` must outlive it.
    // The join engine makes ready the patterns the plan hands it whole.
    plan::QueryPlan plan_query(const syntax::Query& query, std::size_t limit);
    // Runs a plan of this runtime's (`plan_query`): the executor tree is
    // built from it and run.
    QueryOutput execute(const plan::QueryPlan& plan);

    // The rows of one path pattern without limit, for the MATCH part of data
    // manipulation. The group-variable set is left as it was.
    IntermediateResult run(const syntax::PathPattern& pattern);

    // The binding rows of the query's MATCH statements, at most `cap` of them
    // (0: no cap). A query without statements is an internal error.
    IntermediateResult run_match_chain(const syntax::Query& query, std::size_t cap);
    // `run_match_chain` over the chain compiled for this run, subquery
    // bodies included: for a caller without an executor tree, such as the
    // MATCH part of data manipulation.
    IntermediateResult run_compiled_chain(const syntax::Query& query, std::size_t cap);
    // What a statement run outside an executor tree (data manipulation)
    // evaluates, compiled once: the chain of `match` when given, and the
    // bodies of the subqueries in `exprs` and in the conditions of
    // `patterns`. Until `drop_statement`, runs of those chains and bodies
    // take its operators; the statement's syntax must outlive that. A
    // statement compiled before is dropped first.
    void compile_statement(const syntax::Query* match, std::span<const syntax::Expr* const> exprs,
                           std::span<const syntax::PathPattern* const> patterns);
    void drop_statement() noexcept;
    // Whether a statement is compiled (`compile_statement`).
    bool statement_compiled() const noexcept;
    // How many chains `run_match_chain` has run without compiled operators
    // (their patterns compiled for that run alone), over the runtime's life.
    std::uint64_t uncompiled_chain_runs() const noexcept;
    // The print of the chain `compile_statement` compiled for its MATCH
    // part, with the rows its operators gave so far; absent without one.
    std::optional<engine::Operator> describe_statement() const;
    // How many pattern operators the runtime's matcher has built, over its
    // life: a compiled statement whose searches run for many rows builds
    // none while it runs.
    std::uint64_t pattern_ops_built() const noexcept;

    // The rows of `pattern` with `name` fixed to `node`, answered by the join
    // engine; absent when it declines. There is no fallback.
    std::optional<IntermediateResult> pinned_run(const syntax::PathPattern& pattern, std::string_view name,
                                                 std::uint32_t node);
    // The rows of `pattern` with each pinned variable fixed to its node, at
    // most `limit` of them (0: none), answered by the join engine: unions
    // branch by branch, filters on their inner pattern's rows; absent when the
    // join engine declines any part.
    std::optional<IntermediateResult> pinned_run_multi(const syntax::PathPattern& pattern,
                                                       std::span<const engine::Pin> pins, std::size_t limit);
    // The join engine's answer for `pattern` with the pins, at most `limit`
    // rows, `Filter` conditions not yet applied; absent when it declines.
    std::optional<IntermediateResult> offer_to_engine(const syntax::PathPattern& pattern, std::size_t limit,
                                                      std::span<const engine::Pin> pins);
    // Off: every offer is declined, so the runtime's matcher answers alone
    // (a test hook for comparing the two).
    void set_join_engine_enabled(bool on) noexcept;

    // The value of `expr` for a row with bindings `row`.
    engine::ExprResult run_expr(const syntax::Expr& expr, const Assignment& row);

    const store::LazyGraphStore& store() const noexcept;
    // The variable names of every row this runtime built.
    const VarTable& vars() const noexcept;
    VarTable& vars() noexcept;
    // The switches of the MATCH chain read when the runtime was made
    // (KELVRA_DISABLE_OPTIONAL_PUSHDOWN).
    const engine::ChainSettings& chain_settings() const noexcept;
    // Whether KELVRA_DISABLE_COLUMN_SCAN was present when the runtime was
    // made: one-label node statements then go through binding rows instead
    // of property columns.
    bool column_scan_disabled() const noexcept;
    // Whether KELVRA_DISABLE_BATCH_SET was present when the runtime was
    // made: SET and REMOVE are then applied row by row.
    bool batch_set_disabled() const noexcept;
    // Whether KELVRA_DEBUG_PLAN was present when the runtime was made.
    bool debug_plan() const noexcept;
    // The timeout each query's budget deadline derives from; none at construction.
    void set_timeout(std::optional<Budget::Clock::duration> timeout) noexcept;

    // The directed triple index, loaded or built by the join engine now when
    // the slot is empty, for a caller that keeps it for later runtimes; null
    // without a join engine.
    engine::IndexHandle warm_triple_index();
    // The directed slot as it stands, for a caller that keeps the index a
    // statement loaded; null when none was handed over or needed.
    const engine::IndexHandle& held_triple_index() const noexcept;
    // The any-direction triple index: the slot's, built by the join engine
    // on first use; null without a join engine.
    engine::IndexHandle anydir_index();
    // The any-direction slot, for a caller that keeps the index for later
    // runtimes over the same graph; null when no statement needed it.
    const engine::IndexHandle& built_anydir_index() const noexcept;
    // The vector search the runtime was made with; null when absent.
    engine::NearestSearch* nearest_search() const noexcept;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelvra::runtime::driver
