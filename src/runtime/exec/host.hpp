// What the operators of a statement's executor call on the runtime that runs
// them (`Host`): expression evaluation and direct reads of a row's bindings,
// the sources of binding rows (the streamed shapes, the MATCH chain or
// NEAREST, the index-ordered walk) and the ordering of binding rows through
// an index. The executor holds no runtime of its own: each run is handed the
// host, so the tree stays the same for every run of its plan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "model/value.hpp"
#include "runtime/assignment.hpp"
#include "runtime/columns/column_scan.hpp"
#include "runtime/engine/bfs_search_runs.hpp"
#include "runtime/engine/expr_result.hpp"
#include "runtime/engine/order_by.hpp"
#include "runtime/engine/path_ends.hpp"
#include "runtime/engine/row_consumer.hpp"
#include "runtime/plan/query_plan.hpp"
#include "runtime/result_row.hpp"
#include "runtime/var_table.hpp"
#include "syntax/expr.hpp"
#include "syntax/path_pattern.hpp"
#include "syntax/query.hpp"


namespace kelvra::runtime::exec {

// What takes the rows of a shortest-path search that reads only the ends of
// each row's path and its edge count.
class EndsSink {
public:
    // One row; false ends the search.
    virtual bool take(std::uint32_t from, std::uint32_t to, std::uint32_t length) = 0;
    // Several rows at once, in order, as `take` of each in turn would take
    // them; false ends the search.
    virtual bool take(std::span<const engine::PathEnds> rows) = 0;
    // About `rows` more rows are coming.
    virtual void expect(std::size_t rows) = 0;

protected:
    ~EndsSink() = default;
};

// The pattern side of a statement's source compiled once by the host that
// runs it: the tree of pattern operators of its MATCH chain (and of the
// streamed shape's pattern), opaque to the executor, which hands it back to
// the host on every run.
class CompiledMatch {
public:
    virtual ~CompiledMatch() = default;
    // The chain's operators for the debug print.
    virtual engine::Operator describe() const = 0;
};

class Host {
public:
    virtual ~Host() = default;

    // The value of `expr` on a row with bindings `row`.
    virtual engine::ExprResult eval(const syntax::Expr& expr, const Assignment& row) = 0;
    // Whether `agg` folds a group variable's list inside one row.
    virtual bool is_elementwise(const syntax::Aggregator& agg) = 0;
    // The value of a grouping key, plain item or projected item on a row:
    // variables and properties read directly, anything else evaluated. With
    // `id`, the variable's id is looked up once and kept there.
    virtual model::Value read_key(const engine::KeyRead& key, const Assignment& row, std::optional<VarId>* id) = 0;
    // The id of a variable name, absent when no row bound it.
    virtual std::optional<VarId> find_var(std::string_view name) const = 0;
    // The id of a variable name, given it now when no row bound it yet.
    virtual VarId intern_var(std::string_view name) = 0;
    // A property of a stored node (null when it has none).
    virtual model::Value node_property(std::uint32_t node, std::string_view attr) = 0;
    // node_property of each of `nodes`, in order, into cells[i * stride]
    // for nodes[i]; a store that reads a column of one property at once
    // does so here.
    virtual void node_properties(std::span<const std::uint32_t> nodes, std::string_view attr,
                                 std::span<model::Value> cells, std::size_t stride);
    // node_property of each of `nodes` into out[i] when every one of them
    // is an int; false, `out` partly written, when some is not, or when the
    // host reads no column as ints.
    virtual bool node_int_properties(std::span<const std::uint32_t> nodes, std::string_view attr,
                                     std::span<std::int64_t> out);

    // The MATCH chain of `query` compiled into pattern operators, with the
    // pattern of `shape` when it streams one (null: none); statements from
    // `counted_from` on (0: none) are taken as counts. Null when this host
    // compiles nothing: the chain then runs uncompiled and its print comes
    // from the plan.
    virtual std::unique_ptr<const CompiledMatch> compile_chain(const syntax::Query& query,
                                                               const plan::StreamShape* shape,
                                                               std::size_t counted_from);
    // `pattern` alone compiled, for a route that runs it outside the chain
    // (the index-ordered walk); null when this host compiles nothing.
    virtual std::unique_ptr<const CompiledMatch> compile_pattern(const syntax::PathPattern& pattern);
    // The rows of a streaming shape handed to `consumer` until it answers
    // false, at most `limit` from the matcher (0: no limit); false, with
    // nothing handed over, when the shape cannot stream (a path search the
    // breadth-first shortcut declines). `compiled` is what `compile_chain`
    // gave for the shape, or null. The shape's route is the plan's; the
    // host sets `answered` (when given) to the alternative that answered.
    virtual bool stream(const plan::StreamShape& shape, const CompiledMatch* compiled, std::size_t limit,
                        engine::RowConsumer& consumer, plan::StreamAnswer* answered) = 0;
    // `stream`, adding to `searches` the searches the breadth-first shortcut
    // made (by default none are noted).
    virtual bool stream_noting_searches(const plan::StreamShape& shape, const CompiledMatch* compiled,
                                        std::size_t limit, engine::RowConsumer& consumer,
                                        plan::StreamAnswer* answered, engine::BfsSearchRuns& searches);
    // The rows of a shortest-path statement pattern as ends and lengths,
    // in the order the shortcut gives them; false when it declines.
    // `searches` receives the searches the shortcut made.
    virtual bool stream_shortest_ends(const syntax::PathPattern& pattern, EndsSink& sink,
                                      engine::BfsSearchRuns& searches) = 0;
    // The binding rows of the query's MATCH chain, or of its NEAREST clause
    // when it has one, at most `cap` (0: no cap; not used by NEAREST).
    // `compiled` is what `compile_chain` gave for the query, or null.
    virtual IntermediateResult match_chain(const syntax::Query& query, const CompiledMatch* compiled,
                                           std::size_t cap) = 0;
    // The binding rows walked in index order and cut to `limit`; absent when
    // an index or the join engine is missing. `compiled` is what
    // `compile_pattern` gave for the order's pattern, or null.
    virtual std::optional<IntermediateResult> index_ordered(const syntax::Query& query, const plan::IndexOrder& order,
                                                            const CompiledMatch* compiled, std::size_t limit) = 0;

    // The count a walk-count shape asks for, by frontiers over the store's
    // adjacency; absent when this host cannot count so (the statement then
    // fails with an internal error: the plan chose this route alone).
    virtual std::optional<std::int64_t> walk_count(const engine::WalkCountShape& shape);

    // The rows of `label` for a column scan: the length of its node list and
    // its property columns, kept on the connection or read now. Null when
    // this host reads no columns (the plan then never asks).
    virtual std::unique_ptr<columns::ColumnSource> label_columns(std::string_view label);

    // Adds to counts[n] the matches of `step` from each node n below
    // counts.size(), by the route planning settled for it (`Edges`,
    // `Columns` or `Pairs`; `conds` the body's conditions, on the far node
    // alone unless `Pairs`), no row built; false, nothing added, when this
    // host reads no edge list.
    virtual bool count_step_matches(const engine::EdgeStep& step, std::span<const syntax::Expr* const> conds,
                                    plan::StepMatches route, std::span<std::uint64_t> counts);

    // Orders binding rows by the query's ORDER BY keys, through an index
    // when one orders them; with 0 < n only the first n need be right.
    virtual void sort_binding_rows(IntermediateResult& rows, const syntax::Query& query, std::size_t n,
                                   engine::OrderByForce force) = 0;
    // Whether an index orders binding rows by these keys (`pre_sort_index`).
    virtual bool index_orders(const syntax::Query& query, engine::OrderByForce force) = 0;
};

}  // namespace kelvra::runtime::exec
