#include "runtime/exec/row_ops.hpp"

#include "support/format.hpp"

namespace kelvra::runtime::exec {

std::optional<IntermediateResult> BindingSort::execute(Host& host) const {
    std::optional<IntermediateResult> rows = input_->run(host);
    if (rows) host.sort_binding_rows(*rows, *query_, n_, force_);
    return rows;
}

engine::Operator BindingSort::describe() const {
    engine::Operator out = plan::sort_op(n_);
    out.inputs.push_back(input_->shown());
    return out;
}

std::optional<IntermediateResult> CutRows::execute(Host& host) const {
    std::optional<IntermediateResult> rows = input_->run(host);
    if (rows && rows->size() > limit_) rows->resize(limit_);
    return rows;
}

engine::Operator CutRows::describe() const {
    return node(engine::OpKind::Limit, support::format("{}", limit_), {input_->shown()});
}

}  // namespace kelvra::runtime::exec
