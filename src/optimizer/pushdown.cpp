// Predicate pushdown; see pushdown.hpp.
#include "optimizer/pushdown.hpp"

#include <utility>

#include "optimizer/pattern_children.hpp"
#include "support/error.hpp"
#include "types/property_type.hpp"

namespace kelvra::optimizer::pushdown {

using syntax::BinOp;
using syntax::Expr;
using syntax::PathPattern;
using PK = PathPattern::Kind;

namespace {

const std::string* element_var(const PathPattern& p) {
    const auto* slot = p.element_desc();
    // Each of the three levels (slot pointer, descriptor, variable) may be empty, and any gap
    // gives null.
    if (!slot || !*slot || !(*slot)->var) return nullptr;
    return &*(*slot)->var;
}

// Takes `c` into `out` when it is a movable conjunct over a variable in
// `pushable`; returns whether it did.
bool take_conjunct(const Expr& c, const KindsMap& pushable, Constraints& out) {
    const auto* b = c.get_if<Expr::Binop>();
    if (!b) return false;
    // IS with a lookup on the left and a type on the right becomes a property-type constraint, for
    // a node or an edge variable alike.
    if (b->op == BinOp::Is) {
        const auto* lookup = b->left->get_if<Expr::AttrLookup>();
        const auto* type = b->right->get_if<Expr::Type>();
        if (!lookup || !type || !pushable.contains(lookup->var)) return false;
        out.prop_types[lookup->var].emplace_back(lookup->attr, type->type);
        return true;
    }
    if (!syntax::is_comparison(b->op)) return false;
    const Expr::AttrLookup* lookup = b->left->get_if<Expr::AttrLookup>();
    const Expr::Const* constant = b->right->get_if<Expr::Const>();
    BinOp op = b->op;
    // The other orientation is tried next: 5 < n.x has no lookup on the left, so it is swapped and
    // mirrored into n.x > 5.
    if (!lookup || !constant) {
        lookup = b->right->get_if<Expr::AttrLookup>();
        constant = b->left->get_if<Expr::Const>();
        op = mirrored(op);
    }
    if (!lookup || !constant) return false;
    auto kind = pushable.find(lookup->var);
    // Comparisons are pushed only onto node variables; a comparison over an edge variable stays in
    // the residual.
    if (kind == pushable.end() || kind->second != VarKind::Node) return false;
    out.comparisons[lookup->var].push_back(syntax::ValuePred{lookup->attr, op, constant->value});
    return true;
}

void extend_props(syntax::Descriptor& d, const Constraints& c) {
    auto types = c.prop_types.find(*d.var);
    if (types == c.prop_types.end()) return;
    // Each IS constraint on the variable extends the descriptor's property types for its
    // attribute.
    for (const auto& [attr, t] : types->second) types::PropertyType::extend(d.dtype.props, attr, t);
}

PathPattern rewrite_filter(PathPattern::Filter f) {
    std::vector<Expr> conjuncts = flatten_and(f.cond);
    KindsMap kinds;
    walk_kinds(*f.pattern, kinds);
    syntax::NameSet bound = always_bound(*f.pattern);
    syntax::NameSet grouped = f.pattern->group_vars();
    // Only variables bound on every match and not grouped may take constraints; a variable on just
    // one side of a Union, or inside a Repeat, keeps its conjuncts in the filter.
    std::erase_if(kinds,
                  [&](const auto& entry) { return !bound.contains(entry.first) || grouped.contains(entry.first); });

    Constraints constraints;
    std::vector<Expr> residual;
    for (Expr& c : conjuncts)
        if (!take_conjunct(c, kinds, constraints)) residual.push_back(std::move(c));
    // Nothing taken: the original condition is kept, and only the inner pattern is rewritten.
    if (constraints.empty()) return PathPattern::filter(rewrite(f.pattern.take()), std::move(f.cond));

    // Constraints are merged before the recursive rewrite, so any nested filters are rewritten
    // over descriptors that already carry the pushed predicates.
    PathPattern r = rewrite(merge_constraints(f.pattern.take(), constraints));
    // When every conjunct was taken the filter node disappears; otherwise the remaining ones form
    // a new AND chain.
    if (residual.empty()) return r;
    return PathPattern::filter(std::move(r), rebuild_and(std::move(residual)));
}

}  // namespace

// Whole lists are copied for the kept variables; a variable in `vars` without constraints gets no
// entry.
Constraints Constraints::retain_vars(const syntax::NameSet& vars) const {
    Constraints out;
    for (const auto& [var, list] : prop_types)
        if (vars.contains(var)) out.prop_types.emplace(var, list);
    for (const auto& [var, list] : comparisons)
        if (vars.contains(var)) out.comparisons.emplace(var, list);
    return out;
}

PathPattern rewrite(PathPattern p) {
    if (p.is<PathPattern::Filter>()) return rewrite_filter(std::move(p.as<PathPattern::Filter>()));
    // Elements and Named nodes are returned unchanged, so filters below a Named node are not
    // rewritten.
    if (p.is_element() || p.is<PathPattern::Named>()) return p;
    if (auto [left, right] = sides(p); left) {
        *left = rewrite(std::move(*left));
        *right = rewrite(std::move(*right));
    } else if (PathPattern* inner = only_child(p)) {
        *inner = rewrite(std::move(*inner));
    }
    return p;
}

// Flattens left to right: (a AND b) AND c gives [a, b, c]; each leaf is cloned, so `e` itself is
// left unchanged.
std::vector<Expr> flatten_and(const Expr& e) {
    std::vector<Expr> out;
    const auto* b = e.get_if<Expr::Binop>();
    if (!b || b->op != BinOp::And) {
        out.push_back(e.clone());
        return out;
    }
    out = flatten_and(*b->left);
    for (Expr& c : flatten_and(*b->right)) out.push_back(std::move(c));
    return out;
}

Expr rebuild_and(std::vector<Expr> list) {
    KELVRA_CHECK(!list.empty(), "rebuild_and: no conjunct");
    Expr out = std::move(list.back());
    // Builds a right-nested chain from the back: [a, b, c] gives a AND (b AND c), with i running
    // from size-2 down to 0.
    for (std::size_t i = list.size() - 1; i-- > 0;) out = Expr::binop(BinOp::And, std::move(list[i]), std::move(out));
    return out;
}

void walk_kinds(const PathPattern& p, KindsMap& kinds) {
    if (p.is_element()) {
        // A later element with the same variable overwrites the kind recorded earlier.
        if (const std::string* var = element_var(p)) kinds[*var] = p.kind() == PK::Node ? VarKind::Node : VarKind::Edge;
        return;
    }
    switch (p.kind()) {
        // Variables below a Named node get no kind, so no conjunct over them is taken.
        case PK::Named: return;
        case PK::Selected: {
            const auto& s = p.as<PathPattern::Selected>();
            // Under a search other than ALL, only the first and last top-level node variables get
            // a kind; inner elements are left out.
            if (s.prefix.search.kind == syntax::PathSearch::Kind::All) return walk_kinds(*s.pattern, kinds);
            auto [first, last] = boundary_node_vars(*s.pattern);
            if (first) kinds[*first] = VarKind::Node;
            if (last) kinds[*last] = VarKind::Node;
            return;
        }
        default: break;
    }
    if (auto [left, right] = sides(p); left) {
        walk_kinds(*left, kinds);
        walk_kinds(*right, kinds);
    } else if (const PathPattern* inner = only_child(p)) {
        walk_kinds(*inner, kinds);
    }
}

syntax::NameSet always_bound(const PathPattern& p) {
    syntax::NameSet out;
    if (p.is_element()) {
        if (const std::string* var = element_var(p)) out.insert(*var);
        return out;
    }
    switch (p.kind()) {
        case PK::Concat:
        case PK::Join: {
            auto [left, right] = sides(p);
            out = always_bound(*left);
            out.merge(always_bound(*right));
            return out;
        }
        case PK::Union: {
            auto [left, right] = sides(p);
            // Union keeps the intersection: left {a, b} and right {b, c} give {b}.
            syntax::NameSet right_bound = always_bound(*right);
            for (const std::string& v : always_bound(*left))
                if (right_bound.contains(v)) out.insert(v);
            return out;
        }
        case PK::Filter: return always_bound(*p.as<PathPattern::Filter>().pattern);
        case PK::Selected: return always_bound(*p.as<PathPattern::Selected>().pattern);
        case PK::Named: return always_bound(*p.as<PathPattern::Named>().pattern);
        default: return out;  // Repeat and Questioned bind nothing on every match.
    }
}

// Only nodes reached through Concat, Filter, Questioned and Named count; nodes inside Repeat,
// Union, Join or Selected are skipped.
void collect_top_node_vars(const PathPattern& p, std::vector<std::string>& out) {
    switch (p.kind()) {
        case PK::Node:
            if (const std::string* var = element_var(p)) out.push_back(*var);
            return;
        case PK::Concat: {
            const auto& c = p.as<PathPattern::Concat>();
            collect_top_node_vars(*c.left, out);
            collect_top_node_vars(*c.right, out);
            return;
        }
        case PK::Filter: return collect_top_node_vars(*p.as<PathPattern::Filter>().pattern, out);
        case PK::Questioned: return collect_top_node_vars(*p.as<PathPattern::Questioned>().pattern, out);
        case PK::Named: return collect_top_node_vars(*p.as<PathPattern::Named>().pattern, out);
        default: return;
    }
}

std::pair<std::optional<std::string>, std::optional<std::string>> boundary_node_vars(const PathPattern& p) {
    std::vector<std::string> vars;
    collect_top_node_vars(p, vars);
    // No top-level node gives two absents; a single node is both first and last.
    if (vars.empty()) return {std::nullopt, std::nullopt};
    return {vars.front(), vars.back()};
}

PathPattern merge_constraints(PathPattern p, const Constraints& c) {
    if (p.is_element()) {
        std::optional<syntax::Descriptor>& slot = *p.element_desc();
        if (!slot || !slot->var) return p;
        // Edges take only IS property types through merge_into_edge_desc, since comparisons are
        // never collected for edge variables.
        if (p.kind() != PK::Node) {
            slot = merge_into_edge_desc(std::move(*slot), c);
            return p;
        }
        extend_props(*slot, c);
        // Pushed comparisons are appended after any value predicates already written on the node.
        if (auto preds = c.comparisons.find(*slot->var); preds != c.comparisons.end())
            slot->value_preds.insert(slot->value_preds.end(), preds->second.begin(), preds->second.end());
        return p;
    }
    // Under a search other than ALL, only the boundary node variables receive constraints, as in
    // walk_kinds.
    if (auto* s = p.get_if<PathPattern::Selected>(); s && s->prefix.search.kind != syntax::PathSearch::Kind::All) {
        auto [first, last] = boundary_node_vars(*s->pattern);
        syntax::NameSet boundary;
        if (first) boundary.insert(*first);
        if (last) boundary.insert(*last);
        *s->pattern = merge_constraints(std::move(*s->pattern), c.retain_vars(boundary));
        return p;
    }
    if (auto [left, right] = sides(p); left) {
        *left = merge_constraints(std::move(*left), c);
        *right = merge_constraints(std::move(*right), c);
    } else if (PathPattern* inner = only_child(p)) {
        *inner = merge_constraints(std::move(*inner), c);
    }
    return p;
}

syntax::Descriptor merge_into_edge_desc(syntax::Descriptor d, const Constraints& c) {
    // An edge descriptor without a variable passes through unchanged.
    if (d.var) extend_props(d, c);
    return d;
}

}  // namespace kelvra::optimizer::pushdown
