// Filter hoisting; see hoist.hpp.
#include "elaborate/hoist.hpp"

#include <set>

#include "elaborate/elaborate.hpp"
#include "elaborate/operands.hpp"
#include "support/error.hpp"

namespace kelvra::elaborate::hoist {

using syntax::Expr;
using syntax::PathPattern;
using PK = PathPattern::Kind;

namespace {

// A pattern with nothing pending.
Hoisted settled(PathPattern pattern) { return Hoisted(std::move(pattern), std::vector<Expr>{}); }

// Wraps each condition in order around `pattern`, the first innermost.
PathPattern wrap(PathPattern pattern, std::vector<Expr> conditions) {
    // Conditions [c1, c2] give Filter(Filter(p, c1), c2).
    for (Expr& c : conditions) pattern = PathPattern::filter(std::move(pattern), std::move(c));
    return pattern;
}

// Hoists the inside of a node that no condition may leave.
PathPattern hoist_sealed(PathPattern inner, const syntax::NameSet& outer) {
    // Anything the inside could not place is wrapped at the inside's top, so it never crosses the
    // sealing node around it.
    auto [p, pending] = hoist_pattern(std::move(inner), outer);
    return wrap(std::move(p), std::move(pending));
}

template <class BinaryNode>
Hoisted hoist_binary(PathPattern pattern, const syntax::NameSet& outer) {
    auto& n = pattern.as<BinaryNode>();
    // The left side's pending conditions come before the right side's, which keeps the original
    // order.
    auto [left, pending] = hoist_pattern(n.left.take(), outer);
    auto [right, right_pending] = hoist_pattern(n.right.take(), outer);
    for (Expr& c : right_pending) pending.push_back(std::move(c));
    // Placing after rebuilding lets a condition that reads variables from both sides settle at
    // this node.
    return place(PathPattern(BinaryNode{std::move(left), std::move(right)}), std::move(pending), outer);
}

// Every name bound or read inside the subqueries of `e`, at any depth.
void subquery_names(const Expr& e, std::set<std::string>& out) {
    // Every name of the body is collected and the walk stops here, because for_each_operand yields
    // no operands for a subquery.
    if (const Expr::Subquery* s = e.subquery()) {
        s->body->mentioned_vars(out);
        return;
    }
    for_each_operand(e, [&](const Expr& operand) { subquery_names(operand, out); });
}

}  // namespace

syntax::Query hoist_query(syntax::Query query) {
    syntax::NameSet outer;
    // `outer` holds the variables of every statement, not just the earlier ones.
    for (const syntax::MatchStatement& m : query.matches) visit(m.pattern, outer);

    std::vector<syntax::MatchStatement> out;
    out.reserve(query.matches.size());
    for (syntax::MatchStatement& m : query.matches) {
        auto [p, leftover] = hoist_pattern(std::move(m.pattern), outer);
        // Optional statements never absorb earlier ones; their leftovers are wrapped on top of
        // them.
        if (!m.is_optional()) {
            // Each round joins the previous plain statement and tries again. A condition that no
            // statement can satisfy keeps joining back until an optional statement, a path prefix
            // or the first statement stops it.
            while (!leftover.empty() && !out.empty() && !out.back().is_optional() &&
                   !out.back().pattern.has_selected() && !p.has_selected()) {
                PathPattern previous = std::move(out.back().pattern);
                out.pop_back();
                std::tie(p, leftover) =
                    place(PathPattern::join(std::move(previous), std::move(p)), std::move(leftover), outer);
            }
        }
        // Whatever is still unplaced wraps the whole statement, which keeps its kind.
        out.push_back(syntax::MatchStatement{m.kind, wrap(std::move(p), std::move(leftover))});
    }
    query.matches = std::move(out);
    return query;
}

Hoisted hoist_pattern(PathPattern pattern, const syntax::NameSet& outer) {
    // Elements carry no conditions of their own.
    if (pattern.is_element()) return settled(std::move(pattern));
    switch (pattern.kind()) {
        case PK::Concat: return hoist_binary<PathPattern::Concat>(std::move(pattern), outer);
        case PK::Join: return hoist_binary<PathPattern::Join>(std::move(pattern), outer);
        case PK::Filter: {
            auto& n = pattern.as<PathPattern::Filter>();
            auto [p, pending] = hoist_pattern(n.pattern.take(), outer);
            // The node's own condition goes after the inner pending ones, so inner conditions stay
            // innermost when both land here.
            pending.push_back(std::move(n.cond));
            return place(std::move(p), std::move(pending), outer);
        }
        case PK::Named: {
            auto& n = pattern.as<PathPattern::Named>();
            auto [p, pending] = hoist_pattern(n.pattern.take(), outer);
            // A named path binds its path variable, so a condition on that variable can settle at
            // this node.
            return place(PathPattern::named(std::move(n.var), std::move(p)), std::move(pending), outer);
        }
        case PK::Union: {
            auto& n = pattern.as<PathPattern::Union>();
            PathPattern left = hoist_sealed(n.left.take(), outer);
            PathPattern right = hoist_sealed(n.right.take(), outer);
            // A union, repetition, questioned part or path prefix settles with nothing pending;
            // its conditions stay inside it.
            return settled(PathPattern::union_(std::move(left), std::move(right)));
        }
        case PK::Repeat: {
            auto& n = pattern.as<PathPattern::Repeat>();
            return settled(PathPattern::repeat(hoist_sealed(n.pattern.take(), outer), n.lb, n.ub));
        }
        case PK::Questioned:
            return settled(
                PathPattern::questioned(hoist_sealed(pattern.as<PathPattern::Questioned>().pattern.take(), outer)));
        case PK::Selected: {
            auto& n = pattern.as<PathPattern::Selected>();
            return settled(PathPattern::selected(n.prefix, hoist_sealed(n.pattern.take(), outer)));
        }
        default: support::internal_error("hoist_pattern: unknown pattern kind");
    }
}

Hoisted place(PathPattern pattern, std::vector<Expr> conditions, const syntax::NameSet& outer) {
    if (conditions.empty()) return settled(std::move(pattern));
    // A node binds its free variables plus the variables of any named paths inside it.
    syntax::NameSet bound = pattern.freevars();
    collect_path_vars(pattern, bound);
    std::vector<Expr> placed;
    std::vector<Expr> rest;
    for (Expr& c : conditions) {
        bool all_bound = true;
        for (const std::string& v : referenced(c, outer))
            if (!bound.contains(v)) {
                all_bound = false;
                break;
            }
        (all_bound ? placed : rest).push_back(std::move(c));
    }
    return Hoisted(wrap(std::move(pattern), std::move(placed)), std::move(rest));
}

syntax::NameSet referenced(const Expr& condition, const syntax::NameSet& outer) {
    std::set<std::string> read;
    condition.referenced_vars(read);
    std::set<std::string> inner;
    subquery_names(condition, inner);
    syntax::NameSet out;
    for (const std::string& v : read)
        if (outer.contains(v) || !inner.contains(v)) out.insert(v);
    return out;
}

void collect_path_vars(const PathPattern& pattern, syntax::NameSet& names) { pattern.add_path_vars(names); }

}  // namespace kelvra::elaborate::hoist
