/*
 * Both operators run their input first; a decline (no rows) is returned unchanged, without sorting
 * or cutting. `BindingSort` hands the rows to the host's binding-row sort together with `n`, so
 * with n > 0 only the first n rows need be in order. `CutRows` keeps at most `limit_` rows and
 * leaves shorter results as they are.
 */
#include "runtime/exec/operator.hpp"
#include "support/format.hpp"

// Operators over collected binding rows: their order by the query's ORDER BY
// keys (`binding_sort`) and the final cut of a query without RETURN items
// (`cut_rows`). Each passes a decline of its input on.

namespace kelvra::runtime::exec {

namespace {

class BindingSort final : public RowsOperator {
public:
    BindingSort(std::unique_ptr<const RowsOperator> input, const syntax::Query& query, std::size_t n,
                engine::OrderByForce force)
        : input_(std::move(input)), query_(&query), n_(n), force_(force) {}
    std::optional<IntermediateResult> execute(Host& host) const override;
    engine::Operator describe() const override;

private:
    std::unique_ptr<const RowsOperator> input_;
    const syntax::Query* query_;
    std::size_t n_;
    engine::OrderByForce force_;
};

class CutRows final : public RowsOperator {
public:
    CutRows(std::unique_ptr<const RowsOperator> input, std::size_t limit) : input_(std::move(input)), limit_(limit) {}
    std::optional<IntermediateResult> execute(Host& host) const override;
    engine::Operator describe() const override;

private:
    std::unique_ptr<const RowsOperator> input_;
    std::size_t limit_;
};

}  // namespace

std::optional<IntermediateResult> BindingSort::execute(Host& host) const {
    std::optional<IntermediateResult> rows = input_->run(host);
    // The rows are sorted in place and the same object returned.
    if (rows) host.sort_binding_rows(*rows, *query_, n_, force_);
    return rows;
}

engine::Operator BindingSort::describe() const {
    // The print shows the sort node over its input's current print.
    engine::Operator out = plan::sort_op(n_);
    out.inputs.push_back(input_->shown());
    return out;
}

std::optional<IntermediateResult> CutRows::execute(Host& host) const {
    std::optional<IntermediateResult> rows = input_->run(host);
    // Rows beyond the limit are dropped from the end, so the order the input gave is kept.
    if (rows && rows->size() > limit_) rows->resize(limit_);
    return rows;
}

engine::Operator CutRows::describe() const {
    return node(engine::OpKind::Limit, support::format("{}", limit_), {input_->shown()});
}

std::unique_ptr<const RowsOperator> binding_sort(std::unique_ptr<const RowsOperator> input,
                                                 const syntax::Query& query, std::size_t n,
                                                 engine::OrderByForce force) {
    return std::make_unique<const BindingSort>(std::move(input), query, n, force);
}

std::unique_ptr<const RowsOperator> cut_rows(std::unique_ptr<const RowsOperator> input, std::size_t limit) {
    return std::make_unique<const CutRows>(std::move(input), limit);
}

}  // namespace kelvra::runtime::exec
