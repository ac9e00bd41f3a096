// for_each_operand: visits the direct operand expressions of one `Expr` in
// evaluation order, for the rewrites that change every expression of a tree
// in place. Aggregate arguments are operands; subquery bodies are not (each
// rewrite decides what to do with a body).
#pragma once

#include "syntax/expr.hpp"
#include "syntax/query.hpp"

namespace kelvra::elaborate {

// Order: a field access's base; left then right operand; the operand of a
// unary operator or IS NULL; arguments of COALESCE and calls in order; record
// field values in order; per CASE branch its condition then its result, then
// ELSE; a comprehension's source, filter, body; a general set function's
// argument. Constants, variables, lookups, types, subqueries and COUNT(*) have
// none.
// `E` is `syntax::Expr` or `const syntax::Expr`.
template <class E, class F>
void for_each_operand(E& e, F&& f) {
    using syntax::Expr;
    using K = Expr::Kind;
    switch (e.kind()) {
        case K::FieldAccess: f(*e.template as<Expr::FieldAccess>().base); return;
        case K::Binop: {
            auto& n = e.template as<Expr::Binop>();
            f(*n.left);
            f(*n.right);
            return;
        }
        case K::Unop: f(*e.template as<Expr::Unop>().operand); return;
        case K::IsNull: f(*e.template as<Expr::IsNull>().operand); return;
        case K::Coalesce:
            for (auto& a : e.template as<Expr::Coalesce>().args) f(a);
            return;
        case K::Call:
            for (auto& a : e.template as<Expr::Call>().args) f(a);
            return;
        case K::Record:
            for (auto& field : e.template as<Expr::Record>().fields) f(field.second);
            return;
        case K::Case: {
            auto& n = e.template as<Expr::Case>();
            for (auto& [cond, result] : n.branches) {
                f(cond);
                f(result);
            }
            if (n.else_expr) f(**n.else_expr);
            return;
        }
        case K::ListComprehension: {
            auto& n = e.template as<Expr::ListComprehension>();
            f(*n.source);
            if (n.filter) f(**n.filter);
            f(*n.body);
            return;
        }
        case K::Agg: {
            auto& agg = *e.template as<Expr::Agg>().agg;
            if (auto* g = std::get_if<syntax::Aggregator::GeneralSet>(&agg.node)) f(g->expr);
            return;
        }
        default: return;
    }
}

// The body of a subquery variant, or null for every other variant.
inline syntax::Query* subquery_body(syntax::Expr& e) {
    using syntax::Expr;
    switch (e.kind()) {
        case Expr::Kind::ValueSubquery: return e.as<Expr::ValueSubquery>().body.get();
        case Expr::Kind::Exists: return e.as<Expr::Exists>().body.get();
        case Expr::Kind::NotExists: return e.as<Expr::NotExists>().body.get();
        default: return nullptr;
    }
}

}  // namespace kelvra::elaborate
