// Expr and Aggregator: construction, structural equality, deep copy and the
// text and debug forms. The analyses and typing rules are in expr_analysis.cpp.
#include "syntax/expr.hpp"

#include <atomic>
#include <ostream>

#include "support/error.hpp"
#include "support/format.hpp"
#include "syntax/debug_form.hpp"
#include "syntax/query.hpp"

namespace kelvra::syntax {

namespace {

// Indexed by the numeric code of `BinOp`, so the entries must stay in the enum's order (Add
// through In), and the array size ties it to `kBinOpCount`. For example, `Ne` has code 10 and
// prints as "!=", and `Is` prints as "TYPED".
constexpr std::string_view kBinOpText[kBinOpCount] = {"+", "-", "*", "/", "MOD", "<", ">", "<=",
                                                      ">=", "=", "!=", "and", "or", "TYPED", "as", "in"};
// The variant names used by the debug form, indexed like `kBinOpText`. For example, code 13 (`Is`)
// gives "Is", while its text form is "TYPED".
constexpr std::string_view kBinOpName[kBinOpCount] = {"Add", "Sub", "Mul", "Div", "Mod", "Lt", "Gt", "Le",
                                                      "Ge",  "Eq",  "Ne",  "And", "Or",  "Is", "As", "In"};
// Indexed by `Expr::Kind`, which is the variant index of `Node`, so the order here must match the
// order of the `Node` alternatives.
constexpr std::string_view kExprKindName[Expr::kind_count] = {
    "Const", "Var",           "AttrLookup", "FieldAccess",       "Binop", "Unop",   "IsNull",    "Coalesce", "Call",
    "Record", "ValueSubquery", "Case",       "ListComprehension", "Type",  "Exists", "NotExists", "Agg"};
// Indexed by `GeneralSetKind`; the six entries follow the enum's order from Count to CollectList,
// and `kSetKindName` below must keep the same order.
constexpr std::string_view kSetKindText[] = {"COUNT", "SUM", "AVG", "MIN", "MAX", "COLLECT_LIST"};
constexpr std::string_view kSetKindName[] = {"Count", "Sum", "Avg", "Min", "Max", "CollectList"};

// Writes the expressions separated by ", " with no surrounding brackets. For example, [a, 1] gives
// "a, 1", and an empty list writes nothing.
void fmt_joined(std::string& out, const std::vector<Expr>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out.append(", ");
        args[i].fmt(out);
    }
}

void debug_exprs(std::string& out, const std::vector<Expr>& exprs) {
    detail::debug_list(out, exprs, [](std::string& o, const Expr& e) { e.debug(o); });
}

// Writes the opener, then only the body's MATCH statements through `display_subquery`, then " }".
// For example, "EXISTS { " with a body matching (a: *) gives "EXISTS { MATCH (a: *) }".
void fmt_subquery(std::string& out, std::string_view opener, const Expr::Subquery& s) {
    out.append(opener);
    display_subquery(s.body->matches, out);
    out.append(" }");
}

// Produces the named-field debug form of a subquery, "Name { body: ... }", with the body's own
// debug form inside it.
void debug_subquery(std::string& out, std::string_view name, const Expr::Subquery& s) {
    detail::Fields f(out, name);
    s.body->debug(f.field("body"));
    f.close();
}

// Deep-copies the pointed-to expression into a new box, so the result shares no node with `e`.
Box<Expr> clone_box(const Box<Expr>& e) { return Box<Expr>(e->clone()); }

// An absent optional stays absent; a present one is deep-copied like `clone_box`.
std::optional<Box<Expr>> clone_opt(const std::optional<Box<Expr>>& e) {
    if (!e) return std::nullopt;
    return Box<Expr>((*e)->clone());
}

}  // namespace

// Both lookups index the tables above by the operator's code, so any valid `BinOp` maps to one
// entry.
std::string_view op_text(BinOp op) noexcept { return kBinOpText[static_cast<std::size_t>(op)]; }
std::string_view op_name(BinOp op) noexcept { return kBinOpName[static_cast<std::size_t>(op)]; }
// `UnOp` has two values, so any operator other than `Neg` is treated as `Not`.
std::string_view op_text(UnOp op) noexcept { return op == UnOp::Neg ? "-" : "not"; }
std::string_view op_name(UnOp op) noexcept { return op == UnOp::Neg ? "Neg" : "Not"; }

// Counts up from 1, so the value 0 that a default `SubqueryId` holds is never handed out. Each
// call takes the next number.
SubqueryId SubqueryId::fresh() noexcept {
    // The one process-wide counter of the syntax trees: identities are never
    // handed out twice, so a cache keyed by them cannot confuse a rebuilt or
    // copied subquery with the one it was made from.
    static std::atomic<std::uint64_t> next{1};
    // Relaxed ordering is enough here because only the uniqueness of each value matters, not its
    // order relative to other memory.
    return SubqueryId{next.fetch_add(1, std::memory_order_relaxed)};
}

// Identities are left out of the comparison. A clone, which has fresh identities, therefore still
// compares equal to the tree it was copied from.
bool operator==(const Expr::Subquery& a, const Expr::Subquery& b) { return a.body == b.body; }

// Default-constructs the `Const` payload, which the header documents as Const(Null).
Expr::Expr() : node_(Const{}) {}
Expr::Expr(Node node) noexcept : node_(std::move(node)) {}
// A defaulted move carries each `Subquery`'s `id` along, so a moved node keeps its identity.
// Copying is deleted, which makes `clone` the only way to duplicate a tree.
Expr::Expr(Expr&& other) noexcept = default;
Expr& Expr::operator=(Expr&& other) noexcept = default;
Expr::~Expr() = default;

Expr Expr::constant(model::Value value) { return Const{std::move(value)}; }
Expr Expr::var(std::string name) { return Var{std::move(name)}; }
Expr Expr::attr(std::string var, std::string attr) { return AttrLookup{std::move(var), std::move(attr)}; }
Expr Expr::field(Expr base, std::string field) { return FieldAccess{std::move(base), std::move(field)}; }
Expr Expr::binop(BinOp op, Expr left, Expr right) { return Binop{op, std::move(left), std::move(right)}; }
Expr Expr::unop(UnOp op, Expr operand) { return Unop{op, std::move(operand)}; }
Expr Expr::is_null(Expr operand, bool negated) { return IsNull{std::move(operand), negated}; }
Expr Expr::coalesce(std::vector<Expr> args) { return Coalesce{std::move(args)}; }
Expr Expr::call(std::string name, std::vector<Expr> args) { return Call{std::move(name), std::move(args)}; }
Expr Expr::record(std::vector<std::pair<std::string, Expr>> fields) { return Record{std::move(fields)}; }
// The braced `Subquery` takes its `id` from the default member initializer, so every subquery node
// built here calls `SubqueryId::fresh` once.
Expr Expr::value_subquery(Query body) { return ValueSubquery{{Box<Query>(std::move(body))}}; }
Expr Expr::exists(Query body) { return Exists{{Box<Query>(std::move(body))}}; }
Expr Expr::not_exists(Query body) { return NotExists{{Box<Query>(std::move(body))}}; }
Expr Expr::type(types::SimpleType type) { return Type{std::move(type)}; }
Expr Expr::agg(Aggregator agg) { return Agg{Box<Aggregator>(std::move(agg))}; }

// The optional `Expr` is moved into the `Box` that `Case` stores. When no ELSE was given,
// `else_expr` stays `nullopt`.
Expr Expr::case_(std::vector<std::pair<Expr, Expr>> branches, std::optional<Expr> else_expr) {
    Case c{std::move(branches), std::nullopt};
    if (else_expr) c.else_expr.emplace(std::move(*else_expr));
    return c;
}

// The filter is converted to a boxed optional in the same way as `case_` does; an absent filter
// leaves the comprehension without a WHERE.
Expr Expr::list_comprehension(std::string var, Expr source, std::optional<Expr> filter, Expr body) {
    ListComprehension lc{std::move(var), std::move(source), std::nullopt, std::move(body)};
    if (filter) lc.filter.emplace(std::move(*filter));
    return lc;
}

// The three subquery variants all derive from `Subquery`, so the pointer to the variant converts
// to a pointer to that shared part.
const Expr::Subquery* Expr::subquery() const noexcept {
    switch (kind()) {
        case Kind::ValueSubquery: return std::get_if<ValueSubquery>(&node_);
        case Kind::Exists: return std::get_if<Exists>(&node_);
        case Kind::NotExists: return std::get_if<NotExists>(&node_);
        default: return nullptr;
    }
}

// Names the kind actually held. For example, calling `as<Var>()` on a binary node reports "Expr:
// wrong variant access on Binop".
void Expr::bad_access() const {
    support::internal_error(support::format("Expr: wrong variant access on {}", kind_name(kind())));
}

std::string_view Expr::kind_name(Kind kind) noexcept { return kExprKindName[static_cast<std::size_t>(kind)]; }

// `std::variant` equality first compares the alternative index and then the payloads with their
// own `==`. Recursion goes through boxes and lists down to the leaves.
bool operator==(const Expr& a, const Expr& b) { return a.node_ == b.node_; }

// Leaf payloads (Var, AttrLookup, Type) are copied directly, and `Const` copies its value. Every
// boxed or listed child is cloned recursively. The three subquery cases go through the builders,
// so the copy's subquery nodes get fresh identities.
Expr Expr::clone() const {
    switch (kind()) {
        case Kind::Const: return Const{as<Const>().value};
        case Kind::Var: return as<Var>();
        case Kind::AttrLookup: return as<AttrLookup>();
        case Kind::FieldAccess: {
            const auto& n = as<FieldAccess>();
            return FieldAccess{clone_box(n.base), n.field};
        }
        case Kind::Binop: {
            const auto& n = as<Binop>();
            return Binop{n.op, clone_box(n.left), clone_box(n.right)};
        }
        case Kind::Unop: {
            const auto& n = as<Unop>();
            return Unop{n.op, clone_box(n.operand)};
        }
        case Kind::IsNull: {
            const auto& n = as<IsNull>();
            return IsNull{clone_box(n.operand), n.negated};
        }
        // `clone_all` is needed because `Expr` has no copy constructor, so a vector of expressions
        // cannot simply be copied.
        case Kind::Coalesce: return Coalesce{clone_all(as<Coalesce>().args)};
        case Kind::Call: {
            const auto& n = as<Call>();
            return Call{n.name, clone_all(n.args)};
        }
        case Kind::Record: {
            const auto& n = as<Record>();
            Record r;
            r.fields.reserve(n.fields.size());
            for (const auto& [name, e] : n.fields) r.fields.emplace_back(name, e.clone());
            return r;
        }
        case Kind::ValueSubquery: return value_subquery(as<ValueSubquery>().body->clone());
        case Kind::Case: {
            const auto& n = as<Case>();
            Case c;
            c.branches.reserve(n.branches.size());
            for (const auto& [cond, result] : n.branches) c.branches.emplace_back(cond.clone(), result.clone());
            c.else_expr = clone_opt(n.else_expr);
            return c;
        }
        case Kind::ListComprehension: {
            const auto& n = as<ListComprehension>();
            return ListComprehension{n.var, clone_box(n.source), clone_opt(n.filter), clone_box(n.body)};
        }
        case Kind::Type: return as<Type>();
        case Kind::Exists: return exists(as<Exists>().body->clone());
        case Kind::NotExists: return not_exists(as<NotExists>().body->clone());
        // Both the aggregator and its argument expression are deep-copied through
        // `Aggregator::clone`.
        case Kind::Agg: return agg(as<Agg>().agg->clone());
    }
    // Reached only when `kind()` matches none of the seventeen cases above; each valid kind
    // returns from its case.
    support::internal_error("Expr::clone: invalid variant");
}

// Keeps the order of the list; an empty input gives an empty vector.
std::vector<Expr> clone_all(const std::vector<Expr>& exprs) {
    std::vector<Expr> out;
    out.reserve(exprs.size());
    for (const Expr& e : exprs) out.push_back(e.clone());
    return out;
}

// Produces the text form used in messages. Binary operators are always fully parenthesised, so
// `a.x + 1 > 2` prints as "((a.x + 1) > 2)" whatever the nesting.
void Expr::fmt(std::string& out) const {
    switch (kind()) {
        case Kind::Const: as<Const>().value.fmt(out); return;
        case Kind::Var: out.append(as<Var>().name); return;
        case Kind::AttrLookup: {
            const auto& n = as<AttrLookup>();
            out.append(n.var);
            out.push_back('.');
            out.append(n.attr);
            return;
        }
        case Kind::FieldAccess: {
            const auto& n = as<FieldAccess>();
            n.base->fmt(out);
            out.push_back('.');
            out.append(n.field);
            return;
        }
        case Kind::Binop: {
            const auto& n = as<Binop>();
            // `MOD` is written as a two-argument call, "MOD(n, 3)", rather than in infix form.
            if (n.op == BinOp::Mod) {
                out.append("MOD(");
                n.left->fmt(out);
                out.append(", ");
                n.right->fmt(out);
                out.push_back(')');
                return;
            }
            out.push_back('(');
            n.left->fmt(out);
            out.push_back(' ');
            out.append(op_text(n.op));
            out.push_back(' ');
            n.right->fmt(out);
            out.push_back(')');
            return;
        }
        // Writes the operator and a space with no parentheses. For example, negating `a` gives "-
        // a", and `Not` on `x` gives "not x".
        case Kind::Unop: {
            const auto& n = as<Unop>();
            out.append(op_text(n.op));
            out.push_back(' ');
            n.operand->fmt(out);
            return;
        }
        // Always wraps the test in parentheses: "(x IS NULL)" or "(x IS NOT NULL)".
        case Kind::IsNull: {
            const auto& n = as<IsNull>();
            out.push_back('(');
            n.operand->fmt(out);
            out.append(n.negated ? " IS NOT NULL)" : " IS NULL)");
            return;
        }
        case Kind::Coalesce:
            out.append("COALESCE(");
            fmt_joined(out, as<Coalesce>().args);
            out.push_back(')');
            return;
        case Kind::Call: {
            const auto& n = as<Call>();
            // Only a two-argument call named "CAST" gets the "CAST(x AS T)" form. Any other
            // argument count falls through to the plain "CAST(...)" call form.
            if (n.name == "CAST" && n.args.size() == 2) {
                out.append("CAST(");
                n.args[0].fmt(out);
                out.append(" AS ");
                n.args[1].fmt(out);
                out.push_back(')');
                return;
            }
            out.append(n.name);
            out.push_back('(');
            fmt_joined(out, n.args);
            out.push_back(')');
            return;
        }
        // Writes fields as "name: value" in written order. With no fields the output is "RECORD {
        // }", with two spaces.
        case Kind::Record: {
            out.append("RECORD { ");
            bool first = true;
            for (const auto& [name, e] : as<Record>().fields) {
                if (!first) out.append(", ");
                first = false;
                out.append(name);
                out.append(": ");
                e.fmt(out);
            }
            out.append(" }");
            return;
        }
        case Kind::ValueSubquery: fmt_subquery(out, "VALUE { ", as<ValueSubquery>()); return;
        // Writes each branch as " WHEN c THEN r" and ELSE only when it is present. With no
        // branches and no ELSE the result is "CASE END".
        case Kind::Case: {
            const auto& n = as<Case>();
            out.append("CASE");
            for (const auto& [cond, result] : n.branches) {
                out.append(" WHEN ");
                cond.fmt(out);
                out.append(" THEN ");
                result.fmt(out);
            }
            if (n.else_expr) {
                out.append(" ELSE ");
                (*n.else_expr)->fmt(out);
            }
            out.append(" END");
            return;
        }
        // The filter and body keep the parentheses of their own forms. For example, the result can
        // read "[x IN l WHERE (x > 1) | (x * 2)]".
        case Kind::ListComprehension: {
            const auto& n = as<ListComprehension>();
            out.push_back('[');
            out.append(n.var);
            out.append(" IN ");
            n.source->fmt(out);
            if (n.filter) {
                out.append(" WHERE ");
                (*n.filter)->fmt(out);
            }
            out.append(" | ");
            n.body->fmt(out);
            out.push_back(']');
            return;
        }
        case Kind::Type: as<Type>().type.append_text(out); return;
        case Kind::Exists: fmt_subquery(out, "EXISTS { ", as<Exists>()); return;
        case Kind::NotExists: fmt_subquery(out, "NOT EXISTS { ", as<NotExists>()); return;
        case Kind::Agg: as<Agg>().agg->fmt(out); return;
    }
}

std::string Expr::to_string() const {
    std::string out;
    fmt(out);
    return out;
}

// Const, Var, Coalesce, Type and Agg use a parenthesised tuple form. Every other variant uses the
// named-field form built with `detail::Fields`, each field in declaration order.
void Expr::debug(std::string& out) const {
    switch (kind()) {
        case Kind::Const:
            out.append("Const(");
            as<Const>().value.debug(out);
            out.push_back(')');
            return;
        case Kind::Var:
            out.append("Var(");
            detail::debug_str(out, as<Var>().name);
            out.push_back(')');
            return;
        case Kind::AttrLookup: {
            const auto& n = as<AttrLookup>();
            detail::Fields f(out, "AttrLookup");
            detail::debug_str(f.field("var"), n.var);
            detail::debug_str(f.field("attr"), n.attr);
            f.close();
            return;
        }
        case Kind::FieldAccess: {
            const auto& n = as<FieldAccess>();
            detail::Fields f(out, "FieldAccess");
            n.base->debug(f.field("base"));
            detail::debug_str(f.field("field"), n.field);
            f.close();
            return;
        }
        case Kind::Binop: {
            const auto& n = as<Binop>();
            detail::Fields f(out, "Binop");
            f.field("op").append(op_name(n.op));
            n.left->debug(f.field("left"));
            n.right->debug(f.field("right"));
            f.close();
            return;
        }
        case Kind::Unop: {
            const auto& n = as<Unop>();
            detail::Fields f(out, "Unop");
            f.field("op").append(op_name(n.op));
            n.operand->debug(f.field("operand"));
            f.close();
            return;
        }
        case Kind::IsNull: {
            const auto& n = as<IsNull>();
            detail::Fields f(out, "IsNull");
            n.operand->debug(f.field("operand"));
            detail::debug_bool(f.field("negated"), n.negated);
            f.close();
            return;
        }
        case Kind::Coalesce:
            out.append("Coalesce(");
            debug_exprs(out, as<Coalesce>().args);
            out.push_back(')');
            return;
        case Kind::Call: {
            const auto& n = as<Call>();
            detail::Fields f(out, "Call");
            detail::debug_str(f.field("name"), n.name);
            debug_exprs(f.field("args"), n.args);
            f.close();
            return;
        }
        case Kind::Record: {
            detail::Fields f(out, "Record");
            detail::debug_named_items(f.field("fields"), as<Record>().fields);
            f.close();
            return;
        }
        case Kind::ValueSubquery: debug_subquery(out, "ValueSubquery", as<ValueSubquery>()); return;
        case Kind::Case: {
            const auto& n = as<Case>();
            detail::Fields f(out, "Case");
            // Each branch is written as the pair "(condition, result)" inside the list.
            detail::debug_list(f.field("branches"), n.branches, [](std::string& o, const auto& branch) {
                o.push_back('(');
                branch.first.debug(o);
                o.append(", ");
                branch.second.debug(o);
                o.push_back(')');
            });
            detail::debug_opt(f.field("else_expr"), n.else_expr,
                              [](std::string& o, const Box<Expr>& e) { e->debug(o); });
            f.close();
            return;
        }
        case Kind::ListComprehension: {
            const auto& n = as<ListComprehension>();
            detail::Fields f(out, "ListComprehension");
            detail::debug_str(f.field("var"), n.var);
            n.source->debug(f.field("source"));
            detail::debug_opt(f.field("filter"), n.filter, [](std::string& o, const Box<Expr>& e) { e->debug(o); });
            n.body->debug(f.field("body"));
            f.close();
            return;
        }
        case Kind::Type:
            out.append("Type(");
            as<Type>().type.append_debug(out);
            out.push_back(')');
            return;
        case Kind::Exists: debug_subquery(out, "Exists", as<Exists>()); return;
        case Kind::NotExists: debug_subquery(out, "NotExists", as<NotExists>()); return;
        case Kind::Agg:
            out.append("Agg(");
            as<Agg>().agg->debug(out);
            out.push_back(')');
            return;
    }
}

std::string Expr::debug_string() const {
    std::string out;
    debug(out);
    return out;
}

// Writes the debug form, not the text form, so a failing test shows the exact variant structure.
std::ostream& operator<<(std::ostream& os, const Expr& e) { return os << e.debug_string(); }

// Both functions index their tables by the enum's code, in the enum's order.
std::string_view kind_text(GeneralSetKind kind) noexcept { return kSetKindText[static_cast<std::size_t>(kind)]; }
std::string_view kind_name(GeneralSetKind kind) noexcept { return kSetKindName[static_cast<std::size_t>(kind)]; }

Aggregator Aggregator::general_set(GeneralSetKind kind, SetQuantifier quantifier, Expr expr) {
    return Aggregator{GeneralSet{kind, quantifier, std::move(expr)}};
}

// A general set function clones its argument expression. Otherwise the node can only hold
// `CountStar`, which has no data, so a new COUNT(*) is built.
Aggregator Aggregator::clone() const {
    if (const GeneralSet* g = general()) return general_set(g->kind, g->quantifier, g->expr.clone());
    return count_star();
}

// ALL is never written and only DISTINCT adds a keyword. For example, SUM over `a.x` prints as
// "SUM(a.x)", and with DISTINCT it prints as "COUNT(DISTINCT a.x)".
void Aggregator::fmt(std::string& out) const {
    const GeneralSet* g = general();
    if (!g) {
        out.append("COUNT(*)");
        return;
    }
    out.append(kind_text(g->kind));
    out.append(g->quantifier == SetQuantifier::Distinct ? "(DISTINCT " : "(");
    g->expr.fmt(out);
    out.push_back(')');
}

std::string Aggregator::to_string() const {
    std::string out;
    fmt(out);
    return out;
}

// COUNT(*) has no fields, so it prints as the bare name "CountStar". A general set function writes
// its kind, its quantifier and the debug form of its argument.
void Aggregator::debug(std::string& out) const {
    const GeneralSet* g = general();
    if (!g) {
        out.append("CountStar");
        return;
    }
    detail::Fields f(out, "GeneralSet");
    f.field("kind").append(kind_name(g->kind));
    f.field("quantifier").append(g->quantifier == SetQuantifier::Distinct ? "Distinct" : "All");
    g->expr.debug(f.field("expr"));
    f.close();
}

std::string Aggregator::debug_string() const {
    std::string out;
    debug(out);
    return out;
}

}  // namespace kelvra::syntax
