#include "runtime/exec/executor.hpp"

#include <utility>
#include <vector>

#include "runtime/exec/aggregate.hpp"
#include "runtime/exec/column_scan_table.hpp"
#include "runtime/exec/left_join.hpp"
#include "runtime/exec/projection.hpp"
#include "runtime/exec/row_ops.hpp"
#include "runtime/exec/sorted_projection.hpp"
#include "runtime/exec/sources.hpp"
#include "runtime/exec/table_ops.hpp"
#include "support/error.hpp"
#include "support/format.hpp"

namespace kelvra::runtime::exec {

namespace {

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
            routes.push_back(std::make_unique<const StreamedProjection>(std::move(source), *p_.project, query_,
                                                                        p_.limit, p_.match_cap, force_,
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
