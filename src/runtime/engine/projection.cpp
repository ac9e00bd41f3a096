// Projection of binding rows into the output table: the element-wise test of
// aggregates, DISTINCT over rows, the group table, and projection row by row
// or by groups. Expressions are evaluated through a `ProjectionEvaluator`,
// the seam to the expression evaluator, so this layer knows rows only by their
// position and its algorithms are compiled once against it.
#include "runtime/engine/projection.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "support/interrupt.hpp"

namespace kelvra::runtime::engine {

namespace {

// Binding rows grouped by key: groups in the order of their first row, each
// holding its rows' positions in input order.
class GroupTable {
public:
    explicit GroupTable(std::size_t expected_rows) { index_.reserve(expected_rows); }
    // Adds the row at position `row` to the group of `key`, creating it when new.
    void add(std::span<const model::Value> key, std::size_t row);
    // Adds a group without rows.
    void add_empty_group() { groups_.emplace_back(); }
    const std::vector<std::vector<std::size_t>>& groups() const { return groups_; }

private:
    GroupMap<std::size_t> index_;
    std::vector<std::vector<std::size_t>> groups_;
};

}  // namespace

bool agg_is_elementwise(const syntax::Aggregator& agg, const syntax::NameSet& group_vars) {
    const syntax::Aggregator::GeneralSet* general = agg.general();
    if (general == nullptr || group_vars.empty()) return false;
    std::set<std::string> read;
    general->expr.referenced_vars(read);
    for (const std::string& name : read) {
        if (group_vars.contains(name)) return true;
    }
    return false;
}

bool expr_has_row_aggregate(const syntax::Expr& expr, const syntax::NameSet& group_vars) {
    bool found = false;
    expr.walk_aggs([&](const syntax::Aggregator& agg) { found = found || !agg_is_elementwise(agg, group_vars); });
    return found;
}

bool DistinctRows::first_time(std::span<const model::Value> row) {
    if (seen_.find(row) != seen_.end()) return false;
    seen_.insert(GroupKey{std::vector<model::Value>(row.begin(), row.end())});
    return true;
}

Table dedup_preserving_order(Table table) {
    DistinctRows seen(table.size());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (!seen.first_time(table[i])) continue;
        if (kept != i) std::ranges::move(table[i], table[kept].begin());
        ++kept;
    }
    table.truncate(kept);
    return table;
}

void GroupTable::add(std::span<const model::Value> key, std::size_t row) {
    if (auto it = index_.find(key); it != index_.end()) {
        groups_[it->second].push_back(row);
        return;
    }
    index_.emplace(GroupKey{std::vector<model::Value>(key.begin(), key.end())}, groups_.size());
    groups_.push_back({row});
}

namespace {

// The value of an aggregate that folds across the rows of a group
// (positions `group` of the binding rows): COUNT(*) counts them; a set
// function folds its argument over them, a failed evaluation skipped like a null.
model::Value fold_aggregate(const syntax::Aggregator& agg, std::span<const std::size_t> group, ProjectionEvaluator& ev) {
    const syntax::Aggregator::GeneralSet* general = agg.general();
    if (general == nullptr) return model::Value(static_cast<std::int64_t>(group.size()));
    Accumulator acc(to_set_function(general->kind), general->quantifier == syntax::SetQuantifier::Distinct);
    for (const std::size_t row : group) {
        support::poll_interrupt();
        acc.add(ev.eval(general->expr, row));
    }
    return std::move(acc).finish();
}


// Replaces in place each aggregate node that `Expr::walk_aggs` reaches and
// that is not element-wise by the constant of its fold over `group`.
void fold_aggs_in_place(syntax::Expr& expr, std::span<const std::size_t> group, ProjectionEvaluator& ev) {
    using K = syntax::Expr::Kind;
    auto fold = [&](syntax::Expr& child) { fold_aggs_in_place(child, group, ev); };
    switch (expr.kind()) {
        case K::Agg: {
            const syntax::Aggregator& agg = *expr.as<syntax::Expr::Agg>().agg;
            if (!ev.is_elementwise(agg)) expr = syntax::Expr::constant(fold_aggregate(agg, group, ev));
            return;
        }
        case K::FieldAccess: fold(*expr.as<syntax::Expr::FieldAccess>().base); return;
        case K::Binop: {
            auto& n = expr.as<syntax::Expr::Binop>();
            fold(*n.left);
            fold(*n.right);
            return;
        }
        case K::Unop: fold(*expr.as<syntax::Expr::Unop>().operand); return;
        case K::IsNull: fold(*expr.as<syntax::Expr::IsNull>().operand); return;
        case K::Coalesce:
            for (syntax::Expr& arg : expr.as<syntax::Expr::Coalesce>().args) fold(arg);
            return;
        case K::Call:
            for (syntax::Expr& arg : expr.as<syntax::Expr::Call>().args) fold(arg);
            return;
        case K::Record:
            for (auto& field : expr.as<syntax::Expr::Record>().fields) fold(field.second);
            return;
        case K::Case: {
            auto& n = expr.as<syntax::Expr::Case>();
            for (auto& [cond, result] : n.branches) {
                fold(cond);
                fold(result);
            }
            if (n.else_expr) fold(**n.else_expr);
            return;
        }
        case K::ListComprehension: {
            auto& n = expr.as<syntax::Expr::ListComprehension>();
            fold(*n.source);
            if (n.filter) fold(**n.filter);
            fold(*n.body);
            return;
        }
        default: return;  // constants, variables, lookups, types, subqueries
    }
}


// `expr` with every aggregate that folds across rows replaced by its value
// over the group: wherever `Expr::walk_aggs` reaches it (beneath operators,
// calls, records, CASE, COALESCE and list comprehensions), never inside
// subqueries. Element-wise aggregates stay for evaluation inside the row.
syntax::Expr fold_aggs(const syntax::Expr& expr, std::span<const std::size_t> group, ProjectionEvaluator& ev) {
    syntax::Expr folded = expr.clone();
    fold_aggs_in_place(folded, group, ev);
    return folded;
}


// The value of one RETURN expression holding an aggregate, for one group: the
// folded expression evaluated on the group's first row (an empty assignment
// for the empty group); a failed evaluation gives null.
model::Value eval_grouped_expr(const syntax::Expr& expr, std::span<const std::size_t> group, ProjectionEvaluator& ev) {
    if (const auto* agg = expr.get_if<syntax::Expr::Agg>(); agg != nullptr && !ev.is_elementwise(*agg->agg)) {
        return fold_aggregate(*agg->agg, group, ev);  // what evaluating the folded constant would give
    }
    const syntax::Expr folded = fold_aggs(expr, group, ev);
    ExprResult result = group.empty() ? ev.eval_empty(folded) : ev.eval(folded, group.front());
    return result ? std::move(*result) : model::Value();
}

}  // namespace

Table run_row_by_row(std::span<const syntax::ReturnItem> items, std::size_t rows, bool distinct, ProjectionEvaluator& ev) {
    Table table(items.size());
    table.reserve(rows);
    std::optional<DistinctRows> seen;
    if (distinct) seen.emplace(rows);
    for (std::size_t row = 0; row < rows; ++row) {
        support::poll_interrupt();
        const std::span<model::Value> cells = table.add_row();
        for (std::size_t i = 0; i < items.size(); ++i) {
            ExprResult r = ev.eval(items[i].expr, row);
            if (r) cells[i] = std::move(*r);
        }
        if (seen && !seen->first_time(cells)) table.pop_back();
    }
    return table;
}

// The key of a row is the GROUP BY expressions' values, or without GROUP BY
// those of the RETURN items without aggregate. With no key expression and no
// rows there is one empty group, so an aggregate-only RETURN gives one row.
// Items holding an aggregate go through `eval_grouped_expr`; the others take
// their value on the group's first row (null for the empty group or a failure).
Table run_aggregated(std::span<const syntax::ReturnItem> items, std::optional<std::span<const syntax::Expr>> group_by,
                     std::size_t rows, ProjectionEvaluator& ev) {
    std::vector<const syntax::Expr*> keys;
    if (group_by) {
        for (const syntax::Expr& e : *group_by) keys.push_back(&e);
    } else {
        for (const syntax::ReturnItem& item : items) {
            if (!item.is_aggregate()) keys.push_back(&item.expr);
        }
    }
    GroupTable groups(rows);
    std::vector<model::Value> key(keys.size());
    for (std::size_t row = 0; row < rows; ++row) {
        support::poll_interrupt();
        for (std::size_t k = 0; k < keys.size(); ++k) {
            ExprResult r = ev.eval(*keys[k], row);
            key[k] = r ? std::move(*r) : model::Value();
        }
        groups.add(key, row);
    }
    if (keys.empty() && groups.groups().empty()) groups.add_empty_group();

    Table table(items.size());
    table.reserve(groups.groups().size());
    for (const std::vector<std::size_t>& group : groups.groups()) {
        const std::span<model::Value> cells = table.add_row();
        for (std::size_t i = 0; i < items.size(); ++i) {
            const syntax::ReturnItem& item = items[i];
            if (item.is_aggregate()) {
                cells[i] = eval_grouped_expr(item.expr, group, ev);
            } else if (!group.empty()) {
                ExprResult r = ev.eval(item.expr, group.front());
                if (r) cells[i] = std::move(*r);
            }
        }
    }
    return table;
}

}  // namespace kelvra::runtime::engine
