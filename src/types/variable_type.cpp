// VariableType and Schema: construction, lattice operations, refinement by a
// graph type, equality and text form.
#include "types/variable_type.hpp"

#include <algorithm>

#include "support/error.hpp"
#include "support/format.hpp"
#include "types/shared_node.hpp"

namespace kelvra::types {

using Kind = VariableType::Kind;

// The node behind every variant with a payload: `desc` for Node and the edge
// variants; `left`/`right` for the edge endpoints and the union branches;
// `left` and `count` for Group; `scalar` for Scalar.
struct VariableType::Payload {
    // Read by Node and both edge kinds.
    DescriptorType desc;
    // Shared slot: the edge's left endpoint, the union's first branch, or the group's element.
    VariableType left;
    VariableType right;
    // Used only by Group. `is_subtype` reads it as a lower bound, so larger is narrower.
    std::uint64_t count = 0;
    // Kept outside the child walk below: `has_children` and `take_children` look only at `left`
    // and `right`.
    SimpleType scalar;

    bool has_children() const noexcept { return left.node_.payload || right.node_.payload; }
    bool has_unique_children() const noexcept {
        return detail::is_unique_inner(left.node_.payload) || detail::is_unique_inner(right.node_.payload);
    }
    // Hands over only the two VariableType children, nulling their payload pointers. `desc` and
    // `scalar` stay in place.
    void take_children(std::vector<std::shared_ptr<Payload>>& out) {
        if (left.node_.payload) out.push_back(std::move(left.node_.payload));
        if (right.node_.payload) out.push_back(std::move(right.node_.payload));
    }
};

VariableType VariableType::node(DescriptorType desc) {
    auto p = std::make_shared<Payload>();
    p->desc = std::move(desc);
    return VariableType(Kind::Node, std::move(p));
}

VariableType VariableType::any_node() { return node(DescriptorType::any()); }

VariableType VariableType::make_edge(Kind kind, DescriptorType desc, VariableType left, VariableType right) {
    // Only the two edge kinds may be built here. A wrong kind fails before anything is allocated.
    KELVRA_CHECK(kind == Kind::EdgeDirectional || kind == Kind::EdgeNonDirectional, "make_edge of a non-edge variant");
    auto p = std::make_shared<Payload>();
    p->desc = std::move(desc);
    p->left = std::move(left);
    p->right = std::move(right);
    return VariableType(kind, std::move(p));
}

VariableType VariableType::make_union(VariableType first, VariableType second) {
    auto p = std::make_shared<Payload>();
    p->left = std::move(first);
    p->right = std::move(second);
    return VariableType(Kind::Union, std::move(p));
}

// A `count` of 0 has its own meaning in `is_empty` and in the text form (no "[n..]" suffix).
VariableType VariableType::group(VariableType element, std::uint64_t count) {
    auto p = std::make_shared<Payload>();
    p->left = std::move(element);
    p->count = count;
    return VariableType(Kind::Group, std::move(p));
}

VariableType VariableType::scalar(SimpleType type) {
    auto p = std::make_shared<Payload>();
    p->scalar = std::move(type);
    return VariableType(Kind::Scalar, std::move(p));
}

VariableType VariableType::edge_directional(DescriptorType desc) {
    // A fresh edge starts with unrestricted node endpoints, so `meet` and `is_subtype` always find
    // Node endpoints on it.
    return make_edge(Kind::EdgeDirectional, std::move(desc), any_node(), any_node());
}

VariableType VariableType::edge_non_directional(DescriptorType desc) {
    return make_edge(Kind::EdgeNonDirectional, std::move(desc), any_node(), any_node());
}

void release_tree(std::shared_ptr<VariableType::Payload>& node) noexcept { detail::release_node(node); }

VariableType& VariableType::operator=(const VariableType&) = default;
VariableType& VariableType::operator=(VariableType&&) noexcept = default;
VariableType::~VariableType() = default;

const VariableType::Payload& VariableType::payload() const {
    KELVRA_CHECK(node_.payload != nullptr, "VariableType variant has no parts");
    return *node_.payload;
}

const DescriptorType& VariableType::desc() const {
    // Shared by Node and both edge kinds; every other kind fails the check before the payload is
    // touched.
    KELVRA_CHECK(node_.kind == Kind::Node || is_edge(), "VariableType::desc of a non-element type");
    return payload().desc;
}

const VariableType& VariableType::left() const {
    KELVRA_CHECK(is_edge(), "VariableType::left of a non-edge type");
    return payload().left;
}

const VariableType& VariableType::right() const {
    KELVRA_CHECK(is_edge(), "VariableType::right of a non-edge type");
    return payload().right;
}

const VariableType& VariableType::first() const {
    // Union reuses the endpoint slots: `first` is `left` and `second` is `right`.
    KELVRA_CHECK(node_.kind == Kind::Union, "VariableType::first of a non-union");
    return payload().left;
}

const VariableType& VariableType::second() const {
    KELVRA_CHECK(node_.kind == Kind::Union, "VariableType::second of a non-union");
    return payload().right;
}

const VariableType& VariableType::element() const {
    KELVRA_CHECK(node_.kind == Kind::Group, "VariableType::element of a non-group");
    return payload().left;
}

std::uint64_t VariableType::count() const {
    KELVRA_CHECK(node_.kind == Kind::Group, "VariableType::count of a non-group");
    return payload().count;
}

const SimpleType& VariableType::scalar_type() const {
    KELVRA_CHECK(node_.kind == Kind::Scalar, "VariableType::scalar_type of a non-scalar");
    return payload().scalar;
}

namespace {

// An endpoint comparison: both must be node types, descriptors included.
bool endpoint_included(const VariableType& p, const VariableType& q) noexcept {
    // An endpoint that is not a plain Node, such as a union of nodes, never passes, even when its
    // branches would.
    return p.is(Kind::Node) && q.is(Kind::Node) && DescriptorType::is_subtype(p.desc(), q.desc());
}

}  // namespace

// There is no wildcard here, unlike SimpleType. Zero is included in everything; a union on the
// left is accepted through either branch; equal kinds compare structurally; a union on the right
// is tried branch by branch.
bool VariableType::is_subtype(const VariableType& left, const VariableType& right) noexcept {
    const VariableType* p = &left;
    const VariableType* q = &right;
    for (;;) {
        if (p->node_.kind == Kind::Zero) return true;
        if (p->node_.kind == Kind::Union) {
            if (is_subtype(p->node_.payload->left, *q)) return true;
            p = &p->node_.payload->right;
            continue;
        }
        if (p->node_.kind == q->node_.kind) {
            switch (p->node_.kind) {
                case Kind::Node:
                    return DescriptorType::is_subtype(p->node_.payload->desc, q->node_.payload->desc);
                case Kind::EdgeDirectional:
                case Kind::EdgeNonDirectional: {
                    const Payload& a = *p->node_.payload;
                    const Payload& b = *q->node_.payload;
                    if (!DescriptorType::is_subtype(a.desc, b.desc)) return false;
                    // Endpoints are compared in order first. Only a non-directional edge may also
                    // match with its endpoints swapped.
                    if (endpoint_included(a.left, b.left) && endpoint_included(a.right, b.right)) return true;
                    return p->node_.kind == Kind::EdgeNonDirectional && endpoint_included(a.left, b.right) &&
                           endpoint_included(a.right, b.left);
                }
                case Kind::Group:
                    // Counts act as lower bounds. A group with count 3 is included in one with
                    // count 2; count 1 against count 2 fails.
                    if (p->node_.payload->count < q->node_.payload->count) return false;
                    p = &p->node_.payload->left;
                    q = &q->node_.payload->left;
                    continue;
                case Kind::Scalar:
                    return SimpleType::is_subtype(p->node_.payload->scalar, q->node_.payload->scalar);
                // Null and Path have no parts, so equal kinds are enough.
                default:  // Null, Path
                    return true;
            }
        }
        if (q->node_.kind == Kind::Union) {
            if (is_subtype(*p, q->node_.payload->left)) return true;
            q = &q->node_.payload->right;
            continue;
        }
        return false;
    }
}

// Same collapsing rules as SimpleType::union_, but it takes operands by value and moves them into
// the new Union.
VariableType VariableType::join(VariableType a, VariableType b) {
    if (a.node_.kind == Kind::Zero) return b;
    if (b.node_.kind == Kind::Zero || a == b) return a;
    return make_union(std::move(a), std::move(b));
}

namespace {

DescriptorType meet_desc(const DescriptorType& a, const DescriptorType& b) {
    // Labels and properties are met independently. Either may become empty without the descriptor
    // being rejected here.
    return DescriptorType{LabelType::meet(a.label, b.label), PropertyType::meet(a.props, b.props)};
}

}  // namespace

VariableType VariableType::meet_edge_directional(const DescriptorType& desc_a, const VariableType& left_a,
                                                 const VariableType& right_a, const DescriptorType& desc_b,
                                                 const VariableType& left_b, const VariableType& right_b) {
    // Both left endpoints must be plain Nodes or the whole result is Zero. The same holds for the
    // right endpoints.
    if (!left_a.is(Kind::Node) || !left_b.is(Kind::Node)) return VariableType();
    VariableType left = node(meet_desc(left_a.desc(), left_b.desc()));
    if (!right_a.is(Kind::Node) || !right_b.is(Kind::Node)) return VariableType();
    VariableType right = node(meet_desc(right_a.desc(), right_b.desc()));
    return make_edge(Kind::EdgeDirectional, meet_desc(desc_a, desc_b), std::move(left), std::move(right));
}

VariableType VariableType::meet(const VariableType& a, const VariableType& b) {
    if (a.node_.kind == Kind::Node && b.node_.kind == Kind::Node) return node(meet_desc(a.desc(), b.desc()));
    if (a.node_.kind == Kind::EdgeDirectional && b.node_.kind == Kind::EdgeDirectional)
        return meet_edge_directional(a.desc(), a.left(), a.right(), b.desc(), b.left(), b.right());
    if (a.node_.kind == Kind::EdgeNonDirectional && b.node_.kind == Kind::EdgeNonDirectional) {
        // `m1` pairs b's endpoints as given and `m2` pairs them swapped. When both produce edges,
        // each is rebuilt as non-directional and joined. If the two are equal, `join` keeps one.
        VariableType m1 = meet_edge_directional(a.desc(), a.left(), a.right(), b.desc(), b.left(), b.right());
        VariableType m2 = meet_edge_directional(a.desc(), a.left(), a.right(), b.desc(), b.right(), b.left());
        if (!m1.is(Kind::EdgeDirectional) || !m2.is(Kind::EdgeDirectional)) return VariableType();
        auto undirected = [](const VariableType& m) {
            return make_edge(Kind::EdgeNonDirectional, m.desc(), m.left(), m.right());
        };
        return join(undirected(m1), undirected(m2));
    }
    if (a.node_.kind == Kind::Union) return join(meet(a.first(), b), meet(a.second(), b));
    if (a.node_.kind == Kind::Group && b.node_.kind == Kind::Group)
        return group(meet(a.element(), b.element()), std::max(a.count(), b.count()));
    // Null meets only Null; Null against anything else, including Path or a Scalar, gives Zero.
    if (b.node_.kind == Kind::Null) return a.node_.kind == Kind::Null ? null() : VariableType();
    if (b.node_.kind == Kind::Union) return join(meet(b.first(), a), meet(b.second(), a));
    if (a.node_.kind == Kind::Null) return VariableType();
    if (b.node_.kind == Kind::Path) return a.node_.kind == Kind::Path ? path() : VariableType();
    if (a.node_.kind == Kind::Scalar && b.node_.kind == Kind::Scalar)
        return scalar(SimpleType::meet(a.scalar_type(), b.scalar_type()));
    // Different non-union kinds, such as Node against a Scalar, meet to Zero.
    return VariableType();
}

bool VariableType::is_empty(const VariableType& type) noexcept {
    const VariableType* t = &type;
    for (;;) {
        switch (t->node_.kind) {
            case Kind::Zero:
                return true;
            case Kind::Null:
            case Kind::Path:
                return false;
            case Kind::Node:
                // A node type is empty exactly when its property type is; its label is not
                // consulted.
                return PropertyType::is_empty(t->node_.payload->desc.props);
            case Kind::EdgeDirectional:
            case Kind::EdgeNonDirectional:
                // An edge is empty when its properties are empty or either endpoint is; the right
                // endpoint is checked by continuing the loop.
                if (PropertyType::is_empty(t->node_.payload->desc.props) || is_empty(t->node_.payload->left)) return true;
                t = &t->node_.payload->right;
                continue;
            case Kind::Union:
                if (!is_empty(t->node_.payload->left)) return false;
                t = &t->node_.payload->right;
                continue;
            case Kind::Group:
                // With count 0 a group is never empty, whatever its element. Otherwise it is empty
                // when its element is.
                if (t->node_.payload->count == 0) return false;
                t = &t->node_.payload->left;
                continue;
            case Kind::Scalar:
                return SimpleType::is_empty(t->node_.payload->scalar);
        }
        // Reached only for a kind value outside the enum.
        return false;
    }
}

SimpleType VariableType::get_attribute(const VariableType& t, std::string_view name) {
    switch (t.node_.kind) {
        case Kind::Node:
        case Kind::EdgeDirectional:
        case Kind::EdgeNonDirectional:
            // For nodes and edges the attribute's type comes from the property type.
            return PropertyType::get(t.desc().props, name);
        case Kind::Union:
            // Results over union branches are merged with union_. For example, node types whose
            // `x` is int and str give int | str.
            return SimpleType::union_(get_attribute(t.first(), name), get_attribute(t.second(), name));
        case Kind::Group:
            return SimpleType::group(get_attribute(t.element(), name));
        case Kind::Null:
            // An attribute of Null is Null. Null, Path, Scalar and Zero never reach PropertyType.
            return SimpleType(SimpleType::Kind::Null);
        default:
            return SimpleType();
    }
}

VariableType VariableType::refine(const Schema& schema, const VariableType& t) {
    switch (t.node_.kind) {
        case Kind::Node:
        case Kind::EdgeDirectional:
        case Kind::EdgeNonDirectional: {
            // Node types are matched against the schema's node list and both edge kinds against
            // its edge list. Each candidate included in `t` is met with `t`, and every non-empty
            // result is joined in list order. With no match the result is Zero.
            const Schema::List& candidates = t.node_.kind == Kind::Node ? *schema.nodes : *schema.edges;
            VariableType acc;
            for (const VariableType& s : candidates) {
                if (!is_subtype(s, t)) continue;
                VariableType m = meet(s, t);
                if (!is_empty(m)) acc = join(std::move(acc), std::move(m));
            }
            return acc;
        }
        case Kind::Union:
            return join(refine(schema, t.first()), refine(schema, t.second()));
        case Kind::Group:
            return group(refine(schema, t.element()), t.count());
        default:
            // Null, Path, Scalar and Zero pass through unchanged.
            return t;
    }
}

std::vector<VariableType> VariableType::refine_to_nodes(const Schema& schema, const VariableType& t) {
    VariableType refined = refine(schema, t);
    std::vector<VariableType> out;
    // A stack walk over the refined type: the right branch is pushed before the left, so nodes
    // come out left to right. Edges, groups, scalars and other kinds are dropped rather than
    // searched.
    std::vector<const VariableType*> pending{&refined};
    while (!pending.empty()) {
        const VariableType* cur = pending.back();
        pending.pop_back();
        if (cur->node_.kind == Kind::Union) {
            pending.push_back(&cur->node_.payload->right);
            pending.push_back(&cur->node_.payload->left);
        } else if (cur->node_.kind == Kind::Node) {
            out.push_back(*cur);
        }
    }
    return out;
}

bool operator==(const VariableType& x, const VariableType& y) {
    using Pending = std::vector<std::pair<const VariableType*, const VariableType*>>;
    return detail::equal_iteratively(x, y, [](const VariableType& a0, const VariableType& b0, Pending& pending) {
        const VariableType* a = &a0;
        const VariableType* b = &b0;
        if (a->node_.kind != b->node_.kind) return false;
        if (a->node_.payload == b->node_.payload) return true;
        const VariableType::Payload& pa = *a->node_.payload;
        const VariableType::Payload& pb = *b->node_.payload;
        switch (a->node_.kind) {
            case Kind::Node:
                // Node types have no children to queue; the descriptors decide equality.
                if (!(pa.desc == pb.desc)) return false;
                break;
            case Kind::EdgeDirectional:
            case Kind::EdgeNonDirectional:
                if (!(pa.desc == pb.desc)) return false;
                pending.emplace_back(&pa.right, &pb.right);
                pending.emplace_back(&pa.left, &pb.left);
                break;
            case Kind::Union:
                pending.emplace_back(&pa.right, &pb.right);
                pending.emplace_back(&pa.left, &pb.left);
                break;
            case Kind::Group:
                if (pa.count != pb.count) return false;
                pending.emplace_back(&pa.left, &pb.left);
                break;
            case Kind::Scalar:
                // Scalar types are compared with SimpleType's structural equality.
                if (!(pa.scalar == pb.scalar)) return false;
                break;
            default:
                break;
        }
        return true;
    });
}

std::string_view VariableType::kind_name(Kind kind) noexcept {
    // Indexed by the enum's numeric value, so the order must follow `Kind` and number
    // `kind_count`.
    static constexpr std::string_view names[kind_count] = {
        "Node", "EdgeDirectional", "EdgeNonDirectional", "Union", "Group", "Null", "Path", "Scalar", "Zero",
    };
    return names[static_cast<std::size_t>(kind)];
}

namespace {

using Item = detail::TextItem<VariableType>;

// TextItem stores a callback with an untyped pointer; this one casts it back to the edge's
// descriptor.
void write_desc(std::string& out, const void* desc) { static_cast<const DescriptorType*>(desc)->append_text(out); }

void write_group_end(std::string& out, const void* count) {
    std::uint64_t n = *static_cast<const std::uint64_t*>(count);
    // Count 0 closes the group plainly. Count 3 writes ">[3..]", so a full text looks like
    // "group<…>[3..]".
    if (n == 0)
        out.push_back('>');
    else
        out.append(support::format(">[{}..]", n));
}

}  // namespace

void VariableType::append_text(std::string& out) const {
    detail::write_iteratively(out, *this, [](const VariableType& t, std::vector<Item>& items, std::string& o) {
        switch (t.node_.kind) {
            case Kind::Node:
                // A node is written whole right away, with its descriptor between the two
                // delimiters, instead of being queued.
                o.append("\xE2\xB8\xA8");
                t.node_.payload->desc.append_text(o);
                o.append("\xE2\xB8\xA9");
                break;
            case Kind::EdgeDirectional:
            case Kind::EdgeNonDirectional:
                items.push_back({&t.node_.payload->left});
                items.push_back({"-["});
                items.push_back({&write_desc, &t.node_.payload->desc});
                // Only the closing arrow tells the two edge kinds apart, e.g. "a-[d]->b" against
                // "a-[d]-b".
                items.push_back({t.node_.kind == Kind::EdgeDirectional ? "]->" : "]-"});
                items.push_back({&t.node_.payload->right});
                break;
            case Kind::Union:
                items.push_back({&t.node_.payload->left});
                items.push_back({" + "});
                items.push_back({&t.node_.payload->right});
                break;
            case Kind::Group:
                items.push_back({"group<"});
                items.push_back({&t.node_.payload->left});
                // The closing text depends on the count, so it is queued as a callback over the
                // payload's `count`.
                items.push_back({&write_group_end, &t.node_.payload->count});
                break;
            case Kind::Null: o.append("Null"); break;
            case Kind::Path: o.append("path"); break;
            // Scalars print with the SimpleType text form, with no wrapper around it.
            case Kind::Scalar: t.node_.payload->scalar.append_text(o); break;
            case Kind::Zero: o.append("\xE2\x8A\xA5"); break;
        }
    });
}

std::string VariableType::to_string() const {
    std::string out;
    append_text(out);
    return out;
}

Schema Schema::from_parts(List nodes, List edges) {
    // The lists go into shared immutable storage, so copies of a Schema share them.
    return Schema{std::make_shared<const List>(std::move(nodes)), std::make_shared<const List>(std::move(edges))};
}

Schema Schema::star() {
    // Allows any node, any directional edge and any non-directional edge, each with an
    // unrestricted descriptor.
    return from_parts({VariableType::any_node()},
                      {VariableType::edge_directional(DescriptorType::any()),
                       VariableType::edge_non_directional(DescriptorType::any())});
}

bool operator==(const Schema& a, const Schema& b) {
    auto same = [](const std::shared_ptr<const Schema::List>& x, const std::shared_ptr<const Schema::List>& y) {
        // Shared lists are equal without a walk; otherwise the vectors are compared element by
        // element with VariableType equality.
        return x == y || *x == *y;
    };
    return same(a.nodes, b.nodes) && same(a.edges, b.edges);
}

}  // namespace kelvra::types
