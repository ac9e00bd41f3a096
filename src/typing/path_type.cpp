// PathType: construction, element path types, extension, concatenation
// narrowed by a graph type, union and equality.
#include "typing/path_type.hpp"

#include "support/error.hpp"
#include "typing/shared_node.hpp"

namespace kelvra::typing {

using Kind = PathType::Kind;

// The node behind Node (node), Step (first = prefix, node = last) and Union
// (first, second), with the unsatisfiability of the whole subtree.
struct PathType::Payload {
    // Used by Node and Step; a Union leaves it default.
    NodePathType node;
    PathType first;
    PathType second;
    // Cached at construction from the children's flags, so is_unsatisfiable never walks the tree.
    bool unsatisfiable = false;

    bool has_children() const noexcept { return first.node_.payload || second.node_.payload; }
    bool has_unique_children() const noexcept {
        return detail::is_unique_inner(first.node_.payload) || detail::is_unique_inner(second.node_.payload);
    }
    // Moves out each non-null child payload and leaves this payload without children, so
    // destroying it no longer reaches them.
    void take_children(std::vector<std::shared_ptr<Payload>>& out) {
        if (first.node_.payload) out.push_back(std::move(first.node_.payload));
        if (second.node_.payload) out.push_back(std::move(second.node_.payload));
    }
};

// A single-node path is unsatisfiable exactly when its property type is empty.
PathType PathType::node(DescriptorType desc) {
    auto p = std::make_shared<Payload>();
    p->node = NodePathType::from_descriptor(std::move(desc));
    p->unsatisfiable = PropertyType::is_empty(p->node.props);
    return PathType(Kind::Node, std::move(p));
}

// The prefix's flag is read before the prefix is moved into the payload. A step is unsatisfiable
// if its prefix is, or if its last node's properties are empty.
PathType PathType::step(PathType prefix, NodePathType last) {
    auto p = std::make_shared<Payload>();
    p->unsatisfiable = is_unsatisfiable(prefix) || PropertyType::is_empty(last.props);
    p->first = std::move(prefix);
    p->node = std::move(last);
    return PathType(Kind::Step, std::move(p));
}

// A union is unsatisfiable only when both alternatives are. It removes no Zero or duplicate
// operands; union_ does that.
PathType PathType::make_union(PathType first, PathType second) {
    auto p = std::make_shared<Payload>();
    p->unsatisfiable = is_unsatisfiable(first) && is_unsatisfiable(second);
    p->first = std::move(first);
    p->second = std::move(second);
    return PathType(Kind::Union, std::move(p));
}

void release_tree(std::shared_ptr<PathType::Payload>& node) noexcept { detail::release_node(node); }

PathType& PathType::operator=(const PathType&) = default;
PathType& PathType::operator=(PathType&&) noexcept = default;
PathType::~PathType() = default;

const NodePathType& PathType::node_type() const {
    KELVRA_CHECK(node_.kind == Kind::Node, "PathType::node_type of a non-node path type");
    return node_.payload->node;
}

const PathType& PathType::prefix() const {
    KELVRA_CHECK(node_.kind == Kind::Step, "PathType::prefix of a non-step path type");
    return node_.payload->first;
}

const NodePathType& PathType::last_node() const {
    KELVRA_CHECK(node_.kind == Kind::Step, "PathType::last_node of a non-step path type");
    return node_.payload->node;
}

const PathType& PathType::union_first() const {
    KELVRA_CHECK(node_.kind == Kind::Union, "PathType::union_first of a non-union");
    return node_.payload->first;
}

const PathType& PathType::union_second() const {
    KELVRA_CHECK(node_.kind == Kind::Union, "PathType::union_second of a non-union");
    return node_.payload->second;
}

// Zero is tested before the payload is read, so a Zero value need not carry one.
bool PathType::is_unsatisfiable(const PathType& p) noexcept {
    return p.node_.kind == Kind::Zero || p.node_.payload->unsatisfiable;
}

// Zero is the identity, and structurally equal operands collapse to `a`: union_(x, x) is x. Only
// the whole operands are compared, so union_(Union(x, y), x) still nests a second x.
PathType PathType::union_(PathType a, PathType b) {
    if (a.node_.kind == Kind::Zero) return b;
    if (b.node_.kind == Kind::Zero || a == b) return a;
    return make_union(std::move(a), std::move(b));
}

// Turns an edge between two node types into a two-node path. Orientation 1 gives right then left,
// 2 or 3 joins both directions, and any other value gives left then right. If either endpoint is
// not a Node, the result is the default PathType.
PathType directed_edge_to_path(const VariableType& left, const VariableType& right, Orientation orientation) {
    if (!left.is(VariableType::Kind::Node) || !right.is(VariableType::Kind::Node)) return PathType();
    PathType forward = PathType::step(PathType::node(left.desc()), NodePathType::from_descriptor(right.desc()));
    PathType backward = PathType::step(PathType::node(right.desc()), NodePathType::from_descriptor(left.desc()));
    if (orientation == 2 || orientation == 3) return PathType::union_(std::move(forward), std::move(backward));
    if (orientation == 1) return backward;
    return forward;
}

std::optional<DescriptorType> node_descriptor(VariableType t) {
    if (!t.is(VariableType::Kind::Node)) return std::nullopt;
    return t.desc();
}

// A non-directional edge always yields both directions, whatever `orientation` says. A Union
// converts both alternatives and joins them; any other kind gives the default PathType.
PathType PathType::from_variable(const VariableType& t, Orientation orientation) {
    switch (t.kind()) {
        case VariableType::Kind::Node:
            return node(t.desc());
        case VariableType::Kind::EdgeDirectional:
            return directed_edge_to_path(t.left(), t.right(), orientation);
        case VariableType::Kind::EdgeNonDirectional:
            return directed_edge_to_path(t.left(), t.right(), 2);
        case VariableType::Kind::Union:
            return union_(from_variable(t.first(), orientation), from_variable(t.second(), orientation));
        default:
            return PathType();
    }
}

// Appends node type `t` to `p`. A Union extends a copy of `p` with its first alternative and `p`
// itself with its second, because `p` is consumed twice; a Group is extended by its element type.
// An unsatisfiable step, including one on a Zero prefix, becomes the default PathType.
PathType PathType::cons(PathType p, const VariableType& t) {
    switch (t.kind()) {
        case VariableType::Kind::Node: {
            PathType s = step(std::move(p), NodePathType::from_descriptor(t.desc()));
            return is_unsatisfiable(s) ? PathType() : s;
        }
        case VariableType::Kind::Union: {
            PathType copy = p;
            return union_(cons(std::move(copy), t.first()), cons(std::move(p), t.second()));
        }
        case VariableType::Kind::Group:
            return cons(std::move(p), t.element());
        default:
            return PathType();
    }
}

// Walks Step prefixes in a loop down to the first node, recursing only into unions, whose first
// nodes are joined.
VariableType PathType::first(const PathType& path) {
    const PathType* p = &path;
    while (p->node_.kind == Kind::Step) p = &p->node_.payload->first;
    switch (p->node_.kind) {
        case Kind::Node:
            return VariableType::node(p->node_.payload->node.to_descriptor());
        case Kind::Union:
            return VariableType::join(first(p->node_.payload->first), first(p->node_.payload->second));
        default:
            return VariableType();
    }
}

// A Step stores its last node directly, so no walk is needed.
VariableType PathType::last(const PathType& p) {
    switch (p.node_.kind) {
        case Kind::Node:
        case Kind::Step:
            return VariableType::node(p.node_.payload->node.to_descriptor());
        case Kind::Union:
            return VariableType::join(last(p.node_.payload->first), last(p.node_.payload->second));
        default:
            return VariableType();
    }
}

namespace {

// Two alternatives of a concatenation: an unsatisfiable one is dropped.
PathType combine(PathType r, PathType s) {
    if (PathType::is_unsatisfiable(r)) return s;
    if (PathType::is_unsatisfiable(s)) return r;
    return PathType::union_(std::move(r), std::move(s));
}

}  // namespace

// Concatenates `a` and `b` by merging the last node of `a` with the first node of `b` into one
// junction, so paths of 2 and 3 nodes give 4. Unions on either side split into alternatives. The
// Step chain of `b` is unwound by recursion down to its first node, and each later node is
// appended again. For a = A then B and b = C then D, the junction is the meet of B and C, and each
// node type N that the schema refines it to yields A, N, D.
PathType PathType::meet(const Schema& schema, const PathType& a, const PathType& b) {
    if (a.node_.kind == Kind::Zero || b.node_.kind == Kind::Zero) return PathType();
    if (b.node_.kind == Kind::Union)
        return combine(meet(schema, a, b.node_.payload->first), meet(schema, a, b.node_.payload->second));
    if (b.node_.kind == Kind::Step) {
        PathType s = step(meet(schema, a, b.node_.payload->first), b.node_.payload->node);
        return is_unsatisfiable(s) ? PathType() : s;
    }
    // `b` is a single node from here on.
    if (a.node_.kind == Kind::Union)
        return combine(meet(schema, a.node_.payload->first, b), meet(schema, a.node_.payload->second, b));
    // `m` is the last node of `a` (here `a` is a Node or a Step) and `n` is the only node of `b`.
    const NodePathType& m = a.node_.payload->node;
    const NodePathType& n = b.node_.payload->node;
    VariableType junction = VariableType::node(
        DescriptorType{LabelType::meet(m.label, n.label), PropertyType::meet(m.props, n.props)});
    // Each refinement that is a node replaces `m`, keeping the prefix of `a`; other refinements
    // are skipped. If none remain, `acc` stays the default PathType.
    PathType acc;
    for (VariableType& fit : VariableType::refine_to_nodes(schema, junction)) {
        std::optional<DescriptorType> desc = node_descriptor(std::move(fit));
        if (!desc) continue;
        PathType alternative = a.node_.kind == Kind::Node
                                   ? node(std::move(*desc))
                                   : step(a.node_.payload->first, NodePathType::from_descriptor(std::move(*desc)));
        acc = union_(std::move(acc), std::move(alternative));
    }
    return acc;
}

// The node is compared for Node and Step. Child pairs are queued for Step (its prefix) and Union
// (both alternatives). The cached unsatisfiable flag is not compared, since it is derived from the
// compared parts.
bool operator==(const PathType& x, const PathType& y) {
    using Pending = std::vector<std::pair<const PathType*, const PathType*>>;
    return detail::equal_iteratively(x, y, [](const PathType& a, const PathType& b, Pending& pending) {
        if (a.node_.kind != b.node_.kind) return false;
        if (a.node_.payload == b.node_.payload) return true;
        const PathType::Payload& pa = *a.node_.payload;
        const PathType::Payload& pb = *b.node_.payload;
        if (a.node_.kind != Kind::Union && !(pa.node == pb.node)) return false;
        if (a.node_.kind == Kind::Union) pending.emplace_back(&pa.second, &pb.second);
        if (a.node_.kind != Kind::Node) pending.emplace_back(&pa.first, &pb.first);
        return true;
    });
}

}  // namespace kelvra::typing
