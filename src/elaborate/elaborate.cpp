// Elaboration of queries, patterns and expressions; see elaborate.hpp.
#include "elaborate/elaborate.hpp"

#include <set>

#include "elaborate/hoist.hpp"
#include "elaborate/operands.hpp"
#include "support/error.hpp"
#include "types/property_type.hpp"

namespace kelvra::elaborate {

using syntax::Expr;
using syntax::PathPattern;
using syntax::Query;
using types::SimpleType;
using PK = PathPattern::Kind;

namespace {

// Turns the property map of an element into a filter above it; elements
// without a descriptor or with an empty map are returned as they are.
PathPattern elaborate_element(PathPattern element, FreshVars& fresh) {
    // The descriptor is edited through this reference, so the variable and the property type set
    // below stay in the element that is wrapped and returned.
    std::optional<syntax::Descriptor>& slot = *element.element_desc();
    // Leaving early keeps an element without a map anonymous, so no invented name is spent on it.
    if (!slot || slot->value_filters.empty()) return element;
    syntax::Descriptor& d = *slot;
    // The filter reads var.key, so an anonymous element needs a name: a map {name: 'a'} becomes
    // _tamsel_elab_0 with the filter _tamsel_elab_0.name = 'a', when that name is unused.
    if (!d.var) d.var = fresh.next();
    // Types come from the values before they are elaborated, and only a constant narrows: {age: 3}
    // extends age with Union(Z, F), while {age: x} leaves the type as it is.
    for (const auto& [key, value] : d.value_filters)
        if (std::optional<SimpleType> t = literal_property_type(value))
            types::PropertyType::extend(d.dtype.props, key, *t);
    // The map is taken out and then cleared, because a moved-from vector is only valid, not
    // necessarily empty; afterwards the element carries only the filter.
    std::vector<std::pair<std::string, Expr>> entries = std::move(d.value_filters);
    d.value_filters.clear();
    // Values go through the shared generator, so subqueries inside them invent names that cannot
    // collide with this element's name.
    for (auto& entry : entries) entry.second = elaborate_expr(std::move(entry.second), fresh);
    // The name is copied before `element` is moved into the call, because argument evaluation
    // order is unspecified.
    std::string var = *d.var;
    return PathPattern::filter(std::move(element), filters_to_expr(var, std::move(entries)));
}

void elaborate_in_place(PathPattern& inner, FreshVars& fresh) { inner = elaborate_pattern(std::move(inner), fresh); }

// A GROUP BY key after elaboration: a bare name that is no pattern variable
// but the alias of a RETURN item without aggregate becomes that item's
// expression.
Expr resolve_group_key(Expr key, const syntax::NameSet& bound, const Query& query, FreshVars& fresh) {
    const Expr::Var* v = key.get_if<Expr::Var>();
    // A key that is not a bare name gets no alias lookup; it is only elaborated.
    if (!v) return elaborate_expr(std::move(key), fresh);
    // A pattern variable takes precedence over a RETURN alias of the same name; without RETURN
    // items there is nothing to resolve.
    if (bound.contains(v->name) || !query.returns) return key;
    for (const syntax::ReturnItem& item : *query.returns) {
        if (item.alias != v->name) continue;
        // An alias of an aggregate stays a bare name rather than becoming a grouping expression.
        if (item.expr.contains_agg()) return key;
        // Cloned, because the RETURN item keeps its own expression: RETURN n.age AS a with GROUP
        // BY a gives the key n.age.
        return item.expr.clone();
    }
    return key;
}

}  // namespace

// Skipped candidates still advance the counter, and names handed out are not added to `used`; the
// counter alone keeps invented names distinct. Example: with _tamsel_elab_0 in `used`, the first
// call returns _tamsel_elab_1 and leaves counter at 2.
std::string FreshVars::next() {
    for (;;) {
        std::string name = "_tamsel_elab_" + std::to_string(counter++);
        if (!used.contains(name)) return name;
    }
}

Query elaborate_query(Query query) {
    std::set<std::string> mentioned;
    query.mentioned_vars(mentioned);
    FreshVars fresh;
    // Seeding `used` with every mentioned name keeps invented names clear of the user's own.
    fresh.used.insert(mentioned.begin(), mentioned.end());
    return elaborate_query(std::move(query), fresh);
}

Query elaborate_query(Query query, FreshVars& fresh) {
    // Invented names are numbered in this visiting order: patterns first, then RETURN, ORDER BY,
    // GROUP BY and NEAREST.
    for (syntax::MatchStatement& m : query.matches) elaborate_in_place(m.pattern, fresh);
    if (query.returns)
        for (syntax::ReturnItem& item : *query.returns) item.expr = elaborate_expr(std::move(item.expr), fresh);
    if (query.order_by)
        for (syntax::SortSpec& spec : *query.order_by)
            if (Expr* e = std::get_if<Expr>(&spec.key.node)) *e = elaborate_expr(std::move(*e), fresh);
    // The bound names come from the already elaborated patterns, so invented element variables
    // also count as pattern variables here.
    if (query.group_by) {
        syntax::NameSet bound;
        for (const syntax::MatchStatement& m : query.matches) visit(m.pattern, bound);
        for (Expr& key : *query.group_by) key = resolve_group_key(std::move(key), bound, query, fresh);
    }
    if (query.nearest) query.nearest->query = elaborate_expr(std::move(query.nearest->query), fresh);
    // Hoisting runs last, once every property map has become a filter.
    return hoist::hoist_query(std::move(query));
}

PathPattern elaborate_pattern(PathPattern pattern, FreshVars& fresh) {
    // Only elements carry property maps; every other kind just recurses.
    if (pattern.is_element()) return elaborate_element(std::move(pattern), fresh);
    switch (pattern.kind()) {
        case PK::Concat: {
            auto& n = pattern.as<PathPattern::Concat>();
            elaborate_in_place(*n.left, fresh);
            elaborate_in_place(*n.right, fresh);
            break;
        }
        case PK::Union: {
            auto& n = pattern.as<PathPattern::Union>();
            elaborate_in_place(*n.left, fresh);
            elaborate_in_place(*n.right, fresh);
            break;
        }
        case PK::Join: {
            auto& n = pattern.as<PathPattern::Join>();
            elaborate_in_place(*n.left, fresh);
            elaborate_in_place(*n.right, fresh);
            break;
        }
        case PK::Filter: {
            auto& n = pattern.as<PathPattern::Filter>();
            elaborate_in_place(*n.pattern, fresh);
            n.cond = elaborate_expr(std::move(n.cond), fresh);
            break;
        }
        case PK::Repeat: elaborate_in_place(*pattern.as<PathPattern::Repeat>().pattern, fresh); break;
        case PK::Questioned: elaborate_in_place(*pattern.as<PathPattern::Questioned>().pattern, fresh); break;
        case PK::Selected: elaborate_in_place(*pattern.as<PathPattern::Selected>().pattern, fresh); break;
        case PK::Named: elaborate_in_place(*pattern.as<PathPattern::Named>().pattern, fresh); break;
        default: support::internal_error("elaborate_pattern: unknown pattern kind");
    }
    return pattern;
}

Expr elaborate_expr(Expr expr, FreshVars& fresh) {
    // A subquery body is elaborated with the caller's generator, not through the one-argument
    // entry, so invented names stay distinct across the whole tree.
    if (Query* body = subquery_body(expr)) {
        *body = elaborate_query(std::move(*body), fresh);
        return expr;
    }
    for_each_operand(expr, [&](Expr& operand) { operand = elaborate_expr(std::move(operand), fresh); });
    return expr;
}

Expr filters_to_expr(std::string_view var, std::vector<std::pair<std::string, Expr>> filters) {
    // elaborate_element checks for an empty map before it calls this, so this holds on that path.
    KELVRA_CHECK(!filters.empty(), "filters_to_expr: empty property map");
    // Nested to the left: entries a, b, c give ((v.a = ea AND v.b = eb) AND v.c = ec).
    Expr cond = eq(var, filters[0].first, std::move(filters[0].second));
    for (std::size_t i = 1; i < filters.size(); ++i)
        cond = Expr::binop(syntax::BinOp::And, std::move(cond),
                           eq(var, filters[i].first, std::move(filters[i].second)));
    return cond;
}

std::optional<SimpleType> literal_property_type(const Expr& expr) {
    const Expr::Const* c = expr.get_if<Expr::Const>();
    if (!c) return std::nullopt;
    using VK = model::Value::Kind;
    switch (c->value.kind()) {
        case VK::Int:
        // Both numeric kinds give the same union, so {x: 1} and {x: 1.0} narrow a property alike.
        case VK::Float: return SimpleType::make_union(SimpleType(SimpleType::Kind::Z), SimpleType(SimpleType::Kind::F));
        case VK::Str: return SimpleType(SimpleType::Kind::S);
        case VK::Bool: return SimpleType(SimpleType::Kind::B);
        // Null and other constant kinds fix no type.
        default: return std::nullopt;
    }
}

Expr eq(std::string_view var, std::string_view key, Expr value) {
    return Expr::binop(syntax::BinOp::Eq, Expr::attr(std::string(var), std::string(key)), std::move(value));
}

void visit(const PathPattern& pattern, syntax::NameSet& names) {
    pattern.add_freevars(names);
    pattern.add_path_vars(names);
}

}  // namespace kelvra::elaborate
