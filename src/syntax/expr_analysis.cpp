// The static facts about expressions: the operators' typing rules, the
// type-membership test of constants, and the read-only walks (aggregates,
// subqueries, variables read, aggregate visit), with the variable walk of
// whole subquery bodies.
#include <array>
#include <vector>

#include "support/error.hpp"
#include "syntax/expr.hpp"
#include "syntax/query.hpp"

namespace kelvra::syntax {

namespace {

using types::SimpleType;
using TK = SimpleType::Kind;

// Builds a non-union type from a kind. `delta` and the rule tables use it to assemble operand and
// result types.
SimpleType st(TK kind) { return SimpleType(kind); }

// Calls `f(child)` for each child of `e` in the walk order and stops at the
// first call that returns true; returns whether one did. Subquery bodies and
// aggregate arguments are not children.
template <class F>
bool any_child(const Expr& e, F&& f) {
    using K = Expr::Kind;
    // Any kind without a case here, such as Var, AttrLookup, Const, Type, Agg and the subquery
    // kinds, reaches the default and has no children. Callers that must look inside subqueries,
    // aggregate arguments or comprehension bindings handle those kinds before calling this walk.
    switch (e.kind()) {
        case K::FieldAccess: return f(*e.get_if<Expr::FieldAccess>()->base);
        case K::Binop: {
            const auto& n = *e.get_if<Expr::Binop>();
            // The left child is visited first. `||` short-circuits, so the right child is visited
            // only when the left call returned false.
            return f(*n.left) || f(*n.right);
        }
        case K::Unop: return f(*e.get_if<Expr::Unop>()->operand);
        case K::IsNull: return f(*e.get_if<Expr::IsNull>()->operand);
        case K::Coalesce:
            for (const Expr& a : e.get_if<Expr::Coalesce>()->args)
                if (f(a)) return true;
            return false;
        case K::Call:
            for (const Expr& a : e.get_if<Expr::Call>()->args)
                if (f(a)) return true;
            return false;
        case K::Record:
            for (const auto& field : e.get_if<Expr::Record>()->fields)
                if (f(field.second)) return true;
            return false;
        case K::Case: {
            const auto& n = *e.get_if<Expr::Case>();
            for (const auto& [cond, result] : n.branches)
                if (f(cond) || f(result)) return true;
            // The else expression comes last, after every (condition, result) pair. When there is
            // no else, the walk ends with false.
            return n.else_expr && f(**n.else_expr);
        }
        case K::ListComprehension: {
            const auto& n = *e.get_if<Expr::ListComprehension>();
            // The visit order is source, filter, body. No binding of the comprehension variable
            // happens here, so `collect_vars` handles this kind itself.
            return f(*n.source) || (n.filter && f(**n.filter)) || f(*n.body);
        }
        default: return false;
    }
}

// The variables `e` reads. With `enter_aggs` an aggregate's argument counts
// too (the walk of subquery bodies); without, aggregates add nothing.
void collect_vars(const Expr& e, std::set<std::string>& out, bool enter_aggs) {
    using K = Expr::Kind;
    switch (e.kind()) {
        // Only the variable name is recorded. For AttrLookup the attribute being read adds
        // nothing.
        case K::Var: out.insert(e.get_if<Expr::Var>()->name); return;
        case K::AttrLookup: out.insert(e.get_if<Expr::AttrLookup>()->var); return;
        case K::Const:
        case K::Type: return;
        case K::Agg:
            // Only an aggregate whose `general()` is non-null has an argument expression to walk.
            // Other aggregates add nothing, even with `enter_aggs` set.
            if (enter_aggs)
                if (const auto* g = e.get_if<Expr::Agg>()->agg->general()) collect_vars(g->expr, out, true);
            return;
        case K::ValueSubquery:
        case K::Exists:
        // The whole body is walked through `Query::mentioned_vars`, which also reports the names
        // the subquery binds itself. Inside the body, aggregates are always entered, whatever
        // `enter_aggs` was here.
        case K::NotExists: e.subquery()->body->mentioned_vars(out); return;
        case K::ListComprehension: {
            // The comprehension's variable is bound in filter and body only.
            const auto& n = *e.get_if<Expr::ListComprehension>();
            collect_vars(*n.source, out, enter_aggs);
            // Filter and body go into a separate set so that erasing the bound name drops only
            // their uses. A use of the same name in the source stays in `out`. Example: source
            // `xs`, variable `x`, body `x + y` gives `out` = {xs}, inner = {x, y} → {y}, then
            // `out` = {xs, y}.
            std::set<std::string> inner;
            if (n.filter) collect_vars(**n.filter, inner, enter_aggs);
            collect_vars(*n.body, inner, enter_aggs);
            inner.erase(n.var);
            // `merge` moves the names that `out` lacks. Duplicates stay behind in `inner` and are
            // discarded with it.
            out.merge(inner);
            return;
        }
        default:
            // The visitor always returns false, so `any_child` never stops early and every child
            // is walked.
            any_child(e, [&](const Expr& c) {
                collect_vars(c, out, enter_aggs);
                return false;
            });
            return;
    }
}

// Collects every name a pattern mentions. This includes the names it binds (element variables and
// Named path variables) and the names read by value filters and Filter conditions, with aggregate
// arguments entered.
void pattern_mentioned_vars(const PathPattern& p, std::set<std::string>& out) {
    using K = PathPattern::Kind;
    if (const auto* desc = p.element_desc()) {
        // An element without a descriptor mentions nothing.
        if (!*desc) return;
        if ((*desc)->var) out.insert(*(*desc)->var);
        for (const auto& entry : (*desc)->value_filters) collect_vars(entry.second, out, true);
        return;
    }
    switch (p.kind()) {
        case K::Concat: {
            const auto& n = p.as<PathPattern::Concat>();
            pattern_mentioned_vars(*n.left, out);
            pattern_mentioned_vars(*n.right, out);
            return;
        }
        case K::Union: {
            const auto& n = p.as<PathPattern::Union>();
            pattern_mentioned_vars(*n.left, out);
            pattern_mentioned_vars(*n.right, out);
            return;
        }
        case K::Join: {
            const auto& n = p.as<PathPattern::Join>();
            pattern_mentioned_vars(*n.left, out);
            pattern_mentioned_vars(*n.right, out);
            return;
        }
        case K::Filter: {
            const auto& n = p.as<PathPattern::Filter>();
            pattern_mentioned_vars(*n.pattern, out);
            collect_vars(n.cond, out, true);
            return;
        }
        case K::Repeat: pattern_mentioned_vars(*p.as<PathPattern::Repeat>().pattern, out); return;
        case K::Questioned: pattern_mentioned_vars(*p.as<PathPattern::Questioned>().pattern, out); return;
        case K::Selected: pattern_mentioned_vars(*p.as<PathPattern::Selected>().pattern, out); return;
        case K::Named: {
            const auto& n = p.as<PathPattern::Named>();
            out.insert(n.var);
            pattern_mentioned_vars(*n.pattern, out);
            return;
        }
        default: return;
    }
}

// Lists, records, nodes, edges, paths and any other kinds not listed are unorderable leaves.
bool orderable_leaf(TK kind) noexcept {
    switch (kind) {
        case TK::Z:
        case TK::F:
        case TK::B:
        case TK::S:
        case TK::Star:
        case TK::Null:
        case TK::Date:
        case TK::LocalDatetime: return true;
        default: return false;
    }
}

// Membership in a type that is not a union.
bool value_in_leaf(const model::Value& v, const SimpleType& t) {
    using VK = model::Value::Kind;
    // Star accepts every value, including null and compound values, before the value's kind is
    // examined.
    if (t.is(TK::Star)) return true;
    switch (v.kind()) {
        case VK::Null: return t.is(TK::Null);
        case VK::Int: return t.is(TK::Z);
        case VK::Float: return t.is(TK::F);
        case VK::Str: return t.is(TK::S);
        case VK::Bool: return t.is(TK::B);
        case VK::List: {
            if (!t.is(TK::List)) return false;
            for (const model::Value& item : v.as_list())
                if (!Expr::value_is_type(item, t.element())) return false;
            return true;
        }
        case VK::Record: {
            if (!t.is(TK::Record)) return false;
            const model::Record& r = v.as_record();
            const auto fields = t.fields();
            // The size check rejects missing or extra fields and keeps `i` below `fields.size()`
            // in the paired walk. Example: {a: 1, b: "x"} against {a: Z, b: S} has sizes 2 = 2,
            // then checks (a, Z) and (b, S).
            if (r.size() != fields.size()) return false;
            // Both sides are sorted by name, so equal key sets pair up in order.
            std::size_t i = 0;
            for (const auto& [key, value] : r) {
                if (key != fields[i].first || !Expr::value_is_type(value, fields[i].second)) return false;
                ++i;
            }
            return true;
        }
        case VK::Node: return t.is(TK::Node);
        case VK::Edge: return t.is(TK::Edge);
        case VK::Path: return t.is(TK::Path);
        case VK::Date: return t.is(TK::Date);
        case VK::LocalDatetime: return t.is(TK::LocalDatetime);
    }
    // Reached only for a value kind the switch does not list.
    return false;
}

// True when `leaf` holds for some non-union part of `t`, trying first
// branches before second ones; unions are unfolded with an explicit stack, so
// a long union chain does not recurse.
template <class Leaf>
bool any_union_leaf(const SimpleType& t, Leaf&& leaf) {
    // A non-union type is tested directly, without allocating the stack.
    if (!t.is(TK::Union)) return leaf(t);
    std::vector<const SimpleType*> pending{&t};
    while (!pending.empty()) {
        const SimpleType* cur = pending.back();
        pending.pop_back();
        if (cur->is(TK::Union)) {
            // Second is pushed before first, so first is popped and tested first. For
            // union(union(Z, F), S) the leaves are tested in the order Z, F, S.
            pending.push_back(&cur->second());
            pending.push_back(&cur->first());
        } else if (leaf(*cur)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// An Agg node answers true at once. Otherwise children are searched depth-first and the search
// stops at the first hit.
bool Expr::contains_agg() const noexcept {
    if (kind() == Kind::Agg) return true;
    return any_child(*this, [](const Expr& c) { return c.contains_agg(); });
}

bool Expr::contains_subquery() const noexcept {
    // Any node carrying a subquery counts. Subquery bodies are not searched further.
    if (subquery()) return true;
    return any_child(*this, [](const Expr& c) { return c.contains_subquery(); });
}

// Aggregates add nothing to this set. Subquery bodies are included whole through `mentioned_vars`.
void Expr::referenced_vars(std::set<std::string>& out) const { collect_vars(*this, out, false); }

// `visit` is called only on outermost aggregates, in the `any_child` walk order. An aggregate's
// argument is not descended, so aggregates nested inside it are not visited.
void Expr::walk_aggs_with(AggVisitor visit) const {
    if (const Agg* a = get_if<Agg>()) {
        visit(*a->agg);
        return;
    }
    any_child(*this, [&](const Expr& c) {
        c.walk_aggs_with(visit);
        return false;
    });
}

// Gathers names from the match patterns, from the nearest clause (its variable and its query
// expression), and from the grouping keys, return items and order keys. Only order keys held as an
// `Expr` in `spec.key.node` are walked. Aggregate arguments are entered throughout.
void Query::mentioned_vars(std::set<std::string>& out) const {
    for (const MatchStatement& m : matches) pattern_mentioned_vars(m.pattern, out);
    if (nearest) {
        out.insert(nearest->var);
        collect_vars(nearest->query, out, true);
    }
    if (group_by)
        for (const Expr& e : *group_by) collect_vars(e, out, true);
    if (returns)
        for (const ReturnItem& item : *returns) collect_vars(item.expr, out, true);
    if (order_by)
        for (const SortSpec& spec : *order_by)
            if (const Expr* e = std::get_if<Expr>(&spec.key.node)) collect_vars(*e, out, true);
}

bool Expr::value_is_type(const model::Value& value, const SimpleType& t) {
    // A union holds the value when any of its non-union parts does.
    return any_union_leaf(t, [&](const SimpleType& leaf) { return value_in_leaf(value, leaf); });
}

bool orderable(const SimpleType& t) {
    // Orderable when no leaf is unorderable.
    return !any_union_leaf(t, [](const SimpleType& leaf) { return !orderable_leaf(leaf.kind()); });
}

BinOpRule delta(BinOp op, const SimpleType& left, const SimpleType& right) {
    // If either operand type includes Null, most results are widened with Null. Example: Add with
    // Z|Null and F yields (Z|F)|Null. The operand parts of each rule are fixed per operator; only
    // the third part depends on the argument types.
    const bool nullable = SimpleType::has_null(left) || SimpleType::has_null(right);
    const SimpleType null = st(TK::Null);
    const auto maybe_null = [&](SimpleType t) { return nullable ? SimpleType::union_(t, null) : t; };
    const SimpleType star = st(TK::Star);
    const SimpleType boolean = st(TK::B);

    switch (op) {
        case BinOp::Add:
        case BinOp::Sub:
        case BinOp::Mul:
        case BinOp::Div: {
            const SimpleType num = SimpleType::union_(st(TK::Z), st(TK::F));
            const SimpleType num_or_null = SimpleType::union_(num, null);
            return {num_or_null, num_or_null, maybe_null(num)};
        }
        case BinOp::Mod: {
            const SimpleType int_or_null = SimpleType::union_(st(TK::Z), null);
            return {int_or_null, int_or_null, maybe_null(st(TK::Z))};
        }
        case BinOp::Lt:
        case BinOp::Gt:
        case BinOp::Le:
        case BinOp::Ge: {
            // A side whose type is exactly Null is always comparable. Otherwise the meet must be
            // non-empty and orderable. Z against S has an empty meet and gets `SimpleType()`; Z|S
            // against S meets at S and gets B, or B|Null.
            bool comparable = left.is(TK::Null) || right.is(TK::Null);
            if (!comparable) {
                const SimpleType m = SimpleType::meet(left, right);
                comparable = !SimpleType::is_empty(m) && orderable(m);
            }
            return {star, star, comparable ? maybe_null(boolean) : SimpleType()};
        }
        case BinOp::Eq:
        case BinOp::Ne: {
            // Equality needs only an overlap, not orderability. Node against Node passes `=` but
            // fails `<`.
            const bool undefined = !left.is(TK::Null) && !right.is(TK::Null) &&
                                   SimpleType::is_empty(SimpleType::meet(left, right));
            return {star, star, undefined ? SimpleType() : maybe_null(boolean)};
        }
        case BinOp::And:
        case BinOp::Or: {
            const SimpleType bool_or_null = SimpleType::union_(boolean, null);
            return {bool_or_null, bool_or_null, maybe_null(boolean)};
        }
        case BinOp::Is:
        // Is and As give plain B even when an operand may be null.
        case BinOp::As: return {star, star, boolean};
        // The right operand of In may be a list of anything.
        case BinOp::In: return {star, SimpleType::list(star), maybe_null(boolean)};
    }
    // Reached only if `op` holds a value outside the enumerators.
    support::internal_error("delta: invalid operator");
}

const BinOpRule& delta_any(BinOp op) {
    // Built once, on the first call. Entry i holds the rule for the operator whose enumerator
    // value is i, computed with Star on both sides.
    static const std::array<BinOpRule, kBinOpCount> table = [] {
        std::array<BinOpRule, kBinOpCount> rules;
        const SimpleType star = st(TK::Star);
        for (std::size_t i = 0; i < kBinOpCount; ++i) rules[i] = delta(static_cast<BinOp>(i), star, star);
        return rules;
    }();
    return table[static_cast<std::size_t>(op)];
}

const UnOpRule& delta(UnOp op) {
    // Entry 0 maps Z|F to Z|F, and entry 1 maps B to B. Which operator each entry serves follows
    // the UnOp enumerator values.
    static const std::array<UnOpRule, kUnOpCount> table = [] {
        const SimpleType num = SimpleType::union_(st(TK::Z), st(TK::F));
        return std::array<UnOpRule, kUnOpCount>{UnOpRule{num, num}, UnOpRule{st(TK::B), st(TK::B)}};
    }();
    return table[static_cast<std::size_t>(op)];
}

}  // namespace kelvra::syntax
