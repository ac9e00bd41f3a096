#include <optional>
#include <utility>
#include <vector>

#include "runtime/engine/order_by.hpp"
#include "runtime/engine/projection.hpp"
#include "runtime/exec/sources.hpp"
#include "runtime/exec/typed_routes.hpp"

// Binding rows ordered by keys of the bindings and projected, the rows of
// a stream (`streamed_sorted_projection`) or collected ones
// (`sorted_projection`): when the items and the keys all compile over the
// properties of the rows' nodes (`TypedRows`), the rows are projected in
// batches with the keys as further columns, and the table is sorted on
// those columns as typed cells before they are dropped. The order is the
// binding rows' sort: `sort_keys_total_order` over the keys, a failed or
// null key absent, ties in the rows' order. Where the batches decline, the
// rows are sorted one by one and projected so; the stream's route declines
// instead, before it reads any row.

namespace kelvra::runtime::exec {

namespace {

class SortedProjection final : public TableOperator {
public:
    SortedProjection(std::unique_ptr<const RowsOperator> input, TypedRows typed, const syntax::Query& query,
                     std::size_t limit, engine::OrderByForce force)
        : input_(std::move(input)), typed_(std::move(typed)), query_(&query),
          orders_(engine::key_orders(*query.order_by)), limit_(limit), force_(force) {}
    std::optional<engine::Table> execute(Host& host) const override;
    engine::Operator describe() const override;

private:
    std::unique_ptr<const RowsOperator> input_;
    TypedRows typed_;
    const syntax::Query* query_;
    std::vector<SortKeyOrder> orders_;
    std::size_t limit_;
    engine::OrderByForce force_;
    mutable std::uint64_t typed_runs_ = 0;
    mutable std::uint64_t row_runs_ = 0;
    // The rows the typed sort took, over its runs.
    mutable std::uint64_t sorted_rows_ = 0;
};

std::optional<engine::Table> SortedProjection::execute(Host& host) const {
    std::optional<IntermediateResult> rows = input_->run(host);
    if (!rows) return std::nullopt;
    if (std::optional<engine::Table> table = typed_.run_rows(host, *rows)) {
        ++typed_runs_;
        sorted_rows_ += table->size();
        return engine::sort_by_key_columns(std::move(*table), orders_, limit_);
    }
    ++row_runs_;
    host.sort_binding_rows(*rows, *query_, limit_, force_);
    RowEval ev{host, *rows};
    return engine::run_row_by_row(std::span<const syntax::ReturnItem>(*query_->returns), rows->size(), false, ev);
}

engine::Operator SortedProjection::describe() const {
    engine::Operator sort = plan::sort_op(limit_);
    sort.route = "typed sort of the key columns projected in batches, else the binding rows' sort";
    if (typed_runs_ != 0) {
        sort.ran = "typed sort of key columns";
        sort.rows = sorted_rows_;
    }
    sort.inputs.push_back(input_->shown());
    engine::Operator out = node(engine::OpKind::Projection, plan::items_text(*query_->returns), {std::move(sort)});
    out.route = std::string(TypedRows::route);
    if (typed_runs_ != 0) out.ran = "batches of rows";
    if (row_runs_ != 0 && typed_runs_ == 0) out.ran = "row by row";
    return out;
}

// The stream's rows projected in batches with the keys beside the items,
// then sorted on those; declines, with nothing streamed, when the host
// reads no columns of a label.
class StreamedSortedProjection final : public TableOperator {
public:
    StreamedSortedProjection(std::unique_ptr<const StreamSource> source, TypedRows typed, const syntax::Query& query,
                             std::size_t limit, std::size_t cap)
        : source_(std::move(source)), typed_(std::move(typed)), query_(&query),
          orders_(engine::key_orders(*query.order_by)), limit_(limit), cap_(cap),
          batches_(batch_route(source_->shape(), typed_.kind())) {}
    std::optional<engine::Table> execute(Host& host) const override;
    engine::Operator describe() const override;

private:
    std::unique_ptr<const StreamSource> source_;
    TypedRows typed_;
    const syntax::Query* query_;
    std::vector<SortKeyOrder> orders_;
    std::size_t limit_;
    std::size_t cap_;
    std::string batches_;
    mutable std::uint64_t runs_ = 0;
    mutable std::uint64_t batched_runs_ = 0;
    mutable std::uint64_t sorted_rows_ = 0;
};

std::optional<engine::Table> StreamedSortedProjection::execute(Host& host) const {
    std::uint64_t rows = 0;
    bool batched = false;
    std::optional<engine::Table> table = typed_.run(host, *source_, cap_, 0, rows, batched);
    if (!table) return std::nullopt;
    source_->add_rows(rows);
    ++runs_;
    batched_runs_ += batched;
    sorted_rows_ += table->size();
    return engine::sort_by_key_columns(std::move(*table), orders_, limit_);
}

engine::Operator StreamedSortedProjection::describe() const {
    engine::Operator rows = source_->describe();
    note_batches(rows, batches_, batched_runs_);
    engine::Operator sort = plan::sort_op(limit_);
    sort.route = "typed sort of the key columns projected in batches";
    if (runs_ != 0) {
        sort.ran = "typed sort of key columns";
        sort.rows = sorted_rows_;
    }
    sort.inputs.push_back(std::move(rows));
    engine::Operator out =
        node(engine::OpKind::Projection, plan::items_text(*query_->returns) + " (streamed)", {std::move(sort)});
    out.route = std::string(TypedRows::route);
    if (runs_ != 0) out.ran = "batches of rows";
    return out;
}

// The ORDER BY keys when the statement suits a sort on projected key
// columns: ordered by keys of the bindings alone, without DISTINCT, an
// aggregate or an index that may order the rows.
std::optional<std::vector<const syntax::Expr*>> sort_keys_of(const plan::QueryPlan& plan) {
    const syntax::Query& query = *plan.query;
    if (!plan.ordered || plan.column_key || plan.aggregated || plan.pre_sort || query.distinct || !query.returns ||
        !query.order_by || query.order_by->empty()) {
        return std::nullopt;
    }
    std::vector<const syntax::Expr*> keys;
    for (const syntax::SortSpec& spec : *query.order_by) {
        const auto* expr = std::get_if<syntax::Expr>(&spec.key.node);
        if (expr == nullptr) return std::nullopt;
        keys.push_back(expr);
    }
    return keys;
}

}  // namespace

std::unique_ptr<const TableOperator> streamed_sorted_projection(std::unique_ptr<const StreamSource>& source,
                                                                const plan::QueryPlan& plan) {
    const std::optional<std::vector<const syntax::Expr*>> keys = sort_keys_of(plan);
    if (!keys || source == nullptr) return nullptr;
    const plan::StreamedProjection unordered;
    std::optional<TypedRows> typed = TypedRows::of(source->shape(), unordered, *plan.query, 0, *keys);
    if (!typed) return nullptr;
    return std::make_unique<const StreamedSortedProjection>(std::move(source), std::move(*typed), *plan.query,
                                                            plan.limit, plan.match_cap);
}

std::unique_ptr<const TableOperator> sorted_projection(std::unique_ptr<const RowsOperator>& rows,
                                                       const plan::QueryPlan& plan, engine::OrderByForce force) {
    const std::optional<std::vector<const syntax::Expr*>> keys = sort_keys_of(plan);
    if (!keys) return nullptr;
    const syntax::Query& query = *plan.query;
    std::optional<TypedRows> typed = TypedRows::of_rows(query, *keys);
    if (!typed) return nullptr;
    return std::make_unique<const SortedProjection>(std::move(rows), std::move(*typed), query, plan.limit, force);
}

}  // namespace kelvra::runtime::exec
