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
    NodePathType node;
    PathType first;
    PathType second;
    bool unsatisfiable = false;

    bool has_children() const noexcept { return first.payload_ || second.payload_; }
    bool has_unique_children() const noexcept {
        return detail::is_unique_inner(first.payload_) || detail::is_unique_inner(second.payload_);
    }
    void take_children(std::vector<std::shared_ptr<Payload>>& out) {
        if (first.payload_) out.push_back(std::move(first.payload_));
        if (second.payload_) out.push_back(std::move(second.payload_));
    }
};

PathType PathType::node(DescriptorType desc) {
    auto p = std::make_shared<Payload>();
    p->node = NodePathType::from_descriptor(std::move(desc));
    p->unsatisfiable = PropertyType::is_empty(p->node.props);
    return PathType(Kind::Node, std::move(p));
}

PathType PathType::step(PathType prefix, NodePathType last) {
    auto p = std::make_shared<Payload>();
    p->unsatisfiable = is_unsatisfiable(prefix) || PropertyType::is_empty(last.props);
    p->first = std::move(prefix);
    p->node = std::move(last);
    return PathType(Kind::Step, std::move(p));
}

PathType PathType::make_union(PathType first, PathType second) {
    auto p = std::make_shared<Payload>();
    p->unsatisfiable = is_unsatisfiable(first) && is_unsatisfiable(second);
    p->first = std::move(first);
    p->second = std::move(second);
    return PathType(Kind::Union, std::move(p));
}

PathType::PathType(PathType&& other) noexcept
    : kind_(std::exchange(other.kind_, Kind::Zero)), payload_(std::move(other.payload_)) {}

PathType& PathType::operator=(const PathType& other) {
    PathType copy(other);
    *this = std::move(copy);
    return *this;
}

PathType& PathType::operator=(PathType&& other) noexcept {
    if (this != &other) {
        std::shared_ptr<Payload> old = std::move(payload_);
        kind_ = std::exchange(other.kind_, Kind::Zero);
        payload_ = std::move(other.payload_);
        detail::release_node(old);
    }
    return *this;
}

PathType::~PathType() { detail::release_node(payload_); }

const NodePathType& PathType::node_type() const {
    KELVRA_CHECK(kind_ == Kind::Node, "PathType::node_type of a non-node path type");
    return payload_->node;
}

const PathType& PathType::prefix() const {
    KELVRA_CHECK(kind_ == Kind::Step, "PathType::prefix of a non-step path type");
    return payload_->first;
}

const NodePathType& PathType::last_node() const {
    KELVRA_CHECK(kind_ == Kind::Step, "PathType::last_node of a non-step path type");
    return payload_->node;
}

const PathType& PathType::union_first() const {
    KELVRA_CHECK(kind_ == Kind::Union, "PathType::union_first of a non-union");
    return payload_->first;
}

const PathType& PathType::union_second() const {
    KELVRA_CHECK(kind_ == Kind::Union, "PathType::union_second of a non-union");
    return payload_->second;
}

bool PathType::is_unsatisfiable(const PathType& p) noexcept {
    return p.kind_ == Kind::Zero || p.payload_->unsatisfiable;
}

PathType PathType::union_(PathType a, PathType b) {
    if (a.kind_ == Kind::Zero) return b;
    if (b.kind_ == Kind::Zero || a == b) return a;
    return make_union(std::move(a), std::move(b));
}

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

VariableType PathType::first(const PathType& path) {
    const PathType* p = &path;
    while (p->kind_ == Kind::Step) p = &p->payload_->first;
    switch (p->kind_) {
        case Kind::Node:
            return VariableType::node(p->payload_->node.to_descriptor());
        case Kind::Union:
            return VariableType::join(first(p->payload_->first), first(p->payload_->second));
        default:
            return VariableType();
    }
}

VariableType PathType::last(const PathType& p) {
    switch (p.kind_) {
        case Kind::Node:
        case Kind::Step:
            return VariableType::node(p.payload_->node.to_descriptor());
        case Kind::Union:
            return VariableType::join(last(p.payload_->first), last(p.payload_->second));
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

PathType PathType::meet(const Schema& schema, const PathType& a, const PathType& b) {
    if (a.kind_ == Kind::Zero || b.kind_ == Kind::Zero) return PathType();
    if (b.kind_ == Kind::Union)
        return combine(meet(schema, a, b.payload_->first), meet(schema, a, b.payload_->second));
    if (b.kind_ == Kind::Step) {
        PathType s = step(meet(schema, a, b.payload_->first), b.payload_->node);
        return is_unsatisfiable(s) ? PathType() : s;
    }
    // `b` is a single node from here on.
    if (a.kind_ == Kind::Union)
        return combine(meet(schema, a.payload_->first, b), meet(schema, a.payload_->second, b));
    const NodePathType& m = a.payload_->node;
    const NodePathType& n = b.payload_->node;
    VariableType junction = VariableType::node(
        DescriptorType{LabelType::meet(m.label, n.label), PropertyType::meet(m.props, n.props)});
    PathType acc;
    for (VariableType& fit : VariableType::refine_to_nodes(schema, junction)) {
        std::optional<DescriptorType> desc = node_descriptor(std::move(fit));
        if (!desc) continue;
        PathType alternative = a.kind_ == Kind::Node
                                   ? node(std::move(*desc))
                                   : step(a.payload_->first, NodePathType::from_descriptor(std::move(*desc)));
        acc = union_(std::move(acc), std::move(alternative));
    }
    return acc;
}

bool operator==(const PathType& x, const PathType& y) {
    using Pending = std::vector<std::pair<const PathType*, const PathType*>>;
    return detail::equal_iteratively(x, y, [](const PathType& a, const PathType& b, Pending& pending) {
        if (a.kind_ != b.kind_) return false;
        if (a.payload_ == b.payload_) return true;
        const PathType::Payload& pa = *a.payload_;
        const PathType::Payload& pb = *b.payload_;
        if (a.kind_ != Kind::Union && !(pa.node == pb.node)) return false;
        if (a.kind_ == Kind::Union) pending.emplace_back(&pa.second, &pb.second);
        if (a.kind_ != Kind::Node) pending.emplace_back(&pa.first, &pb.first);
        return true;
    });
}

}  // namespace kelvra::typing
