// What the operators of a statement's executor call on the runtime that runs
// them (`Host`): evaluation, reads of a row's bindings, the sources of binding
// rows and their ordering; and the evaluators of collected rows over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "model/value.hpp"
#include "runtime/assignment.hpp"
#include "runtime/engine/expr_result.hpp"
#include "runtime/engine/order_by.hpp"
#include "runtime/engine/projection.hpp"
#include "runtime/engine/row_consumer.hpp"
#include "runtime/plan/query_plan.hpp"
#include "runtime/result_row.hpp"
#include "runtime/var_table.hpp"

namespace kelvra::runtime::exec {
// Takes the ends and edge counts of a shortest-path search's rows; `take`
// answers false to end it; several rows at once as `take` of each in turn.
class EndsSink {
public:
    virtual bool take(std::uint32_t from, std::uint32_t to, std::uint32_t length) = 0;
    virtual bool take(std::span<const engine::PathEnds> rows) = 0;
    virtual void expect(std::size_t rows) = 0;  // about `rows` more are coming

protected:
    ~EndsSink() = default;
};

// The pattern side of a statement's source compiled once by the host: opaque
// to the executor, which hands it back to the host on every run.
class CompiledMatch {
public:
    virtual ~CompiledMatch() = default;
    virtual engine::Operator describe() const = 0;  // for the debug print
};

class Host {
public:
    virtual ~Host() = default;
    // The value of `expr` on a row; whether `agg` folds a group list in one row.
    virtual engine::ExprResult eval(const syntax::Expr& expr, const Assignment& row) = 0;
    virtual bool is_elementwise(const syntax::Aggregator& agg) = 0;
    // A grouping key, plain or projected item on a row; with `id`, the
    // variable's id is looked up once and kept there.
    virtual model::Value read_key(const engine::KeyRead& key, const Assignment& row, std::optional<VarId>* id) = 0;
    // The id of a variable name: absent when no row bound it, or given now.
    virtual std::optional<VarId> find_var(std::string_view name) const = 0;
    virtual VarId intern_var(std::string_view name) = 0;
    // A property of a stored node (null when it has none); of each of `nodes`,
    // in order, into cells[i * stride].
    virtual model::Value node_property(std::uint32_t node, std::string_view attr) = 0;
    virtual void node_properties(std::span<const std::uint32_t> nodes, std::string_view attr,
                                 std::span<model::Value> cells, std::size_t stride);
    // node_property of each of `nodes` into out[i] when every one is an int;
    // false (`out` partly written) otherwise or when no column reads as ints.
    virtual bool node_int_properties(std::span<const std::uint32_t> nodes, std::string_view attr,
                                     std::span<std::int64_t> out);
    // The MATCH chain of `query` (with `shape`'s pattern when it streams one;
    // statements from `counted_from` on as counts) compiled; null: none.
    virtual std::unique_ptr<const CompiledMatch> compile_chain(const syntax::Query& query,
                                                               const plan::StreamShape* shape,
                                                               std::size_t counted_from);
    // `pattern` alone compiled (the index-ordered walk).
    virtual std::unique_ptr<const CompiledMatch> compile_pattern(const syntax::PathPattern& pattern);
    // A streaming shape's rows, at most `limit` (0: all), to `consumer` until it
    // answers false; false when it cannot stream; `answered`: who answered.
    virtual bool stream(const plan::StreamShape& shape, const CompiledMatch* compiled, std::size_t limit,
                        engine::RowConsumer& consumer, plan::StreamAnswer* answered) = 0;
    // `stream`, adding the breadth-first shortcut's searches to `searches`.
    virtual bool stream_noting_searches(const plan::StreamShape& shape, const CompiledMatch* compiled,
                                        std::size_t limit, engine::RowConsumer& consumer,
                                        plan::StreamAnswer* answered, engine::BfsSearchRuns& searches);
    // A shortest-path pattern's rows as ends and lengths, in the shortcut's
    // order; false when it declines.
    virtual bool stream_shortest_ends(const syntax::PathPattern& pattern, EndsSink& sink,
                                      engine::BfsSearchRuns& searches) = 0;
    // The binding rows of the MATCH chain (or NEAREST), at most `cap` (0: all).
    virtual IntermediateResult match_chain(const syntax::Query& query, const CompiledMatch* compiled,
                                           std::size_t cap) = 0;
    // The binding rows walked in index order, cut to `limit`; absent when an
    // index or the join engine is missing.
    virtual std::optional<IntermediateResult> index_ordered(const syntax::Query& query, const plan::IndexOrder& order,
                                                            const CompiledMatch* compiled, std::size_t limit) = 0;
    // The count of a walk-count shape by frontiers (absent: cannot); the node
    // list length and property columns of `label` (null: reads no columns).
    virtual std::optional<std::int64_t> walk_count(const engine::WalkCountShape& shape);
    virtual std::unique_ptr<columns::ColumnSource> label_columns(std::string_view label);
    // Adds to counts[n] the matches of `step` from each node n by `route`, no
    // row built; false, nothing added, when the host reads no edge list.
    virtual bool count_step_matches(const engine::EdgeStep& step, std::span<const syntax::Expr* const> conds,
                                    plan::StepMatches route, std::span<std::uint64_t> counts);
    // Orders binding rows by the ORDER BY keys, through an index when one
    // orders them; with 0 < n only the first n need be right.
    virtual void sort_binding_rows(IntermediateResult& rows, const syntax::Query& query, std::size_t n,
                                   engine::OrderByForce force) = 0;
    virtual bool index_orders(const syntax::Query& query, engine::OrderByForce force) = 0;
};

// Expressions of a projection, an aggregation or a sort evaluated against
// collected binding rows by position, through the host.
struct RowEval final : engine::ProjectionEvaluator, engine::SortKeyEvaluator {
    RowEval(Host& host, const IntermediateResult& rows) noexcept : host(host), rows(rows) {}
    Host& host;
    const IntermediateResult& rows;

    engine::ExprResult eval(const syntax::Expr& expr, std::size_t row) override {
        return host.eval(expr, rows[row].assignment);
    }
    engine::ExprResult eval_empty(const syntax::Expr& expr) override { return host.eval(expr, Assignment{}); }
    bool is_elementwise(const syntax::Aggregator& agg) override { return host.is_elementwise(agg); }
};
}  // namespace kelvra::runtime::exec
