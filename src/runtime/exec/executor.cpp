#include "runtime/exec/operator.hpp"

#include <utility>
#include <vector>

#include "runtime/columns/column_scan.hpp"
#include "runtime/exec/sources.hpp"
#include "support/error.hpp"
#include "support/format.hpp"

// The executor of one statement: the tree of operators built once from its
// plan (`build`) and run by one entry (`Executor::execute`). Rows flow from
// a source through the row operators: count, aggregates, DISTINCT, top-k and
// LIMIT take them as they come where the plan streams them, and the routes
// that may decline at run time (the index-ordered walk, a path search the
// breadth-first shortcut declines) stand beside their fallback as
// alternatives tried in order.
//
// The compiled chain an executor keeps (`statement_chain`) is the one the
// host keeps in effect while the tree runs, so that the subquery bodies of
// expressions evaluated outside the source (RETURN items, sort keys) take
// their compiled operators.

namespace kelvra::runtime::exec {

// The operators the tree is built from, each defined in its own source
// (named after it) and used by this builder alone. Each passes a decline of
// its input on.

// One table row per group of the collected rows (aggregate.cpp).
std::unique_ptr<const TableOperator> aggregation(std::unique_ptr<const RowsOperator> input,
                                                 const std::vector<syntax::ReturnItem>& items,
                                                 const std::optional<std::vector<syntax::Expr>>& group_by);
// The streamed aggregate of the rows of `source` (`spec` and `query` are the
// plan's). `columns`: the host reads property columns and they are not
// switched off. `order` and `limit`: the ORDER BY straight above the table
// and its cut (0: none), which may leave out of the table rows the cut drops.
std::unique_ptr<const TableOperator> streamed_aggregate(std::unique_ptr<const StreamSource> source,
                                                        const plan::StreamedAggregate& spec,
                                                        const syntax::Query& query, bool columns,
                                                        std::span<const syntax::SortSpec> order, std::size_t limit);

// The fold over the plan's head and OPTIONAL statement (`join`, `spec` and
// `query` are the plan's); declines when the host reads no columns
// (left_join.cpp).
std::unique_ptr<const TableOperator> left_join_fold(const plan::NodeLeftJoin& join, const plan::StreamedAggregate& spec,
                                                    const syntax::Query& query);
// The binding rows of a head and one OPTIONAL statement of one edge step
// answered as a left join over the head's nodes, at most `cap` rows (0: no
// cap), the matches found as `adjacency` says; declines when the host reads
// no columns, and when a variable of the body was never named to the host.
std::unique_ptr<const RowsOperator> left_join_rows(const plan::NodeLeftJoin& join, const syntax::Query& query,
                                                   std::size_t cap, plan::LeftJoinAdjacency adjacency);
// The same left join by adjacency alone for rows the plan streams through
// the OPTIONAL pushdown, declining where it would take the whole run; null
// when the statement, the cut, the switches or the host do not suit it.
std::unique_ptr<const RowsOperator> streamed_left_join_rows(const syntax::Query& query,
                                                            const plan::PlanSettings& settings, std::size_t cap,
                                                            Host& host);

// The collected rows projected one by one; with `query` (whose RETURN
// items are `items`, read when the host reads property columns), a batch at
// a time when every item compiles over its nodes' properties
// (projection.cpp).
std::unique_ptr<const TableOperator> projection(std::unique_ptr<const RowsOperator> input,
                                                const std::vector<syntax::ReturnItem>& items, bool distinct,
                                                const syntax::Query* query);
// The rows of `source` projected as they come (`spec` and `query` are the
// plan's); `limit` is the final cut (0: none), `cap` the rows the source
// may stop at. `columns`: the host reads property columns; `typed_topk`:
// the typed top-k is not switched off.
std::unique_ptr<const TableOperator> streamed_projection(std::unique_ptr<const StreamSource> source,
                                                         const plan::StreamedProjection& spec,
                                                         const syntax::Query& query, std::size_t limit,
                                                         std::size_t cap, engine::OrderByForce force, bool columns,
                                                         bool typed_topk);

// The operator over the unordered `rows` of the statement `plan` runs,
// when its ORDER BY (keys of the bindings, no DISTINCT, no aggregate, no
// index that may order the rows) and items suit it; null otherwise, `rows`
// left as it was (sorted_projection.cpp).
std::unique_ptr<const TableOperator> sorted_projection(std::unique_ptr<const RowsOperator>& rows,
                                                       const plan::QueryPlan& plan, engine::OrderByForce force);
// The same over the rows of `source` (the statement's stream, which the
// operator keeps), handed over in node batches where the search can; null
// when the statement or the stream's shape does not suit it, `source`
// left as it was.
std::unique_ptr<const TableOperator> streamed_sorted_projection(std::unique_ptr<const StreamSource>& source,
                                                                const plan::QueryPlan& plan);

// Orders the rows by the ORDER BY keys, through an index when one orders
// them; with 0 < n only the first n need be right (row_ops.cpp).
std::unique_ptr<const RowsOperator> binding_sort(std::unique_ptr<const RowsOperator> input,
                                                 const syntax::Query& query, std::size_t n,
                                                 engine::OrderByForce force);
// Drops the rows after the first `limit` (> 0).
std::unique_ptr<const RowsOperator> cut_rows(std::unique_ptr<const RowsOperator> input, std::size_t limit);

// DISTINCT over the table, first occurrences kept (table_ops.cpp).
std::unique_ptr<const TableOperator> distinct(std::unique_ptr<const TableOperator> input);
// Orders the rows by `specs`; with 0 < limit only the first `limit` rows
// need be right (and may be all that remain).
std::unique_ptr<const TableOperator> projected_sort(std::unique_ptr<const TableOperator> input,
                                                    std::span<const syntax::SortSpec> specs, std::size_t limit,
                                                    engine::OrderByForce force);
// The one-row table of a walk-count statement, its count taken by frontiers
// (`engine::count_walks`); declines when the host cannot count so.
std::unique_ptr<const TableOperator> walk_count_table(const engine::WalkCountShape& shape);
// Drops the rows after the first `limit` (> 0).
std::unique_ptr<const TableOperator> cut_table(std::unique_ptr<const TableOperator> input, std::size_t limit);

namespace {

// The statement's table from the label's property columns, which the host
// keeps or reads (`Host::label_columns`).
class ColumnScanTable final : public TableOperator {
public:
    // `shape` must outlive the operator; `limit` is the plan's cut.
    ColumnScanTable(const columns::ColumnScanShape& shape, std::size_t limit) : scan_(shape, limit) {}
    std::optional<engine::Table> execute(Host& host) const override;
    engine::Operator describe() const override;

private:
    columns::ColumnScan scan_;
};

}  // namespace

std::optional<engine::Table> ColumnScanTable::execute(Host& host) const {
    std::unique_ptr<columns::ColumnSource> source = host.label_columns(scan_.shape().label);
    KELVRA_CHECK(source != nullptr, "a column scan planned on a host that reads no columns");
    return scan_.run(*source);
}

engine::Operator ColumnScanTable::describe() const {
    return node(engine::OpKind::ColumnScan, scan_.shape().describe());
}

namespace {

// The statement's tree when its plan chose the column scan: the scan, then
// DISTINCT over groups, the order of projected or aggregated rows and the
// cut. Null when the plan did not choose it.
std::unique_ptr<const TableOperator> column_scan_root(const plan::QueryPlan& plan) {
    if (!plan.column_scan) return nullptr;
    const syntax::Query& query = *plan.query;
    std::unique_ptr<const TableOperator> out = std::make_unique<const ColumnScanTable>(*plan.column_scan, plan.limit);
    if (plan.aggregated && query.distinct) out = distinct(std::move(out));
    if (plan.ordered && (plan.column_key || plan.aggregated)) {
        out = projected_sort(std::move(out), *query.order_by, plan.limit, plan.settings.orderby_force);
    }
    if (plan.limit != 0) out = cut_table(std::move(out), plan.limit);
    return out;
}

using engine::OpKind;
using Rows = std::unique_ptr<const RowsOperator>;
using TableOp = std::unique_ptr<const TableOperator>;

// Builds the operators of one plan, bottom up.
class Builder {
public:
    Builder(const plan::QueryPlan& p, Host& host)
        : p_(p), query_(*p.query), settings_(p.settings), force_(p.settings.orderby_force), host_(host) {}

    Rows rows_root() {
        std::vector<Rows> routes;
        if (p_.index_order) routes.push_back(index_scan());
        Rows rows = match_rows();
        if (p_.ordered) rows = binding_sort(std::move(rows), query_, p_.limit, force_);
        routes.push_back(std::move(rows));
        Rows out = first_of(std::move(routes));
        if (p_.limit != 0) out = cut_rows(std::move(out), p_.limit);
        return out;
    }

    TableOp table_root() {
        // A walk count is the whole statement: its one row, cut by LIMIT.
        if (p_.walk_count) {
            TableOp out = walk_count_table(*p_.walk_count);
            if (p_.limit != 0) out = cut_table(std::move(out), p_.limit);
            return out;
        }
        if (TableOp scan = column_scan_root(p_)) return scan;
        std::vector<TableOp> routes;
        // Each route that answers whenever it runs ends the list.
        bool settled = false;
        if (p_.index_order) routes.push_back(collected(index_scan(), true));
        if (p_.left_join && p_.fold) {
            // Declines when the host reads no columns: the fold below answers.
            TableOp table = left_join_fold(*p_.left_join, *p_.fold, query_);
            if (query_.distinct) table = distinct(std::move(table));
            if (p_.ordered) table = projected_sort(std::move(table), *query_.order_by, p_.limit, force_);
            routes.push_back(std::move(table));
        }
        if (p_.fold) {
            std::unique_ptr<const StreamSource> source = stream_source();
            settled = !source->may_decline();
            // The sort straight above the fold may let it leave out groups
            // the cut drops (not under DISTINCT, which comes between).
            std::span<const syntax::SortSpec> order;
            if (p_.ordered && !query_.distinct && p_.limit != 0) order = *query_.order_by;
            TableOp table =
                streamed_aggregate(std::move(source), *p_.fold, query_, settings_.column_scan, order, p_.limit);
            if (query_.distinct) table = distinct(std::move(table));
            if (p_.ordered) table = projected_sort(std::move(table), *query_.order_by, p_.limit, force_);
            routes.push_back(std::move(table));
        }
        // Few head nodes and one edge step: their rows by adjacency, then
        // projected as collected rows are (declines otherwise).
        if (!settled && p_.project && !p_.left_join && p_.stream && p_.stream->optional_tail != nullptr) {
            if (Rows rows = streamed_left_join_rows(query_, settings_, p_.match_cap, host_)) {
                routes.push_back(collected(std::move(rows), false));
            }
        }
        // Binding rows that an index orders are bucketed by node, which is
        // not the order of the keys' values among ties: they go the
        // collected way.
        if (!settled && p_.project &&
            (p_.project->order != plan::StreamedProjection::Order::Keys || !host_.index_orders(query_, force_))) {
            std::unique_ptr<const StreamSource> source = stream_source();
            settled = !source->may_decline();
            routes.push_back(streamed_projection(std::move(source), *p_.project, query_, p_.limit, p_.match_cap, force_,
                                                 settings_.column_scan, settings_.typed_topk));
        }
        // Ordered by keys of the bindings alone: the stream's rows projected
        // in batches with the keys beside them, then sorted on those
        // (declines when the host reads no columns).
        if (!settled && !p_.project && p_.stream && settings_.column_scan) {
            std::unique_ptr<const StreamSource> source = stream_source();
            if (TableOp sorted = streamed_sorted_projection(source, p_)) routes.push_back(std::move(sorted));
        }
        if (!settled) routes.push_back(collected(match_rows(), false));
        TableOp out = first_of(std::move(routes));
        if (p_.limit != 0) out = cut_table(std::move(out), p_.limit);
        return out;
    }

    // The chain the statement keeps in effect while its tree runs.
    std::shared_ptr<const CompiledMatch> statement_chain() const noexcept { return statement_chain_; }

private:
    // The shape's rows as they come: the join engine's when its core goes
    // there whole, else the matcher's (or the shortcut's, or the pushdown's).
    std::unique_ptr<const StreamSource> stream_source() const {
        const plan::StreamShape& shape = *p_.stream;
        const std::size_t counted_from = shape.core == nullptr && shape.counted ? shape.counted->from : 0;
        std::shared_ptr<const CompiledMatch> compiled = host_.compile_chain(query_, &shape, counted_from);
        keep_for_statement(compiled);
        engine::Operator chain =
            compiled ? compiled->describe() : plan::chain_operator(query_, settings_, counted_from);
        plan::restate_pinned_tails(chain, p_);
        engine::Operator d;
        if (shape.core != nullptr) {
            d = node(OpKind::EngineStream, shape.core->to_string(), {std::move(chain)});
            d.offered = shape.core;
        } else {
            d = node(OpKind::MatchChain, "streamed", {std::move(chain)});
        }
        return std::make_unique<const StreamSource>(shape, std::move(compiled), std::move(d));
    }

    // The binding rows collected at the plan's cap: streamed up to the cap
    // when there is one and the shape streams, else from the chain.
    Rows match_rows() const {
        // Vector search runs the chain too, for the rows it ranks.
        std::shared_ptr<const CompiledMatch> compiled = host_.compile_chain(query_, nullptr, 0);
        keep_for_statement(compiled);
        engine::Operator d;
        if (query_.nearest) {
            d = node(OpKind::Nearest, query_.nearest->var);
            d.route = "vector search, its strategy taken from the switches and the query when it runs";
        } else {
            engine::Operator chain = compiled ? compiled->describe() : plan::chain_operator(query_, settings_);
            plan::restate_pinned_tails(chain, p_);
            d = node(OpKind::MatchChain, {}, {std::move(chain)});
        }
        Rows chain = chain_rows(query_, std::move(compiled), p_.match_cap, std::move(d));
        if (p_.left_join && !p_.fold) {
            // Declines when the host reads no columns: the chain answers.
            std::vector<Rows> routes;
            routes.push_back(left_join_rows(*p_.left_join, query_, p_.match_cap, settings_.left_join_adjacency));
            routes.push_back(std::move(chain));
            return first_of(std::move(routes));
        }
        if (p_.match_cap == 0 || !p_.stream) return chain;
        std::unique_ptr<const StreamSource> source = stream_source();
        const bool declines = source->may_decline();
        std::vector<Rows> routes;
        routes.push_back(collected_stream(std::move(source), p_.match_cap));
        if (declines) routes.push_back(std::move(chain));
        return first_of(std::move(routes));
    }

    Rows index_scan() const {
        const plan::IndexOrder& order = *p_.index_order;
        std::unique_ptr<const CompiledMatch> compiled = host_.compile_pattern(*order.pattern);
        engine::Operator d = node(OpKind::IndexOrdered,
                                support::format("{}.{} {}", order.var, order.attr, order.ascending ? "ASC" : "DESC"),
                                {compiled ? compiled->describe() : plan::pattern_operator(*order.pattern, settings_)});
        d.offered = order.pattern.get();
        d.route = "B-tree index walk, the pattern pinned per node by the join engine; declines when an index or the "
                  "engine is missing";
        return index_ordered_scan(query_, order, std::move(compiled), p_.limit, std::move(d));
    }

    // The statement's chain in effect while its tree runs: the first one
    // compiled, as each holds the bodies of every subquery the statement
    // evaluates. Shared with its route, which the tree may leave out.
    void keep_for_statement(const std::shared_ptr<const CompiledMatch>& compiled) const {
        if (statement_chain_ == nullptr) statement_chain_ = compiled;
    }

    // The table of collected binding rows: ordered before projection by
    // keys of the binding rows (unless they come in index order), projected
    // or aggregated, and ordered after by column keys or when aggregated.
    TableOp collected(Rows rows, bool index_ordered) const {
        // Keys and items over the nodes' properties: projected in batches
        // with the keys beside them, then sorted on those.
        if (!index_ordered && settings_.column_scan) {
            if (TableOp sorted = sorted_projection(rows, p_, force_)) return sorted;
        }
        if (p_.ordered && !index_ordered && !p_.column_key && !p_.aggregated) {
            rows = binding_sort(std::move(rows), query_, query_.distinct ? 0 : p_.limit, force_);
        }
        TableOp table;
        if (p_.aggregated) {
            table = aggregation(std::move(rows), *query_.returns, query_.group_by);
            if (query_.distinct) table = distinct(std::move(table));
        } else {
            table = projection(std::move(rows), *query_.returns, query_.distinct,
                               settings_.column_scan ? &query_ : nullptr);
        }
        if (p_.ordered && !index_ordered && (p_.column_key || p_.aggregated)) {
            table = projected_sort(std::move(table), *query_.order_by, p_.limit, force_);
        }
        return table;
    }

    const plan::QueryPlan& p_;
    const syntax::Query& query_;
    const plan::PlanSettings& settings_;
    engine::OrderByForce force_;
    Host& host_;
    mutable std::shared_ptr<const CompiledMatch> statement_chain_;
};

}  // namespace

Executor build(const plan::QueryPlan& plan, Host& host) {
    Executor ex;
    ex.returns_ = plan.has_return;
    ex.empty_ = plan.empty;
    if (plan.empty) return ex;
    Builder b(plan, host);
    if (plan.has_return) {
        ex.table_ = b.table_root();
    } else {
        ex.rows_ = b.rows_root();
    }
    ex.statement_chain_ = b.statement_chain();
    return ex;
}

Output Executor::execute(Host& host) const {
    if (empty_) return returns_ ? Output{engine::Table{}} : Output{IntermediateResult{}};
    if (rows_) {
        std::optional<IntermediateResult> rows = rows_->run(host);
        KELVRA_CHECK(rows.has_value(), "every route of a statement's rows declined");
        return Output{std::move(*rows)};
    }
    std::optional<engine::Table> table = table_->run(host);
    KELVRA_CHECK(table.has_value(), "every route of a statement's table declined");
    return Output{std::move(*table)};
}

engine::Operator Executor::describe() const {
    if (empty_) return node(OpKind::Limit, "0");
    return rows_ ? rows_->shown() : table_->shown();
}

}  // namespace kelvra::runtime::exec
