// The walk over the subqueries of expressions, patterns and queries.
#include "runtime/driver/subquery_bodies.hpp"

#include <type_traits>
#include <variant>

namespace kelvra::runtime::driver {

// A subquery node is handed to `visit` and not walked further, so its body is never entered here.
// Every other node recurses into its child expressions in source order, which reaches subqueries
// nested at any depth of operators, calls, records, CASE or comprehensions.
void for_each_body(const syntax::Expr& e, const BodyVisit& visit) {
    if (const syntax::Expr::Subquery* sub = e.subquery()) {
        visit(*sub);
        return;
    }
    std::visit(
        [&](const auto& n) {
            using T = std::decay_t<decltype(n)>;
            using E = syntax::Expr;
            // Each branch lists the child expressions of one node kind; a kind named by no branch
            // adds nothing to the walk.
            if constexpr (std::is_same_v<T, E::FieldAccess>) {
                for_each_body(*n.base, visit);
            } else if constexpr (std::is_same_v<T, E::Binop>) {
                for_each_body(*n.left, visit);
                for_each_body(*n.right, visit);
            } else if constexpr (std::is_same_v<T, E::Unop> || std::is_same_v<T, E::IsNull>) {
                for_each_body(*n.operand, visit);
            } else if constexpr (std::is_same_v<T, E::Coalesce> || std::is_same_v<T, E::Call>) {
                for (const E& a : n.args) for_each_body(a, visit);
            } else if constexpr (std::is_same_v<T, E::Record>) {
                // Only each field's value is walked; `field.first` is not an expression.
                for (const auto& field : n.fields) for_each_body(field.second, visit);
            } else if constexpr (std::is_same_v<T, E::Case>) {
                // The WHEN condition is walked before its result, branch by branch, with ELSE
                // last.
                for (const auto& [cond, result] : n.branches) {
                    for_each_body(cond, visit);
                    for_each_body(result, visit);
                }
                if (n.else_expr) for_each_body(**n.else_expr, visit);
            } else if constexpr (std::is_same_v<T, E::ListComprehension>) {
                // Subqueries are visited in the order source, filter, body.
                for_each_body(*n.source, visit);
                if (n.filter) for_each_body(**n.filter, visit);
                for_each_body(*n.body, visit);
            } else if constexpr (std::is_same_v<T, E::Agg>) {
                // Only the general-set form of an aggregator carries an argument expression walked
                // here; every other aggregator form adds nothing.
                if (const auto* g = std::get_if<syntax::Aggregator::GeneralSet>(&n.agg->node))
                    for_each_body(g->expr, visit);
            }
        },
        e.node());
}

// Dispatch goes by the members a node has rather than by its kind. A node with `desc` has its
// element value filters walked, one with `left` and `right` both sides, a Filter its condition,
// one with `pattern` that pattern. One node may pass several of these checks, and each applies in
// that order.
void for_each_body(const syntax::PathPattern& p, const BodyVisit& visit) {
    std::visit(
        [&](const auto& n) {
            using T = std::decay_t<decltype(n)>;
            // The requires-expression is decided at compile time for each alternative, so nodes
            // without a `desc` member compile this block away.
            if constexpr (requires { n.desc; }) {
                if (n.desc)
                    for (const auto& entry : n.desc->value_filters) for_each_body(entry.second, visit);
            }
            if constexpr (requires { n.left; }) {
                for_each_body(*n.left, visit);
                for_each_body(*n.right, visit);
            }
            if constexpr (std::is_same_v<T, syntax::PathPattern::Filter>) for_each_body(n.cond, visit);
            if constexpr (requires { n.pattern; }) for_each_body(*n.pattern, visit);
        },
        p.node());
}

// Only these parts of the query are walked, in this order: the nearest clause's query, GROUP BY,
// RETURN items, then ORDER BY.
void for_each_body(const syntax::Query& q, const BodyVisit& visit) {
    if (q.nearest) for_each_body(q.nearest->query, visit);
    if (q.group_by)
        for (const syntax::Expr& e : *q.group_by) for_each_body(e, visit);
    if (q.returns)
        for (const syntax::ReturnItem& item : *q.returns) for_each_body(item.expr, visit);
    // Sort keys that do not hold an expression are skipped.
    if (q.order_by)
        for (const syntax::SortSpec& spec : *q.order_by)
            if (const syntax::Expr* e = std::get_if<syntax::Expr>(&spec.key.node)) for_each_body(*e, visit);
}

}  // namespace kelvra::runtime::driver
