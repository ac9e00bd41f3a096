// Constant folding of filter conditions: see const_fold.hpp.
#include "optimizer/const_fold.hpp"

#include <cmath>
#include <cstdint>

#include "optimizer/pattern_children.hpp"

namespace kelvra::optimizer::const_fold {

namespace {

using model::Value;
using syntax::BinOp;
using syntax::Expr;
using syntax::UnOp;
using K = Value::Kind;

// Int and Float are the only numeric variants; a mixed pair such as Int plus Float goes to the
// double path in arithmetic.
bool is_number(const Value& v) noexcept { return v.is_int() || v.is_float(); }

// A folded float is kept only when it is a number: a NaN constant would be
// compared through the index key rules, which differ from the evaluator's.
std::optional<Value> finite_or_inf(double d) {
    // Infinities pass, so 1e308 * 10 folds to +inf; only a NaN such as inf - inf is refused and
    // leaves the operator in place.
    if (std::isnan(d)) return std::nullopt;
    return Value(d);
}

std::optional<Value> arithmetic(BinOp op, const Value& l, const Value& r) {
    // The operand check admits null, Int and Float; anything else (the
    // temporal pairs included) is left to the evaluator.
    const auto admitted = [](const Value& v) { return v.is_null() || is_number(v); };
    if (!admitted(l) || !admitted(r)) return std::nullopt;
    // Null propagates only after both sides were admitted: NULL + 1 folds to null, while NULL +
    // 'a' stays unfolded because the string fails the admission test first.
    if (l.is_null() || r.is_null()) return Value();
    if (l.is_int() && r.is_int()) {
        // Working in uint64_t makes overflow wrap modulo 2^64 without signed-overflow undefined
        // behaviour, and the cast back yields the two's-complement result: INT64_MAX + 1 folds to
        // INT64_MIN.
        const auto a = static_cast<std::uint64_t>(l.as_int());
        const auto b = static_cast<std::uint64_t>(r.as_int());
        switch (op) {
            case BinOp::Add: return Value(static_cast<std::int64_t>(a + b));
            case BinOp::Sub: return Value(static_cast<std::int64_t>(a - b));
            case BinOp::Mul: return Value(static_cast<std::int64_t>(a * b));
            default: return std::nullopt;
        }
    }
    // Once either side is a Float both are widened to double, so 1 + 2.5 folds to Float 3.5; an
    // Int beyond 2^53 may lose precision in the conversion.
    const double a = l.is_int() ? static_cast<double>(l.as_int()) : l.as_float();
    const double b = r.is_int() ? static_cast<double>(r.as_int()) : r.as_float();
    switch (op) {
        case BinOp::Add: return finite_or_inf(a + b);
        case BinOp::Sub: return finite_or_inf(a - b);
        case BinOp::Mul: return finite_or_inf(a * b);
        default: return std::nullopt;
    }
}

std::optional<Value> logic(BinOp op, const Value& l, const Value& r) {
    const auto admitted = [](const Value& v) { return v.is_null() || v.is_bool(); };
    if (!admitted(l) || !admitted(r)) return std::nullopt;
    // For OR a true operand decides the result, for AND a false one.
    const bool decisive = op == BinOp::Or;
    // Tested before the null check so that three-valued logic holds: NULL OR true folds to true
    // and NULL AND false to false.
    if ((l.is_bool() && l.as_bool() == decisive) || (r.is_bool() && r.as_bool() == decisive)) return Value(decisive);
    // No decisive operand but a null present: NULL AND true folds to null.
    if (l.is_null() || r.is_null()) return Value();
    // Both are booleans and neither is decisive: true AND true is true, false OR false is false.
    return Value(!decisive);
}

}  // namespace

// Comparisons, division and all other operators return absent here, so their nodes are never
// folded.
std::optional<Value> fold_binop(BinOp op, const Value& left, const Value& right) {
    switch (op) {
        case BinOp::Add:
        case BinOp::Sub:
        case BinOp::Mul: return arithmetic(op, left, right);
        case BinOp::And:
        case BinOp::Or: return logic(op, left, right);
        default: return std::nullopt;
    }
}

std::optional<Value> fold_unop(UnOp op, const Value& operand) {
    // A null operand folds to null for NOT and for negation alike, before any type check.
    if (operand.is_null()) return Value();
    if (op == UnOp::Not) {
        if (!operand.is_bool()) return std::nullopt;
        return Value(!operand.as_bool());
    }
    // Every operator other than Not is treated as negation; going through uint64_t makes
    // -INT64_MIN wrap back to INT64_MIN.
    if (operand.is_int()) return Value(static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(operand.as_int())));
    if (operand.is_float()) return finite_or_inf(-operand.as_float());
    return std::nullopt;
}

void fold_expr(Expr& expr) {
    std::optional<Value> folded;
    if (auto* b = expr.get_if<Expr::Binop>()) {
        // IS and AS take a type on the right and are not folded.
        if (b->op == BinOp::Is || b->op == BinOp::As) return;
        // Children are folded first, so (0 - 1) * 2 becomes Const -2 in one call: the inner Binop
        // has already turned into Const -1 when the outer one checks its sides.
        fold_expr(*b->left);
        fold_expr(*b->right);
        const auto* l = b->left->get_if<Expr::Const>();
        const auto* r = b->right->get_if<Expr::Const>();
        // If either side is still not constant (a property lookup, say), this node stays as
        // written, though its children may already have been folded.
        if (l == nullptr || r == nullptr) return;
        folded = fold_binop(b->op, l->value, r->value);
    } else if (auto* u = expr.get_if<Expr::Unop>()) {
        fold_expr(*u->operand);
        const auto* c = u->operand->get_if<Expr::Const>();
        if (c == nullptr) return;
        folded = fold_unop(u->op, c->value);
    }
    if (folded) expr = Expr::constant(std::move(*folded));
}

void fold_pattern(syntax::PathPattern& pattern) {
    // A Filter is also a one-child node, so its condition is folded here and only_child then
    // recurses into the pattern it filters.
    if (auto* f = pattern.get_if<syntax::PathPattern::Filter>()) fold_expr(f->cond);
    if (auto* child = only_child(pattern)) fold_pattern(*child);
    // Element nodes have neither one child nor two sides, which ends the recursion.
    const auto [left, right] = sides(pattern);
    if (left != nullptr) fold_pattern(*left);
    if (right != nullptr) fold_pattern(*right);
}

}  // namespace kelvra::optimizer::const_fold
