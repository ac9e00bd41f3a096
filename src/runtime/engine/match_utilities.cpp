// Pattern utilities of the matcher that read no store.
#include "runtime/engine/match_utilities.hpp"

#include <algorithm>

#include "types/label_type.hpp"

namespace kelvra::runtime::engine {

using syntax::PathPattern;
using P = syntax::PathPattern;

// The returned pointers point into the pattern's own operands, so they stay valid only as long as
// `pattern` does. Both sides are set together, so the walks below test `left` alone to recognise a
// binary variant.
BinarySides binary_sides(const PathPattern& pattern) noexcept {
    switch (pattern.kind()) {
        case P::Kind::Concat: return {&*pattern.as<P::Concat>().left, &*pattern.as<P::Concat>().right};
        case P::Kind::Union: return {&*pattern.as<P::Union>().left, &*pattern.as<P::Union>().right};
        case P::Kind::Join: return {&*pattern.as<P::Join>().left, &*pattern.as<P::Join>().right};
        // Both pointers are null here, and every recursive walk in this file takes that as its cue
        // to try `wrapped_pattern` instead.
        default: return {};
    }
}

namespace {

// The operand of a Filter, Repeat, Questioned, Selected or Named; null for
// other variants.
const PathPattern* wrapped_pattern(const PathPattern& pattern) noexcept {
    switch (pattern.kind()) {
        case P::Kind::Filter: return &*pattern.as<P::Filter>().pattern;
        case P::Kind::Repeat: return &*pattern.as<P::Repeat>().pattern;
        case P::Kind::Questioned: return &*pattern.as<P::Questioned>().pattern;
        case P::Kind::Selected: return &*pattern.as<P::Selected>().pattern;
        case P::Kind::Named: return &*pattern.as<P::Named>().pattern;
        default: return nullptr;
    }
}

}  // namespace

namespace {

// Calls `visit(descriptor)` for every element pattern whose descriptor binds
// `name`, entering neither Selected nor Named.
template <class Visit>
void for_each_binding_desc(const PathPattern& pattern, std::string_view name, Visit&& visit) {
    // An element pattern ends the walk: its descriptor is visited at most once, and nothing
    // beneath an element is entered.
    if (pattern.is_element()) {
        const std::optional<syntax::Descriptor>& desc = *pattern.element_desc();
        if (desc && desc->var && *desc->var == name) visit(*desc);
        return;
    }
    // This check runs before `wrapped_pattern` could open these two variants; `collect_binders`
    // has no such check and enters them.
    if (pattern.is<P::Selected>() || pattern.is<P::Named>()) return;
    // The left operand is walked before the right, so `visit` sees binding descriptors in the
    // order they appear in the pattern.
    if (const BinarySides sides = binary_sides(pattern); sides.left) {
        for_each_binding_desc(*sides.left, name, visit);
        for_each_binding_desc(*sides.right, name, visit);
    } else if (const PathPattern* inner = wrapped_pattern(pattern)) {
        for_each_binding_desc(*inner, name, visit);
    }
}

// Sorting comes first because `std::unique` drops only adjacent duplicates; e.g. {"b","a","b"}
// sorts to {"a","b","b"} and then shrinks to {"a","b"}.
std::vector<std::string> sorted_unique(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Only nested Filters are peeled; a Filter around a Questioned stops at the Questioned, so
// `node_endpoint` then finds no Node.
const PathPattern& through_filters(const PathPattern& pattern) noexcept {
    const PathPattern* p = &pattern;
    while (const auto* f = p->get_if<P::Filter>()) p = &*f->pattern;
    return *p;
}

}  // namespace

// Labels sort in byte order. The walk enters Concat, Union, Join, Repeat,
// Filter and Questioned, not Selected or Named.
std::vector<std::string> labels_for_var(std::span<const syntax::MatchStatement> statements, std::string_view name) {
    std::vector<std::string> out;
    for (const syntax::MatchStatement& st : statements)
        for_each_binding_desc(st.pattern, name, [&](const syntax::Descriptor& desc) {
            // Labels from every binding descriptor in every statement are appended before
            // deduplication, so a name bound with different labels in two statements gets the
            // labels of both.
            for (const std::string_view label : types::LabelType::required_labels(desc.dtype.label))
                out.emplace_back(label);
        });
    return sorted_unique(std::move(out));
}

std::optional<std::vector<std::string>> or_candidate_labels_for_var(std::span<const syntax::MatchStatement> statements,
                                                                    std::string_view name) {
    std::vector<std::string> out;
    // Once any binding descriptor's label expression is not a plain disjunction, the flag stays
    // false and the early return skips every later descriptor in this and later statements.
    bool every_one_a_disjunction = true;
    for (const syntax::MatchStatement& st : statements)
        for_each_binding_desc(st.pattern, name, [&](const syntax::Descriptor& desc) {
            if (!every_one_a_disjunction) return;
            const auto labels = types::LabelType::or_candidate_labels(desc.dtype.label);
            if (!labels) {
                every_one_a_disjunction = false;
                return;
            }
            for (const std::string_view label : *labels) out.emplace_back(label);
        });
    // If no statement binds `name`, the flag stays true but `out` stays empty, so that case also
    // gives nullopt.
    if (!every_one_a_disjunction || out.empty()) return std::nullopt;
    return sorted_unique(std::move(out));
}

namespace {

void collect_binders(const PathPattern& pattern, std::string_view name, VarBinders& out) noexcept {
    if (pattern.is_element()) {
        const std::optional<syntax::Descriptor>& desc = *pattern.element_desc();
        // Flags are only ever set, never cleared. If a node binds the name in one place and an
        // edge binds it in another, both flags end up true.
        if (desc && desc->var && *desc->var == name) (pattern.is_edge() ? out.edge : out.node) = true;
        return;
    }
    if (const BinarySides sides = binary_sides(pattern); sides.left) {
        collect_binders(*sides.left, name, out);
        collect_binders(*sides.right, name, out);
    } else if (const PathPattern* inner = wrapped_pattern(pattern)) {
        collect_binders(*inner, name, out);
    }
}

}  // namespace

// Through every wrapping variant, Selected and Named included.
VarBinders binders_of(const PathPattern& pattern, std::string_view name) noexcept {
    VarBinders out;
    collect_binders(pattern, name, out);
    return out;
}

bool bound_by_edge(std::span<const syntax::MatchStatement> statements, std::string_view name) noexcept {
    // Stops at the first statement whose pattern binds `name` through an edge; an empty span gives
    // false.
    return std::any_of(statements.begin(), statements.end(),
                       [&](const syntax::MatchStatement& st) { return binders_of(st.pattern, name).edge; });
}

const P::Node* node_endpoint(const PathPattern& pattern) noexcept {
    // Null when the pattern, after peeling Filters, is an edge, a Concat or any other non-Node
    // variant.
    return through_filters(pattern).get_if<P::Node>();
}

std::optional<std::string_view> endpoint_var(const PathPattern& pattern) noexcept {
    const P::Node* node = node_endpoint(pattern);
    // Nullopt covers three cases: no Node, a Node without a descriptor, and a descriptor without a
    // variable. The view refers to the string held in the pattern.
    if (node == nullptr || !node->desc || !node->desc->var) return std::nullopt;
    return std::string_view(*node->desc->var);
}

// A Node without a descriptor, or whose descriptor has the wildcard label, an
// open property type without entries, no predicates and no property filters.
bool is_unconstrained_node(const PathPattern& pattern) noexcept {
    const P::Node* node = node_endpoint(pattern);
    if (node == nullptr) return false;
    // A bare Node with no descriptor tests nothing. A Node whose descriptor has a variable can
    // still pass the checks below.
    if (!node->desc) return true;
    const syntax::Descriptor& d = *node->desc;
    return d.dtype.label.is(types::LabelType::Kind::Star) && d.dtype.props.is(types::PropertyType::Kind::Open) &&
           d.dtype.props.entries().empty() && d.value_preds.empty() && d.value_filters.empty();
}

std::optional<model::PathValue> last_edge_of(const model::Path& path) {
    // Scanning from the back means the first edge met is the path's last edge, which is returned
    // by copy; a path with no edge elements gives nullopt.
    for (auto it = path.elements.rbegin(); it != path.elements.rend(); ++it)
        if (it->is_edge()) return *it;
    return std::nullopt;
}

std::size_t path_edge_len(const model::Path& path) noexcept {
    return static_cast<std::size_t>(
        std::count_if(path.elements.begin(), path.elements.end(), [](const model::PathValue& v) { return v.is_edge(); }));
}

// A constant other than true is false, null, or a value that is no boolean,
// which AND refuses, so the condition is never the boolean true.
bool never_true(const syntax::Expr& cond) noexcept {
    // Only AND is descended. Any other operator, or any non-constant leaf, counts as possibly
    // true. E.g. `x AND false` finds the constant false on the right and gives true; `true AND
    // true` gives false.
    if (const auto* b = cond.get_if<syntax::Expr::Binop>(); b && b->op == syntax::BinOp::And)
        return never_true(*b->left) || never_true(*b->right);
    const auto* c = cond.get_if<syntax::Expr::Const>();
    return c != nullptr && !(c->value.is_bool() && c->value.as_bool());
}

// Through every wrapping variant.
bool pattern_has_edge(const PathPattern& pattern) noexcept {
    // An element answers by its own kind; nodes give false.
    if (pattern.is_element()) return pattern.is_edge();
    if (const BinarySides sides = binary_sides(pattern); sides.left)
        return pattern_has_edge(*sides.left) || pattern_has_edge(*sides.right);
    const PathPattern* inner = wrapped_pattern(pattern);
    // A variant that is neither an element, binary nor wrapping gives false.
    return inner != nullptr && pattern_has_edge(*inner);
}

void for_each_filter_condition(const syntax::PathPattern& pattern,
                               const std::function<void(const syntax::Expr&)>& visit) {
    using P = syntax::PathPattern;
    switch (pattern.kind()) {
        case P::Kind::Concat:
        case P::Kind::Union:
        // These three kinds always have both sides from `binary_sides`, so dereferencing them
        // needs no null check.
        case P::Kind::Join: {
            const BinarySides sides = binary_sides(pattern);
            for_each_filter_condition(*sides.left, visit);
            for_each_filter_condition(*sides.right, visit);
            return;
        }
        case P::Kind::Filter: {
            const auto& f = pattern.as<P::Filter>();
            // The condition is visited before the inner pattern is walked, which yields the
            // outer-before-inner order; a Filter nested inside this one is reached on the
            // recursive call.
            visit(f.cond);
            for_each_filter_condition(*f.pattern, visit);
            return;
        }
        default:
            // Repeat, Questioned, Selected and Named are descended through `wrapped_pattern`, so
            // their Filters are visited too; elements have no inner pattern and end the walk.
            if (const syntax::PathPattern* inner = wrapped_pattern(pattern)) for_each_filter_condition(*inner, visit);
            return;
    }
}

void walk_pattern_expr_vars(const PathPattern& pattern, std::set<std::string>& out) {
    // Conditions arrive in `for_each_filter_condition`'s order, so conditions under Selected and
    // Named also contribute their variables.
    for_each_filter_condition(pattern, [&](const syntax::Expr& cond) { cond.referenced_vars(out); });
}

std::optional<SingleEdge> single_edge_dir(const PathPattern& pattern) noexcept {
    switch (pattern.kind()) {
        // `desc_of` turns an absent descriptor slot into null, which `SingleEdge` treats as an
        // anonymous edge; Node patterns and composite patterns fall to nullopt.
        case P::Kind::EdgeRight: return SingleEdge{desc_of(*pattern.element_desc()), EdgeDir::Right};
        case P::Kind::EdgeLeft: return SingleEdge{desc_of(*pattern.element_desc()), EdgeDir::Left};
        case P::Kind::EdgeUndirected: return SingleEdge{desc_of(*pattern.element_desc()), EdgeDir::Undirected};
        default: return std::nullopt;
    }
}

}  // namespace kelvra::runtime::engine
