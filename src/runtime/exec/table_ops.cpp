#include "runtime/exec/table_ops.hpp"

#include <utility>

#include "runtime/engine/projection.hpp"
#include "support/format.hpp"

namespace kelvra::runtime::exec {

std::optional<engine::Table> Distinct::execute(Host& host) const {
    std::optional<engine::Table> table = input_->run(host);
    if (table) *table = engine::dedup_preserving_order(std::move(*table));
    return table;
}

engine::Operator Distinct::describe() const { return node(engine::OpKind::Distinct, {}, {input_->shown()}); }

std::optional<engine::Table> ProjectedSort::execute(Host& host) const {
    std::optional<engine::Table> table = input_->run(host);
    if (table) engine::sort_projected_rows(*table, specs_, limit_, force_);
    return table;
}

engine::Operator ProjectedSort::describe() const {
    engine::Operator out = plan::sort_op(limit_);
    out.inputs.push_back(input_->shown());
    return out;
}

std::optional<engine::Table> WalkCountTable::execute(Host& host) const {
    const std::optional<std::int64_t> count = host.walk_count(shape_);
    if (!count) return std::nullopt;
    engine::Table table(1);
    table.add_row()[0] = model::Value(*count);
    return table;
}

engine::Operator WalkCountTable::describe() const { return node(engine::OpKind::WalkCounts, shape_.describe()); }

std::optional<engine::Table> CutTable::execute(Host& host) const {
    std::optional<engine::Table> table = input_->run(host);
    if (table) table->truncate(limit_);
    return table;
}

engine::Operator CutTable::describe() const {
    return node(engine::OpKind::Limit, support::format("{}", limit_), {input_->shown()});
}

}  // namespace kelvra::runtime::exec
