// Query and its member types: deep copy, text and debug forms, and the
// pattern operations on a parsed query. Query::mentioned_vars lives with the
// other variable walks in expr_analysis.cpp.
#include "syntax/query.hpp"

#include <ostream>

#include "support/error.hpp"
#include "syntax/debug_form.hpp"

namespace kelvra::syntax {

using detail::debug_items;

// PathPattern has no copy constructor, so the pattern must be deep-copied through clone; the kind
// is a plain value.
MatchStatement MatchStatement::clone() const { return MatchStatement{kind, pattern.clone()}; }

void MatchStatement::fmt(std::string& out) const {
    out.append(is_optional() ? "OPTIONAL MATCH " : "MATCH ");
    pattern.fmt(out);
}

void MatchStatement::debug(std::string& out) const {
    detail::Fields f(out, is_optional() ? "Optional" : "Simple");
    pattern.debug(f.field("pattern"));
    f.close();
}

// A space goes before every statement but the first, so there is no leading or trailing space: two
// statements give "MATCH (a) OPTIONAL MATCH (b)", and an empty span writes nothing.
void display_subquery(std::span<const MatchStatement> statements, std::string& out) {
    for (std::size_t i = 0; i < statements.size(); ++i) {
        if (i > 0) out.push_back(' ');
        statements[i].fmt(out);
    }
}

// Only the expression needs a deep copy; the alias string is copied as a value.
ReturnItem ReturnItem::clone() const { return ReturnItem{expr.clone(), alias}; }

void ReturnItem::debug(std::string& out) const {
    detail::Fields f(out, "Expr");
    expr.debug(f.field("expr"));
    detail::debug_opt_str(f.field("alias"), alias);
    f.close();
}

// Only the Expr alternative owns a tree; the three column forms are plain values and are copied.
// After three failed checks, ColumnField is the only alternative left.
SortKey SortKey::clone() const {
    if (const Expr* e = std::get_if<Expr>(&node)) return SortKey{e->clone()};
    if (const Column* c = std::get_if<Column>(&node)) return SortKey{*c};
    if (const ColumnCast* c = std::get_if<ColumnCast>(&node)) return SortKey{*c};
    return SortKey{std::get<ColumnField>(node)};
}

void SortKey::fmt(std::string& out) const {
    if (const Expr* e = std::get_if<Expr>(&node)) {
        e->fmt(out);
    } else if (const Column* c = std::get_if<Column>(&node)) {
        // RETURN items are written by their 0-based index after '#', so column 0 is "#0".
        out.push_back('#');
        detail::debug_uint(out, c->col);
    } else if (const ColumnCast* cc = std::get_if<ColumnCast>(&node)) {
        out.append("CAST(#");
        detail::debug_uint(out, cc->col);
        out.append(" AS ");
        cc->ty.append_text(out);
        out.push_back(')');
    } else {
        const ColumnField& cf = std::get<ColumnField>(node);
        out.push_back('#');
        detail::debug_uint(out, cf.col);
        // Each field name gets a '.' before it: column 0 with path ["a", "b"] is written "#0.a.b".
        for (const std::string& name : cf.path) {
            out.push_back('.');
            out.append(name);
        }
    }
}

std::string SortKey::to_string() const {
    std::string out;
    fmt(out);
    return out;
}

void SortKey::debug(std::string& out) const {
    if (const Expr* e = std::get_if<Expr>(&node)) {
        out.append("Expr(");
        e->debug(out);
        out.push_back(')');
    } else if (const Column* c = std::get_if<Column>(&node)) {
        out.append("Column(");
        detail::debug_uint(out, c->col);
        out.push_back(')');
    } else if (const ColumnCast* cc = std::get_if<ColumnCast>(&node)) {
        detail::Fields f(out, "ColumnCast");
        detail::debug_uint(f.field("col"), cc->col);
        cc->ty.append_debug(f.field("ty"));
        f.close();
    } else {
        const ColumnField& cf = std::get<ColumnField>(node);
        detail::Fields f(out, "ColumnField");
        detail::debug_uint(f.field("col"), cf.col);
        // The path is written as a list of quoted strings, one per field name.
        detail::debug_list(f.field("path"), cf.path, [](std::string& o, const std::string& s) { detail::debug_str(o, s); });
        f.close();
    }
}

SortSpec SortSpec::clone() const { return SortSpec{key.clone(), dir, nulls}; }

void SortSpec::debug(std::string& out) const {
    detail::Fields f(out, "SortSpec");
    key.debug(f.field("key"));
    f.field("dir").append(dir == SortDir::Asc ? "Asc" : "Desc");
    // An absent NULLS order is written as None, which keeps it distinct from an explicit First or
    // Last.
    detail::debug_opt(f.field("nulls"), nulls,
                      [](std::string& o, NullsOrder n) { o.append(n == NullsOrder::First ? "First" : "Last"); });
    f.close();
}

NearestClause NearestClause::clone() const { return NearestClause{k, mode, var, attr, query.clone(), dist_var}; }

void NearestClause::debug(std::string& out) const {
    detail::Fields f(out, "NearestClause");
    detail::debug_uint(f.field("k"), k);
    f.field("mode").append(mode == KMode::Rows ? "Rows" : "DistinctVar");
    detail::debug_str(f.field("var"), var);
    detail::debug_str(f.field("attr"), attr);
    query.debug(f.field("query"));
    detail::debug_opt_str(f.field("dist_var"), dist_var);
    f.close();
}

// Each optional part is cloned only when it is present, so an absent clause stays absent in the
// copy; distinct and limit are plain values.
Query Query::clone() const {
    Query q;
    q.matches = clone_each(matches);
    if (nearest) q.nearest.emplace(nearest->clone());
    if (group_by) q.group_by.emplace(clone_all(*group_by));
    if (returns) q.returns.emplace(clone_each(*returns));
    q.distinct = distinct;
    if (order_by) q.order_by.emplace(clone_each(*order_by));
    q.limit = limit;
    return q;
}

PathPattern Query::collapsed_pattern() const {
    // With no statements there is nothing to start the fold from, so the call fails here.
    KELVRA_CHECK(!matches.empty(), "Query::collapsed_pattern: a query without MATCH statements");
    PathPattern result = matches.front().pattern.clone();
    // The fold is left-deep: statements A, B, C give Join(Join(A, B), C). Every pattern is cloned,
    // so the query itself is left unchanged.
    for (std::size_t i = 1; i < matches.size(); ++i)
        result = PathPattern::join(std::move(result), matches[i].pattern.clone());
    return result;
}

// Stops at the first OPTIONAL statement; a query with no statements gives false.
bool Query::has_any_optional() const noexcept {
    for (const MatchStatement& m : matches)
        if (m.is_optional()) return true;
    return false;
}

// Asks each statement's whole pattern tree whether a Selected node occurs anywhere in it, and
// stops at the first hit.
bool Query::has_any_selected() const noexcept {
    for (const MatchStatement& m : matches)
        if (m.pattern.has_selected()) return true;
    return false;
}

// Every field is always written, in declaration order; debug_opt writes the absent optional parts
// as well.
void Query::debug(std::string& out) const {
    detail::Fields f(out, "Query");
    debug_items(f.field("matches"), matches);
    detail::debug_opt(f.field("nearest"), nearest, [](std::string& o, const NearestClause& n) { n.debug(o); });
    detail::debug_opt(f.field("group_by"), group_by, [](std::string& o, const auto& v) { debug_items(o, v); });
    detail::debug_opt(f.field("returns"), returns, [](std::string& o, const auto& v) { debug_items(o, v); });
    detail::debug_bool(f.field("distinct"), distinct);
    detail::debug_opt(f.field("order_by"), order_by, [](std::string& o, const auto& v) { debug_items(o, v); });
    detail::debug_opt(f.field("limit"), limit, [](std::string& o, std::uint32_t v) { detail::debug_uint(o, v); });
    f.close();
}

std::string Query::debug_string() const {
    std::string out;
    debug(out);
    return out;
}

// A stream gets the debug form, not a query text.
std::ostream& operator<<(std::ostream& os, const Query& q) { return os << q.debug_string(); }

}  // namespace kelvra::syntax
