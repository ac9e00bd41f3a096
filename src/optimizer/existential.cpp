// Existential folding; see existential.hpp.
#include "optimizer/existential.hpp"

#include "elaborate/operands.hpp"
#include "optimizer/pattern_children.hpp"

namespace kelvra::optimizer::existential {

using syntax::Expr;
using syntax::PathPattern;

namespace {

// The MATCH patterns, GROUP BY keys and RETURN expressions of a body; its
// ORDER BY and NEAREST are left alone.
void fold_in_body(syntax::Query& body, const types::Schema& schema, const EmptyBodyProof& proves_empty) {
    // Filter conditions of each MATCH pattern are searched for nested subqueries, so those are
    // folded before this body is tested.
    for (syntax::MatchStatement& m : body.matches) fold_in_pattern(m.pattern, schema, proves_empty);
    if (body.group_by)
        for (Expr& key : *body.group_by) fold_in_expr(key, schema, proves_empty);
    if (body.returns)
        for (syntax::ReturnItem& item : *body.returns) fold_in_expr(item.expr, schema, proves_empty);
}

}  // namespace

void fold_in_pattern(PathPattern& pattern, const types::Schema& schema, const EmptyBodyProof& proves_empty) {
    if (auto* f = pattern.get_if<PathPattern::Filter>()) {
        fold_in_pattern(*f->pattern, schema, proves_empty);
        fold_in_expr(f->cond, schema, proves_empty);
    } else if (auto [left, right] = sides(pattern); left) {
        fold_in_pattern(*left, schema, proves_empty);
        fold_in_pattern(*right, schema, proves_empty);
    } else if (PathPattern* inner = only_child(pattern)) {
        fold_in_pattern(*inner, schema, proves_empty);
    }
}

void fold_in_expr(Expr& expr, const types::Schema& schema, const EmptyBodyProof& proves_empty) {
    syntax::Query* body = elaborate::subquery_body(expr);
    // A null body means the node holds no subquery; its operands are searched instead.
    if (!body) {
        elaborate::for_each_operand(expr, [&](Expr& operand) { fold_in_expr(operand, schema, proves_empty); });
        return;
    }
    // The body is folded first, so the proof sees any inner EXISTS already replaced by a constant.
    fold_in_body(*body, schema, proves_empty);
    bool exists = expr.is<Expr::Exists>();
    // Other subquery forms are folded inside but keep their node; for a proven-empty body !exists
    // gives false for EXISTS and true for NOT EXISTS.
    if ((exists || expr.is<Expr::NotExists>()) && proves_empty(*body, schema))
        expr = Expr::constant(model::Value(!exists));
}

}  // namespace kelvra::optimizer::existential
