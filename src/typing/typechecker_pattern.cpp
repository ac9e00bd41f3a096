// The path-pattern rules of the Typechecker: element types refined by the
// graph type (with the warnings that say why an element matches nothing),
// concatenation, join, union, WHERE, repetition, "?" and path variables; and
// the short text of a variable type used by the collapsed-binding warnings.
#include <algorithm>

#include "support/format.hpp"
#include "syntax/debug_form.hpp"
#include "typing/typechecker.hpp"

namespace kelvra::typing {

using syntax::PathPattern;
using PK = PathPattern::Kind;
using VK = types::VariableType::Kind;

namespace {

// The path of zero repetitions: one node of any type.
types::PathType any_node_path() { return types::PathType::node(types::DescriptorType::any()); }

// Returns the descriptor's type, or a shared default-constructed DescriptorType when the element
// has no descriptor. The static object keeps the returned reference valid after the call returns.
const types::DescriptorType& dtype_of(const std::optional<syntax::Descriptor>& desc) {
    static const types::DescriptorType any;
    return desc ? desc->dtype : any;
}

// Returns the descriptor's variable, or no name when the descriptor is absent. check_node and
// check_edge pass this straight to create_context.
std::optional<std::string> var_of(const std::optional<syntax::Descriptor>& desc) {
    return desc ? desc->var : std::nullopt;
}

// The texts written before and after the label of an edge pattern.
struct EdgeArrows {
    std::string_view open;
    std::string_view close;
};

// Maps each EdgeCode to the arrow texts placed around a label in the unmatched-edge warnings. For
// example, Left with label KNOWS prints as "<-[:KNOWS]-".
EdgeArrows arrows(EdgeCode code) {
    switch (code) {
        case EdgeCode::Right: return {"-[:", "]->"};
        case EdgeCode::Left: return {"<-[:", "]-"};
        case EdgeCode::AnyDirection: return {"-[:", "]-"};
        case EdgeCode::Undirected: return {"~[:", "]~"};
    }
    // Reached only for a value outside the four enumerators.
    return {"-[:", "]->"};
}

}  // namespace

// Joins the property text of each candidate with " or ", each part written by append_text. For
// example, two candidates give "P1 or P2", and an empty vector gives an empty string.
std::string describe_property_alternatives(const std::vector<const types::DescriptorType*>& types) {
    std::string out;
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (i > 0) out.append(" or ");
        types[i]->props.append_text(out);
    }
    return out;
}

// Recurses into the parts of unions and groups. For example, a union of node types labelled A and
// B gives "(:A) or (:B)", and a group of that union gives "group<(:A) or (:B)>".
std::string short_var_type(const types::VariableType& t) {
    switch (t.kind()) {
        case VK::Node: return support::format("(:{})", t.desc().label);
        case VK::EdgeDirectional: return support::format("-[:{}]->", t.desc().label);
        case VK::EdgeNonDirectional: return support::format("~[:{}]~", t.desc().label);
        case VK::Union: return support::format("{} or {}", short_var_type(t.first()), short_var_type(t.second()));
        case VK::Group: return support::format("group<{}>", short_var_type(t.element()));
        case VK::Null: return "Null";
        case VK::Path: return "path";
        case VK::Scalar: return t.scalar_type().to_string();
        case VK::Zero: return "\xE2\x8A\xA5";
    }
    return {};
}

// Absent descriptors and descriptors with no value_filters pass silently. Otherwise the error
// names the descriptor's variable, written by debug_opt_str.
void Typechecker::check_value_filters(const std::optional<syntax::Descriptor>& desc) {
    if (!desc || desc->value_filters.empty()) return;
    std::string var;
    syntax::detail::debug_opt_str(var, desc->var);
    errors.push_back(
        support::format("Descriptor for {} still carries value_filters at typecheck time (elaboration bug)", var));
}

// Builds a node type from the descriptor, refines it against the schema, and returns both a path
// type and an environment that binds the descriptor's variable to the refined type.
TypecheckResult Typechecker::check_node(const std::optional<syntax::Descriptor>& desc) {
    const types::DescriptorType& dtype = dtype_of(desc);
    types::VariableType t0 = types::VariableType::node(dtype);
    check_value_filters(desc);
    types::VariableType t = types::VariableType::refine(schema, t0);
    // A Zero result means no schema node type survives refinement. The warning then tells whether
    // the label or the properties are at fault.
    if (t.is(VK::Zero)) warn_unmatched_node(dtype);
    TypecheckResult result;
    result.path_type = types::PathType::from_variable(t, 2);
    result.env = TypeEnvironment::create_context(var_of(desc), std::move(t));
    return result;
}

TypecheckResult Typechecker::check_edge(EdgeCode code, const std::optional<syntax::Descriptor>& desc) {
    const types::DescriptorType& dtype = dtype_of(desc);
    check_value_filters(desc);
    types::VariableType t;
    switch (code) {
        case EdgeCode::Right:
        // Left and Right refine the same directional type: direction affects only the orientation
        // passed to from_variable below.
        case EdgeCode::Left: t = types::VariableType::refine(schema, types::VariableType::edge_directional(dtype)); break;
        case EdgeCode::Undirected: t = types::VariableType::refine(schema, types::VariableType::edge_non_directional(dtype)); break;
        case EdgeCode::AnyDirection:
            // An any-direction pattern may match either kind of edge, so both refined forms are
            // joined. The warning below fires only when that join is Zero.
            t = types::VariableType::join(types::VariableType::refine(schema, types::VariableType::edge_directional(dtype)),
                                   types::VariableType::refine(schema, types::VariableType::edge_non_directional(dtype)));
            break;
    }
    if (t.is(VK::Zero)) warn_unmatched_edge(code, dtype);
    TypecheckResult result;
    // The cast carries the EdgeCode value over unchanged, so Orientation is read with the same
    // numbering as EdgeCode.
    result.path_type = types::PathType::from_variable(t, static_cast<types::Orientation>(code));
    result.env = TypeEnvironment::create_context(var_of(desc), std::move(t));
    return result;
}

void Typechecker::warn_unmatched_node(const types::DescriptorType& dtype) {
    std::vector<const types::DescriptorType*> fitting;
    // A schema node type is a candidate when its label satisfies the pattern's label. With no
    // candidates the label is blamed; otherwise the properties are blamed, and each candidate's
    // properties are listed.
    for (const types::VariableType& s : *schema.nodes)
        if (s.is(VK::Node) && types::labels_satisfy(s.desc().label, dtype.label)) fitting.push_back(&s.desc());
    if (fitting.empty())
        warnings.push_back(support::format(
            "node pattern (:{}) does not match any node type in the active schema (label not in schema)", dtype.label));
    else
        warnings.push_back(
            support::format("node pattern (:{} {}) does not match the schema \xE2\x80\x94 properties differ (schema "
                            "expects {})",
                            dtype.label, dtype.props, describe_property_alternatives(fitting)));
}

void Typechecker::warn_unmatched_edge(EdgeCode code, const types::DescriptorType& dtype) {
    auto [open, close] = arrows(code);
    std::vector<const types::DescriptorType*> directed, labelled;
    for (const types::VariableType& s : *schema.edges) {
        // Directional schema edges fit every code except Undirected. Non-directional ones fit only
        // Undirected and AnyDirection. For example, a Right pattern against a schema with only
        // undirected edges leaves `directed` empty and gets the directionality warning.
        bool fits = s.is(VK::EdgeDirectional) ? code != EdgeCode::Undirected
                                              : s.is(VK::EdgeNonDirectional) && (code == EdgeCode::Undirected ||
                                                                                 code == EdgeCode::AnyDirection);
        if (!fits) continue;
        directed.push_back(&s.desc());
        // `directed` holds every edge whose direction fits; `labelled` is the subset whose label
        // also fits. The diagnosis then narrows in three steps: direction, then label, then
        // properties.
        if (types::labels_satisfy(s.desc().label, dtype.label)) labelled.push_back(&s.desc());
    }
    if (directed.empty()) {
        warnings.push_back(support::format(
            "edge pattern {}{}{} does not match any edge type (no schema edges with this directionality)", open,
            dtype.label, close));
        return;
    }
    if (labelled.empty()) {
        warnings.push_back(support::format("edge pattern {}{}{} does not match any edge type (label not in schema)",
                                           open, dtype.label, close));
        return;
    }
    // If any labelled candidate's properties pass is_subtype against the pattern's properties
    // (candidate first), the properties are not at fault, so the mismatch is blamed on the
    // endpoint types.
    bool props_fit = std::any_of(labelled.begin(), labelled.end(), [&](const types::DescriptorType* d) {
        return types::PropertyType::is_subtype(d->props, dtype.props);
    });
    if (props_fit)
        warnings.push_back(support::format(
            "edge pattern {}{}{} does not match the schema \xE2\x80\x94 endpoint types do not match", open, dtype.label,
            close));
    else
        warnings.push_back(support::format(
            "edge pattern {}{} {}{} does not match the schema \xE2\x80\x94 properties differ (schema expects {})", open,
            dtype.label, dtype.props, close, describe_property_alternatives(labelled)));
}

TypecheckResult Typechecker::check_path_pattern(const PathPattern& pattern) {
    const PathPattern* p = &pattern;
    while (const auto* selected = p->get_if<PathPattern::Selected>()) p = selected->pattern.get();

    // Selected wrappers were stripped just above, so a search prefix or path mode never changes
    // the types computed here.
    switch (p->kind()) {
        case PK::Node: return check_node(p->as<PathPattern::Node>().desc);
        case PK::EdgeRight: return check_edge(EdgeCode::Right, p->as<PathPattern::EdgeRight>().desc);
        case PK::EdgeLeft: return check_edge(EdgeCode::Left, p->as<PathPattern::EdgeLeft>().desc);
        case PK::EdgeAnyDirection: return check_edge(EdgeCode::AnyDirection, p->as<PathPattern::EdgeAnyDirection>().desc);
        case PK::EdgeUndirected: return check_edge(EdgeCode::Undirected, p->as<PathPattern::EdgeUndirected>().desc);
        case PK::Concat:
        case PK::Join: {
            bool concat = p->kind() == PK::Concat;
            const PathPattern& left = concat ? *p->as<PathPattern::Concat>().left : *p->as<PathPattern::Join>().left;
            const PathPattern& right = concat ? *p->as<PathPattern::Concat>().right : *p->as<PathPattern::Join>().right;
            TypecheckResult x = check_path_pattern(left);
            TypecheckResult y = check_path_pattern(right);
            TypecheckResult result;
            // Variables named on both sides must agree. The meet combines their two types under
            // the schema.
            auto met = TypeEnvironment::meet(schema, x.env, y.env);
            if (met) {
                result.env = std::move(*met);
            } else {
                errors.push_back(support::format("Concatenation of contexts failed: {}", met.error()));
                // On failure the left environment is kept, so checking can go on and report
                // further errors.
                result.env = x.env;
            }
            // Called on either path, so a variable that became empty in the combined environment
            // gets a warning.
            warn_for_collapsed_bindings(result.env, x.env, y.env);
            // Concatenation meets the two path types. A join keeps the left path type only when
            // neither side is unsatisfiable; otherwise result.path_type keeps its default value,
            // the same value a non-boolean filter leaves behind.
            if (concat)
                result.path_type = types::PathType::meet(schema, x.path_type, y.path_type, &path_budget);
            else if (!types::PathType::is_unsatisfiable(x.path_type) && !types::PathType::is_unsatisfiable(y.path_type))
                result.path_type = std::move(x.path_type);
            return result;
        }
        case PK::Union: {
            const auto& u = p->as<PathPattern::Union>();
            TypecheckResult x = check_path_pattern(*u.left);
            TypecheckResult y = check_path_pattern(*u.right);
            TypecheckResult result;
            // Both the path types and the environments are unioned. path_budget is the budget that
            // check_query resets for each query.
            result.path_type = types::PathType::union_(std::move(x.path_type), std::move(y.path_type), &path_budget);
            result.env = TypeEnvironment::union_(x.env, y.env);
            return result;
        }
        case PK::Filter: {
            const auto& f = p->as<PathPattern::Filter>();
            TypecheckResult r = check_path_pattern(*f.pattern);
            TypeEnvironment scope;
            // The condition is typed in the innermost enclosing context (pushed by
            // combine_statements for OPTIONAL statements), overlaid with this pattern's bindings.
            // A name bound here therefore hides the same name from outside.
            if (!contexts.empty()) {
                scope = contexts.back();
                for (const auto& [name, t] : r.env) scope.set(name, t);
            } else {
                scope = r.env;
            }
            types::SimpleType c = check_expr(f.cond, scope);
            // If the condition's type has an empty meet with Bool, it can never be boolean (for
            // example, a string). The path type is then reset, but the bindings are kept.
            if (types::SimpleType::is_empty(types::SimpleType::meet(c, types::SimpleType(types::SimpleType::Kind::B)))) {
                warnings.push_back(support::format("Filter expression has type {}, which is not a boolean", c));
                r.path_type = types::PathType();
            }
            return r;
        }
        case PK::Repeat: {
            const auto& rep = p->as<PathPattern::Repeat>();
            TypecheckResult r = check_path_pattern(*rep.pattern);
            return check_repetition(*rep.pattern, std::move(r), rep.lb, rep.ub);
        }
        case PK::Questioned: {
            // The runtime binds a variable under "?" to one value or leaves it
            // unbound, so it types as the nullable single type, not as a group.
            const PathPattern& inner = *p->as<PathPattern::Questioned>().pattern;
            TypecheckResult r = check_path_pattern(inner);
            // The nullable environment is taken from r.env before r is moved into
            // check_repetition, which would otherwise turn those bindings into groups.
            TypeEnvironment nullable = TypeEnvironment::outer_join(schema, TypeEnvironment(), r.env);
            TypecheckResult result = check_repetition(inner, std::move(r), 0, 1);
            // Replaces the grouped environment produced by check_repetition with the nullable one.
            result.env = std::move(nullable);
            return result;
        }
        case PK::Named: {
            const auto& named = p->as<PathPattern::Named>();
            TypecheckResult r = check_path_pattern(*named.pattern);
            // Set after the inner pattern is checked, so the name binds the whole matched path.
            r.env.set(named.var, types::VariableType::path());
            return r;
        }
        case PK::Selected: break;
    }
    return {};
}

void check_repetition_bounds(std::vector<std::string>& errors, const PathPattern& inner, std::size_t lb,
                             std::optional<std::size_t> ub) {
    // The runtime runs a repetition lap by lap and keeps each path it walks,
    // so its time grows with the square of the count: larger bounds are
    // refused rather than left to run for hours.
    const std::size_t largest = std::max(lb, ub.value_or(0));
    if (largest > kMaxRepetitionBound)
        errors.push_back(support::format("Repetition bound {} is larger than the largest supported bound, {}.",
                                         largest, kMaxRepetitionBound));
    // An inner pattern that always traverses at least one edge passes the remaining checks.
    if (inner.min_len() > 0) return;
    // Here the inner can match the empty path. {1,3} errors because of its lower bound, `*` errors
    // because it has no upper bound, and {0,3} is accepted.
    if (lb >= 1)
        errors.push_back(
            "Repetition with a lower bound of 1 or more requires an inner pattern that traverses at least one edge; an "
            "inner that matches only the empty path can never complete a lap, so the repetition matches nothing in any "
            "graph.");
    else if (!ub)
        errors.push_back(
            "Unbounded repetition (`*`, `+`, `{n,}`) requires an inner pattern of length > 0; an inner that can match "
            "the empty path makes the repetition non-terminating.");
}

// Checks the bounds, then approximates the path type by the inner's powers from min(lb,2) to at
// most 2.
TypecheckResult Typechecker::check_repetition(const PathPattern& inner, TypecheckResult r, std::size_t lb,
                                              std::optional<std::size_t> ub) {
    check_repetition_bounds(errors, inner, lb, ub);

    types::PathType path;
    // An upper bound of 0 means zero laps only, so just the any-node path added below remains.
    if (!(ub && *ub == 0)) {
        // For example, {3,5} gives k_lo=2 and k_hi=max(min(5,2),2)=2; {0,1} gives 0..1; and `+`
        // gives 1..2.
        std::size_t k_lo = std::min<std::size_t>(lb, 2);
        std::size_t k_hi = ub ? std::max(std::min<std::size_t>(*ub, 2), k_lo) : 2;
        types::PathType powers;
        for (std::size_t k = k_lo; k <= k_hi; ++k)
            powers = types::PathType::union_(std::move(powers), pow_path_type(r.path_type, k), &path_budget);
        // The union of powers serves only as a satisfiability test. The path type itself is built
        // from the inner's first element and its last part.
        if (!types::PathType::is_unsatisfiable(powers))
            path = types::PathType::cons(types::PathType::from_variable(types::PathType::first(r.path_type), 2), types::PathType::last(r.path_type),
                                  &path_budget);
    }
    // A lower bound of 0 allows zero laps, which match a single node of any type.
    if (lb == 0) path = types::PathType::union_(any_node_path(), std::move(path), &path_budget);

    TypecheckResult result;
    result.path_type = std::move(path);
    // Repeated bindings become groups; lb is passed along with them.
    result.env = TypeEnvironment::to_group(r.env, lb);
    return result;
}

// Power 0 is the any-node path. Otherwise p is met with the accumulator n-1 times, so n=2 gives
// meet(p,p), and each meet draws on path_budget.
types::PathType Typechecker::pow_path_type(const types::PathType& p, std::size_t n) {
    if (n == 0) return any_node_path();
    types::PathType acc = p;
    for (std::size_t i = 1; i < n; ++i) acc = types::PathType::meet(schema, p, acc, &path_budget);
    return acc;
}

}  // namespace kelvra::typing
