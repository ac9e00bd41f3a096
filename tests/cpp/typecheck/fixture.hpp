// Builders of syntax trees and the small graph type shared by the type
// checker tests.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "syntax/expr.hpp"
#include "syntax/path_pattern.hpp"
#include "syntax/query.hpp"
#include "typing/typechecker.hpp"

namespace typecheck_test {

using namespace kelvra::syntax;
using namespace kelvra::types;
using namespace kelvra::typing;
using kelvra::model::Value;
using SK = SimpleType::Kind;
using VK = VariableType::Kind;
using PK = PathPattern::Kind;

// The text of ⊥ and the long dash in messages, and the brackets of the node
// type text form.
inline constexpr const char* kBottom = "\xE2\x8A\xA5";
// Wraps the inner type text in the two bracket strings, so expected messages can be written as
// nt("Person {age:int,name:str}") instead of spelling out the bytes each time.
inline std::string nt(const std::string& inner) { return "\xE2\xB8\xA8" + inner + "\xE2\xB8\xA9"; }

inline SimpleType st(SK k) { return SimpleType(k); }
// Builds the union of two simple types; the questioned-edge test expects su(st(SK::Z),
// st(SK::Null)) as the type of an attribute that may be missing.
inline SimpleType su(SimpleType a, SimpleType b) { return SimpleType::make_union(std::move(a), std::move(b)); }

// An empty label gives the star label type rather than a label named "". Properties default to an
// open map with no listed entries, so lab("") on its own imposes no constraint.
inline DescriptorType lab(const std::string& label, PropertyType props = PropertyType::open()) {
    return DescriptorType{label.empty() ? LabelType::star() : LabelType::label(label), std::move(props)};
}

// With an empty name, var is left unset, which makes the element anonymous; the tests then see the
// descriptor reported as None rather than Some("..."). The descriptor type defaults to
// DescriptorType::any().
inline Descriptor D(const std::string& var, DescriptorType dtype = DescriptorType::any()) {
    Descriptor d;
    if (!var.empty()) d.var = var;
    d.dtype = std::move(dtype);
    return d;
}

// Element patterns: a variable (none when empty) and a label (any when empty).
inline PathPattern el(PK k, const std::string& var = "", const std::string& label = "") {
    // Both strings default to empty, so el(PK::EdgeRight) is an anonymous edge of any label with
    // open properties.
    return PathPattern::element(k, D(var, lab(label)));
}
inline PathPattern n(const std::string& var = "", const std::string& label = "") { return el(PK::Node, var, label); }
inline PathPattern er(const std::string& var = "", const std::string& label = "") {
    return el(PK::EdgeRight, var, label);
}
inline PathPattern cat(PathPattern a, PathPattern b) { return PathPattern::concat(std::move(a), std::move(b)); }
// Folds to the left: chain(a, b, c) becomes cat(cat(a, b), c). Each argument is taken by value and
// moved, so callers pass temporaries or clones.
template <class... P>
PathPattern chain(PathPattern first, P... rest) {
    ((first = cat(std::move(first), std::move(rest))), ...);
    return first;
}
// The condition is attached to the whole pattern p; the WHERE tests rely on it seeing p's own
// bindings.
inline PathPattern where(PathPattern p, Expr cond) { return PathPattern::filter(std::move(p), std::move(cond)); }

inline Expr V(std::string name) { return Expr::var(std::move(name)); }
inline Expr C(Value v) { return Expr::constant(std::move(v)); }
// Access of attribute attr on variable var, written var.attr in the comments, e.g. A("p", "age")
// is p.age.
inline Expr A(std::string var, std::string attr) { return Expr::attr(std::move(var), std::move(attr)); }
inline Expr B(BinOp op, Expr l, Expr r) { return Expr::binop(op, std::move(l), std::move(r)); }
inline Expr call(std::string name, std::vector<Expr> args = {}) { return Expr::call(std::move(name), std::move(args)); }
// Pushes each argument in call order, forwarding rvalues so they are moved, not copied as an
// initializer list would require.
template <class... E>
std::vector<Expr> list(E&&... e) {
    std::vector<Expr> v;
    (v.push_back(std::forward<E>(e)), ...);
    return v;
}
inline Expr count_star() { return Expr::agg(Aggregator::count_star()); }
// The quantifier is fixed to All; only the set function kind and its argument vary.
inline Expr agg(GeneralSetKind kind, Expr e) {
    return Expr::agg(Aggregator::general_set(kind, SetQuantifier::All, std::move(e)));
}

// MATCH statements are stored in argument order; RETURN, GROUP BY, ORDER BY and NEAREST stay at
// their defaults until a test sets them.
template <class... M>
Query query_of(M... m) {
    Query q;
    (q.matches.push_back(std::move(m)), ...);
    return q;
}
inline MatchStatement plain(PathPattern p) { return MatchStatement::simple(std::move(p)); }
inline MatchStatement optional(PathPattern p) { return MatchStatement::optional(std::move(p)); }
// emplace on the optional replaces any earlier list with an empty one, so a second call discards
// the first. Every item gets std::nullopt as its second field.
inline void returns(Query& q, std::vector<Expr> items) {
    q.returns.emplace();
    for (Expr& e : items) q.returns->push_back(ReturnItem{std::move(e), std::nullopt});
}

// Person {age int, name str} and City {name str}, closed; Person -KNOWS
// {since int}-> Person and Person -LIVES_IN {}-> City, directed.
inline Schema people_schema() {
    // Person's map is declared name then age; warnings still print it as {age:int,name:str}.
    VariableType person = VariableType::node(
        lab("Person", PropertyType::closed({{"name", st(SK::S)}, {"age", st(SK::Z)}})));
    VariableType city = VariableType::node(lab("City", PropertyType::closed({{"name", st(SK::S)}})));
    // KNOWS goes from Person to Person and carries a closed {since:int} map; the same person type
    // value is used as both endpoints.
    VariableType knows = VariableType::make_edge(VK::EdgeDirectional,
                                                 lab("KNOWS", PropertyType::closed({{"since", st(SK::Z)}})), person,
                                                 person);
    // LIVES_IN has an empty closed map, so any property asked of it in a pattern cannot match.
    VariableType lives = VariableType::make_edge(VK::EdgeDirectional, lab("LIVES_IN", PropertyType::closed()), person,
                                                 city);
    // Node types come first, edge types second; the tests build other schemas the same way,
    // including one with no types at all.
    return Schema::from_parts({person, city}, {knows, lives});
}

}  // namespace typecheck_test
