// PathPattern: construction, structural equality, deep copy, text and debug
// forms, and the six analyses.
#include "syntax/path_pattern.hpp"

#include <limits>
#include <ostream>

#include "support/error.hpp"
#include "support/format.hpp"
#include "syntax/debug_form.hpp"

namespace kelvra::syntax {

namespace {

using Kind = PathPattern::Kind;

// Indexed by the Kind value, so this order must match Kind's enumerators for `kind_name` and the
// debug form to report the right names.
constexpr std::string_view kKindName[PathPattern::kind_count] = {
    "Node",  "EdgeRight",  "EdgeLeft", "EdgeUndirected", "EdgeAnyDirection", "Concat", "Union",
    "Filter", "Repeat",    "Questioned", "Join",         "Selected",         "Named"};

// Opening and closing text of each element kind with a descriptor, and its
// whole text without one.
struct ElementText {
    std::string_view open;
    std::string_view close;
    std::string_view bare;
};
// There are only five entries, for Node and the four edge kinds in Kind order. `fmt` indexes this
// only after `element_desc` returned non-null. Example: EdgeRight with descriptor d prints "-[" d
// "]->", and without one prints "-->".
constexpr ElementText kElementText[] = {
    {"(", ")", "()"}, {"-[", "]->", "-->"}, {"<-[", "]-", "<--"}, {"~[", "]~", "~~"}, {"-[", "]-", "--"}};

template <Kind K>
PathPattern make_binary(PathPattern left, PathPattern right) {
    // The arguments are taken by value and moved into their boxes, so the children end up owned by
    // the new node.
    return PathPattern::Binary<K>{Box<PathPattern>(std::move(left)), Box<PathPattern>(std::move(right))};
}

// The two children of a Concat, Union or Join; null for other variants.
std::pair<const PathPattern*, const PathPattern*> binary_children(const PathPattern& p) noexcept {
    switch (p.kind()) {
        case Kind::Concat: {
            const auto& b = *p.get_if<PathPattern::Concat>();
            return {b.left.get(), b.right.get()};
        }
        case Kind::Union: {
            const auto& b = *p.get_if<PathPattern::Union>();
            return {b.left.get(), b.right.get()};
        }
        case Kind::Join: {
            const auto& b = *p.get_if<PathPattern::Join>();
            return {b.left.get(), b.right.get()};
        }
        // Both pointers are null together, so callers test only the first.
        default: return {nullptr, nullptr};
    }
}

// The one child of Filter, Repeat, Questioned, Selected and Named; null for
// other variants.
const PathPattern* unary_child(const PathPattern& p) noexcept {
    switch (p.kind()) {
        case Kind::Filter: return p.get_if<PathPattern::Filter>()->pattern.get();
        case Kind::Repeat: return p.get_if<PathPattern::Repeat>()->pattern.get();
        case Kind::Questioned: return p.get_if<PathPattern::Questioned>()->pattern.get();
        case Kind::Selected: return p.get_if<PathPattern::Selected>()->pattern.get();
        case Kind::Named: return p.get_if<PathPattern::Named>()->pattern.get();
        default: return nullptr;
    }
}

// Whether `pred` holds at some node of the pattern.
template <class Pred>
bool any_node(const PathPattern& p, Pred pred) noexcept {
    // Pre-order: each node is tested before its children, and the left subtree before the right.
    // The walk stops at the first hit.
    if (pred(p)) return true;
    if (const PathPattern* child = unary_child(p)) return any_node(*child, pred);
    auto [left, right] = binary_children(p);
    // Elements have neither kind of child, so `left` is null and the walk ends there.
    return left && (any_node(*left, pred) || any_node(*right, pred));
}

std::size_t saturating_add(std::size_t a, std::size_t b) noexcept {
    std::size_t r;
    // The GCC/Clang builtin reports overflow, and the result then clamps to the maximum. A huge
    // Repeat bound in `min_len` therefore stays at the maximum instead of wrapping to a small
    // number.
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::size_t>::max() : r;
}

std::size_t saturating_mul(std::size_t a, std::size_t b) noexcept {
    std::size_t r;
    return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::size_t>::max() : r;
}

// Writes the form `Name(child)`; used for Questioned.
void debug_unnamed(std::string& out, std::string_view name, const PathPattern& a) {
    out.append(name);
    out.push_back('(');
    a.debug(out);
    out.push_back(')');
}

}  // namespace

PathPattern::PathPattern(Variant node) noexcept : node_(std::move(node)) {}
PathPattern::PathPattern(PathPattern&& other) noexcept = default;
PathPattern& PathPattern::operator=(PathPattern&& other) noexcept = default;
PathPattern::~PathPattern() = default;

// Builds any of the five element kinds from a Kind value, which lets `clone` rebuild an element of
// the same kind. Any other kind is an internal error.
PathPattern PathPattern::element(Kind kind, std::optional<Descriptor> desc) {
    switch (kind) {
        case Kind::Node: return Node{std::move(desc)};
        case Kind::EdgeRight: return EdgeRight{std::move(desc)};
        case Kind::EdgeLeft: return EdgeLeft{std::move(desc)};
        case Kind::EdgeUndirected: return EdgeUndirected{std::move(desc)};
        case Kind::EdgeAnyDirection: return EdgeAnyDirection{std::move(desc)};
        default: support::internal_error("PathPattern::element: not an element kind");
    }
}

PathPattern PathPattern::node(std::optional<Descriptor> desc) { return Node{std::move(desc)}; }
PathPattern PathPattern::concat(PathPattern l, PathPattern r) { return make_binary<Kind::Concat>(std::move(l), std::move(r)); }
PathPattern PathPattern::union_(PathPattern l, PathPattern r) { return make_binary<Kind::Union>(std::move(l), std::move(r)); }
PathPattern PathPattern::join(PathPattern l, PathPattern r) { return make_binary<Kind::Join>(std::move(l), std::move(r)); }

PathPattern PathPattern::filter(PathPattern pattern, Expr cond) {
    return Filter{Box<PathPattern>(std::move(pattern)), std::move(cond)};
}

// An empty `ub` prints as nothing after the comma in the text and as an absent option in the debug
// form.
PathPattern PathPattern::repeat(PathPattern pattern, std::size_t lb, std::optional<std::size_t> ub) {
    return Repeat{Box<PathPattern>(std::move(pattern)), lb, ub};
}

PathPattern PathPattern::questioned(PathPattern pattern) { return Questioned{Box<PathPattern>(std::move(pattern))}; }

PathPattern PathPattern::selected(PathPrefix prefix, PathPattern pattern) {
    return Selected{prefix, Box<PathPattern>(std::move(pattern))};
}

PathPattern PathPattern::named(std::string var, PathPattern pattern) {
    return Named{std::move(var), Box<PathPattern>(std::move(pattern))};
}

// Returns the descriptor slot for the five element kinds and null for every other kind. Callers
// use non-null as the element test, then check the optional for a descriptor.
const std::optional<Descriptor>* PathPattern::element_desc() const noexcept {
    switch (kind()) {
        case Kind::Node: return &std::get_if<Node>(&node_)->desc;
        case Kind::EdgeRight: return &std::get_if<EdgeRight>(&node_)->desc;
        case Kind::EdgeLeft: return &std::get_if<EdgeLeft>(&node_)->desc;
        case Kind::EdgeUndirected: return &std::get_if<EdgeUndirected>(&node_)->desc;
        case Kind::EdgeAnyDirection: return &std::get_if<EdgeAnyDirection>(&node_)->desc;
        default: return nullptr;
    }
}

std::optional<Descriptor>* PathPattern::element_desc() noexcept {
    // Reuses the const overload. Removing const is allowed here because `*this` is itself
    // non-const.
    return const_cast<std::optional<Descriptor>*>(std::as_const(*this).element_desc());
}

void PathPattern::bad_access() const {
    support::internal_error(support::format("PathPattern: wrong variant access on {}", kind_name(kind())));
}

std::string_view PathPattern::kind_name(Kind kind) noexcept { return kKindName[static_cast<std::size_t>(kind)]; }

// Delegates to the variant's equality: different kinds compare unequal, and equal kinds compare
// their alternatives.
bool operator==(const PathPattern& a, const PathPattern& b) { return a.node_ == b.node_; }

// Deep copy. Descriptors and Filter conditions go through their own `clone`, children recurse, and
// the Repeat bounds, Selected prefix and Named variable are copied as values.
PathPattern PathPattern::clone() const {
    if (const auto* desc = element_desc()) {
        std::optional<Descriptor> copy;
        if (*desc) copy.emplace((*desc)->clone());
        return element(kind(), std::move(copy));
    }
    switch (kind()) {
        case Kind::Concat: {
            const auto& n = as<Concat>();
            return concat(n.left->clone(), n.right->clone());
        }
        case Kind::Union: {
            const auto& n = as<Union>();
            return union_(n.left->clone(), n.right->clone());
        }
        case Kind::Join: {
            const auto& n = as<Join>();
            return join(n.left->clone(), n.right->clone());
        }
        case Kind::Filter: {
            const auto& n = as<Filter>();
            return filter(n.pattern->clone(), n.cond.clone());
        }
        case Kind::Repeat: {
            const auto& n = as<Repeat>();
            return repeat(n.pattern->clone(), n.lb, n.ub);
        }
        case Kind::Questioned: return questioned(as<Questioned>().pattern->clone());
        case Kind::Selected: {
            const auto& n = as<Selected>();
            return selected(n.prefix, n.pattern->clone());
        }
        case Kind::Named: {
            const auto& n = as<Named>();
            return named(n.var, n.pattern->clone());
        }
        default: break;
    }
    // Reached only for a kind not handled above.
    support::internal_error("PathPattern::clone: invalid variant");
}

// Only Union, Repeat and Questioned add parentheses; Concat and Join do not. Example: concat(node,
// union(right edge, left edge)), all without descriptors, prints "() (--> | <--)".
void PathPattern::fmt(std::string& out) const {
    if (const auto* desc = element_desc()) {
        const ElementText& t = kElementText[static_cast<std::size_t>(kind())];
        if (!*desc) {
            out.append(t.bare);
            return;
        }
        out.append(t.open);
        (*desc)->fmt(out);
        out.append(t.close);
        return;
    }
    switch (kind()) {
        case Kind::Concat: {
            const auto& n = as<Concat>();
            n.left->fmt(out);
            out.push_back(' ');
            n.right->fmt(out);
            return;
        }
        case Kind::Union: {
            const auto& n = as<Union>();
            out.push_back('(');
            n.left->fmt(out);
            out.append(" | ");
            n.right->fmt(out);
            out.push_back(')');
            return;
        }
        case Kind::Join: {
            const auto& n = as<Join>();
            n.left->fmt(out);
            out.append(", ");
            n.right->fmt(out);
            return;
        }
        case Kind::Filter: {
            const auto& n = as<Filter>();
            n.pattern->fmt(out);
            out.append(" WHERE ");
            n.cond.fmt(out);
            return;
        }
        case Kind::Repeat: {
            const auto& n = as<Repeat>();
            out.push_back('(');
            n.pattern->fmt(out);
            // With lb 1 and ub 3 this prints "(...){1,3}". Without an upper bound it prints
            // "(...){1,}".
            out.append("){");
            detail::debug_uint(out, n.lb);
            out.push_back(',');
            if (n.ub) detail::debug_uint(out, *n.ub);
            out.push_back('}');
            return;
        }
        case Kind::Questioned:
            out.push_back('(');
            as<Questioned>().pattern->fmt(out);
            out.append(")?");
            return;
        case Kind::Selected: {
            const auto& n = as<Selected>();
            n.prefix.fmt(out);
            out.push_back(' ');
            n.pattern->fmt(out);
            return;
        }
        case Kind::Named: {
            const auto& n = as<Named>();
            out.append(n.var);
            out.append(" = ");
            n.pattern->fmt(out);
            return;
        }
        default: return;
    }
}

std::string PathPattern::to_string() const {
    std::string out;
    fmt(out);
    return out;
}

// Prints the kind name followed by the contents. Repeat, Selected and Named use named fields
// through `detail::Fields`, which each case closes before returning.
void PathPattern::debug(std::string& out) const {
    const std::string_view name = kind_name(kind());
    if (const auto* desc = element_desc()) {
        out.append(name);
        out.push_back('(');
        detail::debug_opt(out, *desc, [](std::string& o, const Descriptor& d) { d.debug(o); });
        out.push_back(')');
        return;
    }
    // Concat, Union and Join share one shape: `Name(left, right)`.
    if (auto [left, right] = binary_children(*this); left) {
        out.append(name);
        out.push_back('(');
        left->debug(out);
        out.append(", ");
        right->debug(out);
        out.push_back(')');
        return;
    }
    switch (kind()) {
        case Kind::Filter: {
            const auto& n = as<Filter>();
            out.append(name);
            out.push_back('(');
            n.pattern->debug(out);
            out.append(", ");
            n.cond.debug(out);
            out.push_back(')');
            return;
        }
        case Kind::Repeat: {
            const auto& n = as<Repeat>();
            detail::Fields f(out, name);
            n.pattern->debug(f.field("pattern"));
            detail::debug_uint(f.field("lb"), n.lb);
            detail::debug_opt(f.field("ub"), n.ub, [](std::string& o, std::size_t v) { detail::debug_uint(o, v); });
            f.close();
            return;
        }
        case Kind::Questioned: debug_unnamed(out, name, *as<Questioned>().pattern); return;
        case Kind::Selected: {
            const auto& n = as<Selected>();
            detail::Fields f(out, name);
            n.prefix.debug(f.field("prefix"));
            n.pattern->debug(f.field("pattern"));
            f.close();
            return;
        }
        case Kind::Named: {
            const auto& n = as<Named>();
            detail::Fields f(out, name);
            detail::debug_str(f.field("var"), n.var);
            n.pattern->debug(f.field("pattern"));
            f.close();
            return;
        }
        default: return;
    }
}

std::string PathPattern::debug_string() const {
    std::string out;
    debug(out);
    return out;
}

std::ostream& operator<<(std::ostream& os, const PathPattern& p) { return os << p.debug_string(); }

// Adds only descriptor variables of elements. Named path variables are not added here;
// `add_path_vars` collects those.
void PathPattern::add_freevars(NameSet& out) const {
    if (const auto* desc = element_desc()) {
        if (*desc && (*desc)->var) out.insert(*(*desc)->var);
        return;
    }
    if (const PathPattern* child = unary_child(*this)) return child->add_freevars(out);
    // Elements and unary kinds have returned above, so only Concat, Union or Join get here and
    // both pointers are non-null.
    auto [left, right] = binary_children(*this);
    left->add_freevars(out);
    right->add_freevars(out);
}

NameSet PathPattern::freevars() const {
    NameSet out;
    add_freevars(out);
    return out;
}

namespace {
// Collects every descriptor variable that lies inside some Repeat, taking the whole repeated body
// through `add_freevars`. Elements outside any Repeat add nothing. Example: () (-[e]->){1,3} ()
// gives {e}.
void add_group_vars(const PathPattern& p, NameSet& out) {
    if (p.is_element()) return;
    if (const auto* r = p.get_if<PathPattern::Repeat>()) return r->pattern->add_freevars(out);
    if (const PathPattern* child = unary_child(p)) return add_group_vars(*child, out);
    auto [left, right] = binary_children(p);
    add_group_vars(*left, out);
    add_group_vars(*right, out);
}
}  // namespace

NameSet PathPattern::group_vars() const {
    NameSet out;
    add_group_vars(*this, out);
    return out;
}

void PathPattern::add_path_vars(NameSet& out) const {
    // Named adds its name and still descends, so nested names are collected as well.
    if (const auto* n = get_if<Named>()) out.insert(n->var);
    if (const PathPattern* child = unary_child(*this)) return child->add_path_vars(out);
    auto [left, right] = binary_children(*this);
    // Elements have no children.
    if (!left) return;
    left->add_path_vars(out);
    right->add_path_vars(out);
}

// Each edge element counts 1 and a node counts 0. Concat adds its parts, while Union and Join take
// the smaller side. Example: Repeat with lb 2 over () --> () gives 2 × 1 = 2.
std::size_t PathPattern::min_len() const noexcept {
    switch (kind()) {
        case Kind::Node: return 0;
        case Kind::EdgeRight:
        case Kind::EdgeLeft:
        case Kind::EdgeUndirected:
        case Kind::EdgeAnyDirection: return 1;
        case Kind::Concat: {
            const auto& n = *get_if<Concat>();
            return saturating_add(n.left->min_len(), n.right->min_len());
        }
        case Kind::Union: {
            const auto& n = *get_if<Union>();
            return std::min(n.left->min_len(), n.right->min_len());
        }
        case Kind::Join: {
            const auto& n = *get_if<Join>();
            return std::min(n.left->min_len(), n.right->min_len());
        }
        case Kind::Repeat: {
            const auto& n = *get_if<Repeat>();
            // A zero lower bound gives 0 without looking at the body.
            return n.lb == 0 ? 0 : saturating_mul(n.lb, n.pattern->min_len());
        }
        // Questioned counts 0 whatever its child is.
        case Kind::Questioned: return 0;
        case Kind::Filter:
        case Kind::Selected:
        // These three kinds always have a unary child, so the pointer is non-null.
        case Kind::Named: return unary_child(*this)->min_len();
    }
    // Reached only for a value outside the enumerators.
    return 0;
}

bool PathPattern::has_selected() const noexcept {
    // Searches the whole tree in pre-order and stops at the first Selected node.
    return any_node(*this, [](const PathPattern& p) { return p.kind() == Kind::Selected; });
}

bool PathPattern::has_residual_filter() const noexcept {
    // True when a Filter node appears anywhere in the pattern, at any depth.
    return any_node(*this, [](const PathPattern& p) { return p.kind() == Kind::Filter; });
}

// Only EdgeUndirected counts; EdgeAnyDirection does not match this test.
bool PathPattern::has_undirected_edge() const noexcept {
    return any_node(*this, [](const PathPattern& p) { return p.kind() == Kind::EdgeUndirected; });
}

}  // namespace kelvra::syntax
