// The executor of one statement (`Runtime`) and its query driver
// (`Runtime::run_query`): per-query state, the statement's plan
// (`plan_query`) and the tree of executor operators built from it
// (runtime/exec), which shapes the binding rows into the result by ordering,
// projection, aggregation, DISTINCT and the final cut (`QueryOutput`); the
// runtime is the host those operators call (`exec::Host`), and compiles the
// pattern side of each source once, when the tree is built (the pattern
// operators of match_pattern.hpp and the chain's statement steps of
// joins.hpp, compiled_chain.cpp). The runtime's
// members for the MATCH chain and the pinned runs are defined in
// match_chain.cpp over the joins of joins.hpp, for which the runtime is the
// `MatchRuntime`.
//
// `Runtime` is a template over the store; its members are instantiated for
// store::LazyGraphStore in runtime.cpp, match_chain.cpp and compiled_chain.cpp.
// It is the `MatchRuntime` of the joins and the `SubqueryRuntime` of
// subquery evaluation. The matcher, the evaluator and path search read the
// store through the runtime's `engine::GraphView` and call back through its
// hooks and its `PathSearchHost` side.
//
// Seams to pieces of the runtime that other parts of the system provide:
//   offer_to_engine       the worst-case-optimal join engine (runtime::ltj),
//                         over the triple index this runtime holds or builds.
//   stream_shape          the same engine (or the breadth-first shortcut, or
//                         the matcher) handing rows one at a time to a
//                         consumer: counts, aggregates and projection take
//                         them as they come, a row cap ends the search.
//   index_ordered         the index-ordered ORDER BY path, which runs the
//                         pattern per node through pinned runs of the join
//                         engine, so it applies only where the engine answers.
//   NEAREST               vector search (runtime/vsearch), reached through
//                         the runtime's `NearestAdapter`.
// The join engine and vector search are the `JoinEngine` and `NearestSearch`
// of join_engine.hpp, handed to the runtime when it is made (`RuntimeParts`).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/graph_access.hpp"
#include "runtime/assignment.hpp"
#include "runtime/budget.hpp"
#include "runtime/engine/eval_context.hpp"
#include "runtime/engine/graph_view.hpp"
#include "runtime/engine/index_ordered.hpp"
#include "runtime/engine/join_engine.hpp"
#include "runtime/engine/expr_result.hpp"
#include "runtime/engine/joins.hpp"
#include "runtime/engine/match_context.hpp"
#include "runtime/engine/match_pattern.hpp"
#include "runtime/engine/order_by.hpp"
#include "runtime/engine/projection.hpp"
#include "runtime/engine/repetition.hpp"
#include "runtime/engine/row_consumer.hpp"
#include "runtime/engine/subquery.hpp"
#include "runtime/plan/query_plan.hpp"
#include "runtime/result_row.hpp"
#include "runtime/var_table.hpp"
#include "syntax/expr.hpp"
#include "syntax/path_pattern.hpp"
#include "support/hash_map.hpp"
#include "syntax/query.hpp"

namespace kelvra::runtime::exec {
class CompiledMatch;
class Executor;
}  // namespace kelvra::runtime::exec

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

// The environment switches a runtime reads once, when it is built. A switch
// whose value is not valid UTF-8 counts as unset.
struct RuntimeSettings {
    // KELVRA_DISABLE_OPTIONAL_PUSHDOWN present: OPTIONAL MATCH is not pushed
    // into the join engine row by row.
    engine::ChainSettings chain;
    // KELVRA_ORDERBY_FORCE, compared exactly.
    engine::OrderByForce orderby_force = engine::OrderByForce::None;
    // The subquery switches (KELVRA_DISABLE_EXISTS_PIN, ...), with the
    // ORDER BY force above.
    engine::SubquerySettings subquery;
    // KELVRA_DISABLE_SHORTEST_BFS present: SHORTEST 1 patterns never take the
    // breadth-first shortcut; KELVRA_DISABLE_SHORTEST_MEET present: the
    // shortcut searches from the source side only.
    engine::MatchSettings match;
    // KELVRA_DEBUG_INDEXES present (whatever its value, as the join engine
    // reads it): the index-ordered path prints how it merges the indexes of
    // several labels.
    bool debug_indexes = false;
    // KELVRA_DEBUG_PLAN present: after each query the executor tree that ran
    // is printed on standard error, with the route each operator took and
    // the rows it gave (`engine::print_plan`).
    bool debug_plan = false;
    // KELVRA_DISABLE_WALK_COUNTS present: counts over repetitions list their
    // walks instead of counting them by frontiers.
    bool walk_counts_disabled = false;
    // KELVRA_DISABLE_COLUMN_SCAN present: one-label node statements go
    // through binding rows instead of property columns.
    bool column_scan_disabled = false;
    // KELVRA_DISABLE_LEFT_JOIN present: a counted OPTIONAL statement after
    // one label's nodes is counted per head row, never over the nodes at once.
    bool left_join_disabled = false;
    // KELVRA_LEFT_JOIN_ADJACENCY (`plan::LeftJoinAdjacency`).
    plan::LeftJoinAdjacency left_join_adjacency = plan::LeftJoinAdjacency::ByCounts;
    // KELVRA_DISABLE_TYPED_TOPK present: an ordered cut over properties of
    // labelled nodes is kept in the heap of binding rows, never read as
    // columns.
    bool typed_topk_disabled = false;

    // Parsed once and kept until the environment changes (support::env_cached).
    static RuntimeSettings from_env();
};

template <model::GraphAccess G>
class Runtime final : public engine::MatchRuntime, public engine::SubqueryRuntime, public engine::PathSearchHost {
public:
    // The store must outlive the runtime. Reads the environment switches.
    // The parts' join engine and vector search serve the runtime (either may
    // be absent) and their indexes fill its slots.
    Runtime(const G& store, engine::RuntimeParts parts);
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

    // The binding rows of the query's MATCH part, or of its NEAREST clause
    // when it has one (`cap` is then not used).
    IntermediateResult run_match_chain_or_nearest(const syntax::Query& query, std::size_t cap);

    // The binding rows of the query's MATCH statements, at most `cap` of them
    // (0: no cap). A query without statements is an internal error.
    IntermediateResult run_match_chain(const syntax::Query& query, std::size_t cap) override;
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
    std::uint64_t uncompiled_chain_runs() const noexcept { return uncompiled_chain_runs_; }
    // How many pattern operators the runtime's matcher has built, over its
    // life: a compiled statement whose searches run for many rows builds
    // none while it runs.
    std::uint64_t pattern_ops_built() const noexcept { return matcher_.compiled_ops(); }

    // The rows of `pattern` with `name` fixed to `node`, answered by the join
    // engine; absent when it declines. There is no fallback.
    std::optional<IntermediateResult> pinned_run(const syntax::PathPattern& pattern, std::string_view name,
                                                 std::uint32_t node);

    // The rows of `pattern` with each pinned variable fixed to its node, at
    // most `limit` of them (0: none), answered by the join engine: unions
    // branch by branch, filters on their inner pattern's rows; absent when the
    // join engine declines any part.
    std::optional<IntermediateResult> pinned_run_multi(const syntax::PathPattern& pattern,
                                                       std::span<const engine::Pin> pins,
                                                       std::size_t limit) override;
    // Whether `pattern` has a row with the variables of `pins` fixed: absent
    // when the join engine declines (as `pinned_run_multi`). A single
    // directed edge between two pinned nodes is looked up in the adjacency.
    std::optional<bool> pinned_exists(const syntax::PathPattern& pattern, std::span<const engine::Pin> pins) override;
    // How the semi join of an EXISTS body on `var` makes its set of keys,
    // from the body's shape and the switches: by edge steps when the body is
    // one MATCH statement of one edge step from `var` and the join engine is
    // on (`Edges`), with the far node's tests over property columns when it
    // has some that column programs compile and the column switch is on
    // (`Columns`); else one run of the body.
    engine::StepKeys step_keys(const syntax::Query& body, std::string_view var) override;
    // The nodes from which `body` finds a row, as a bitset over node ids, by
    // the route `step_keys` settled; absent when the far label's node list
    // cannot be read.
    std::optional<std::vector<std::uint64_t>> step_node_set(const syntax::Query& body, std::string_view var,
                                                            engine::StepKeys route) override;

    // The value of `expr` for a row with bindings `row`.
    engine::ExprResult run_expr(const syntax::Expr& expr, const Assignment& row);

    const G& store() const noexcept { return store_; }
    // The store as path search and the matcher read it (`PathSearchHost`).
    const engine::GraphView& graph() const noexcept override;

    // The directed triple index: the slot's, loaded or built by the join
    // engine on first use; null without a join engine.
    engine::IndexHandle triple_index();
    // `triple_index()` now, for a caller that keeps it for later runtimes.
    engine::IndexHandle warm_triple_index() { return triple_index(); }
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
    engine::NearestSearch* nearest_search() const noexcept { return nearest_.get(); }

    // The variable names of every row this runtime built.
    const VarTable& vars() const noexcept { return vars_; }
    VarTable& vars() noexcept override { return vars_; }

    Budget& budget() noexcept { return budget_; }
    // One poll of the budget (`PathSearchHost`).
    bool budget_expired() override { return budget_.expired(); }
    // The timeout each query's budget deadline derives from; none at construction.
    void set_timeout(std::optional<Budget::Clock::duration> timeout) noexcept;

    // The variables bound under a repetition quantifier in the running query.
    const syntax::NameSet& group_vars() const noexcept;
    const RuntimeSettings& settings() const noexcept { return settings_; }
    bool shortest_bfs_disabled() const noexcept override { return settings_.match.shortest_bfs_disabled; }
    bool shortest_meet_disabled() const noexcept override { return settings_.match.shortest_meet_disabled; }

    // What the joins and the MATCH chain call (`MatchRuntime`):
    // The rows matching one path pattern, at most `limit` (0: none).
    IntermediateResult run_path_pattern(const syntax::PathPattern& pattern, std::size_t limit) override;
    // The join engine's answer for `pattern` with the pins, at most `limit`
    // rows, `Filter` conditions not yet applied; absent when it declines.
    std::optional<IntermediateResult> offer_to_engine(const syntax::PathPattern& pattern, std::size_t limit,
                                                      std::span<const engine::Pin> pins) override;
    // Off: every offer is declined, so the runtime's matcher answers alone
    // (a test hook for comparing the two).
    void set_join_engine_enabled(bool on) noexcept;
    // Whether offers reach a join engine: one is wired and not switched off.
    bool join_engine_on() const noexcept;
    // `run_path_pattern(pattern, 0)` with `outer` as the innermost outer row.
    IntermediateResult run_correlated(const syntax::PathPattern& pattern, const Assignment& outer) override;
    engine::ExprResult eval_condition(const syntax::Expr& cond, const ResultRow& row) override;
    // A chain starts outside every path search prefix.
    void start_plain_chain() override;
    // The breadth-first shortcut's rows of a later statement between the
    // nodes the rows before it bind (`engine::pinned_shortest_rows`).
    std::optional<IntermediateResult> run_pinned_shortest(const engine::PinnedShortest* plan,
                                                          const IntermediateResult& left) override;

    // What expression evaluation calls for subqueries (`SubqueryRunner`).
    // The matcher's path search context is kept across the body's run.
    engine::ExprResult exists(const Assignment& row, const syntax::Query& body, syntax::SubqueryId id, bool negate);
    engine::ExprResult value_subquery(const Assignment& row, const syntax::Query& body, syntax::SubqueryId id);

    // What subquery evaluation calls (`SubqueryRuntime`).
    engine::CorrelationStack& correlation() noexcept override;
    engine::SubqueryState& subquery_state() noexcept override;
    engine::ExprResult eval(const syntax::Expr& expr, const Assignment& row) override { return run_expr(expr, row); }
    bool is_elementwise(const syntax::Aggregator& agg) const override;
    // The rows `run_match_chain(body, 0)` gives, handed to `consumer` as they
    // are found: a body of plain statements offered to the join engine whole
    // (its conditions applied to the engine's rows), else the chain's rows.
    // `collapsed` is the body's collapsed pattern; the order is not kept.
    void stream_body(const syntax::Query& body, const syntax::PathPattern& collapsed,
                     engine::RowConsumer& consumer) override;

    // The innermost enclosing path selector while a pattern is matched.
    engine::PathSearchContext path_search_context() const noexcept { return matcher_.path_search_context(); }

private:
    // The runtime's own routines of runtime.cpp.
    struct Statements;
    // What the path pattern matcher calls back (`MatchHooks`).
    struct Hooks;
    // A node scan's settled route over property columns (`ColumnNodes`).
    class StoreColumnNodes;

    // The rows of a streaming shape, from the breadth-first shortcut, the
    // join engine or else the matcher, handed to `consumer` until it answers
    // false; at most `limit` from the matcher (0: no limit). False, with
    // nothing handed over, only for a path search the shortcut declines.
    // The route is the plan's (`StreamShape::route`); `answered`, when
    // given, learns which alternative gave the rows.
    bool stream_shape(const plan::StreamShape& shape, std::size_t limit, engine::RowConsumer& consumer,
                      plan::StreamAnswer* answered = nullptr);
    // The counted routes of `stream_shape` (the counted OPTIONAL tail and
    // the counts over one label's nodes), with what they learn of the
    // matches on the way (match_chain.cpp).
    struct Counts;
    // What the executor of a statement calls (`exec::Host`).
    struct ExecHost;
    // The pattern side of one source of a statement compiled once
    // (compiled_chain.cpp): the pattern operators of its MATCH statements, or
    // of their collapsed pattern, and of the shape it streams.
    struct CompiledChain;
    using MatchOp = engine::PathMatcher::Op;
    // `query`'s chain compiled, with `shape`'s patterns when given; null for
    // a query without statements.
    std::unique_ptr<const exec::CompiledMatch> compile_chain(const syntax::Query& query,
                                                             const plan::StreamShape* shape,
                                                             std::size_t counted_from);
    // The compiled operator of `pattern` in the source running now; null
    // when none is running or it holds none for this pattern.
    const MatchOp* compiled_op(const syntax::PathPattern* pattern) const;
    // The compiled collapsed pattern of `query` in the source running now,
    // when its chain runs as one pattern; null otherwise.
    const MatchOp* compiled_collapsed(const syntax::Query& query) const;
    // The steps of `query`'s statements decided when the source running now
    // was compiled, when its chain runs statement by statement; null
    // otherwise.
    const std::vector<engine::StatementStep>* compiled_steps(const syntax::Query& query) const;
    // `pattern` alone compiled, with the subquery bodies of its conditions.
    std::unique_ptr<const exec::CompiledMatch> compile_pattern(const syntax::PathPattern& pattern);
    // The chain and subquery bodies `compile_statement` compiles.
    std::unique_ptr<const exec::CompiledMatch> compile_statement_chain(
        const syntax::Query* match, std::span<const syntax::Expr* const> exprs,
        std::span<const syntax::PathPattern* const> patterns);
    // Makes `compiled` (a `CompiledChain` of this runtime, or null) the
    // running source's for the scope's life. Scopes nest: a lookup takes the
    // innermost chain that compiled the pattern or query it asks for, so a
    // source's own scope inside the statement's still finds the statement's
    // subquery bodies.
    class ChainScope {
    public:
        ChainScope(Runtime& rt, const exec::CompiledMatch* compiled);
        ~ChainScope() { rt_.active_scope_ = outer_; }
        ChainScope(const ChainScope&) = delete;
        ChainScope& operator=(const ChainScope&) = delete;

        const CompiledChain* chain() const noexcept { return chain_; }
        const ChainScope* outer() const noexcept { return outer_; }

    private:
        Runtime& rt_;
        const CompiledChain* chain_ = nullptr;
        const ChainScope* outer_;
    };
    // The property columns of a label's nodes (of every node without one),
    // kept in the connection's column cache.
    std::unique_ptr<columns::ColumnSource> column_source(std::optional<std::string_view> label);
    // The join engine's rows of `pattern` handed to `consumer`, each on which
    // every condition of `conds` holds; false when the engine declines.
    bool stream_offer(const syntax::PathPattern& pattern, std::span<const syntax::Expr* const> conds,
                      std::span<const engine::Pin> pins, engine::RowConsumer& consumer);
    // What vector search calls back (`NearestCaller`), for one evaluation.
    struct NearestAdapter;
    // The runtime's conditions evaluator for `OfferFilter`.
    struct ConditionAdapter;

    // The per-statement state, the hooks, the index slots and the column
    // cache (runtime.cpp); made before the matcher, which reads the view and
    // calls the hooks.
    struct State;

    const G& store_;
    std::unique_ptr<engine::JoinEngine> join_;
    std::unique_ptr<engine::NearestSearch> nearest_;
    RuntimeSettings settings_;
    VarTable vars_;
    Budget budget_;
    std::unique_ptr<State> st_;
    engine::PathMatcher matcher_;
    // The innermost compiled chain in effect; null outside any.
    const ChainScope* active_scope_ = nullptr;
    std::uint64_t uncompiled_chain_runs_ = 0;
};

}  // namespace kelvra::runtime::driver
