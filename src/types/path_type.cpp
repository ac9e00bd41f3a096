// PathType: construction, element path types, extension, concatenation
// narrowed by a graph type, union and equality.
#include "types/path_type.hpp"

#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "support/error.hpp"
#include "support/format.hpp"
#include "support/interrupt.hpp"
#include "types/shared_node.hpp"

namespace kelvra::types {

using Kind = PathType::Kind;

PathTypeTooLarge::PathTypeTooLarge()
    : std::runtime_error(support::format(
          "Path pattern too large to type-check against the active graph type: its path types would take more "
          "than {} steps to build",
          kMaxPathTypeWork)) {}

void PathTypeBudget::spend(std::size_t units) {
    support::poll_interrupt();
    if (units > left_) throw PathTypeTooLarge();
    left_ -= units;
}

namespace {

// Accounts for `units` of work in `budget`, or only polls the host's
// interrupt check without one.
void charge(PathTypeBudget* budget, std::size_t units) {
    if (budget != nullptr)
        budget->spend(units);
    else
        support::poll_interrupt();
}

}  // namespace

// The node behind Node (node), Step (first = prefix, node = last) and Union
// (first, second), with the unsatisfiability of the whole subtree.
struct PathType::Payload {
    NodePathType node;
    PathType first;
    PathType second;
    bool unsatisfiable = false;

    bool has_children() const noexcept { return first.node_.payload || second.node_.payload; }
    bool has_unique_children() const noexcept {
        return detail::is_unique_inner(first.node_.payload) || detail::is_unique_inner(second.node_.payload);
    }
    void take_children(std::vector<std::shared_ptr<Payload>>& out) {
        if (first.node_.payload) out.push_back(std::move(first.node_.payload));
        if (second.node_.payload) out.push_back(std::move(second.node_.payload));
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

bool PathType::is_unsatisfiable(const PathType& p) noexcept {
    return p.node_.kind == Kind::Zero || p.node_.payload->unsatisfiable;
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

namespace {

// The members of a variable-type union that are no unions themselves, left
// to right.
std::vector<const VariableType*> union_members(const VariableType& t) {
    std::vector<const VariableType*> members;
    std::vector<const VariableType*> pending{&t};
    while (!pending.empty()) {
        const VariableType* v = pending.back();
        pending.pop_back();
        if (v->is(VariableType::Kind::Union)) {
            pending.push_back(&v->second());
            pending.push_back(&v->first());
        } else {
            members.push_back(v);
        }
    }
    return members;
}

}  // namespace

PathType PathType::from_variable(const VariableType& t, Orientation orientation) {
    switch (t.kind()) {
        case VariableType::Kind::Node:
            return node(t.desc());
        case VariableType::Kind::EdgeDirectional:
            return directed_edge_to_path(t.left(), t.right(), orientation);
        case VariableType::Kind::EdgeNonDirectional:
            return directed_edge_to_path(t.left(), t.right(), 2);
        case VariableType::Kind::Union: {
            // Unions of many edge types nest deeply: their members are
            // visited in order without recursion.
            PathType acc;
            for (const VariableType* member : union_members(t))
                acc = union_(std::move(acc), from_variable(*member, orientation));
            return acc;
        }
        default:
            return PathType();
    }
}

PathType PathType::cons(PathType p, const VariableType& t, PathTypeBudget* budget) {
    switch (t.kind()) {
        case VariableType::Kind::Node: {
            charge(budget, 1);
            PathType s = step(std::move(p), NodePathType::from_descriptor(t.desc()));
            return is_unsatisfiable(s) ? PathType() : s;
        }
        case VariableType::Kind::Union: {
            PathType acc;
            for (const VariableType* member : union_members(t))
                acc = union_(std::move(acc), cons(p, *member, budget), budget);
            return acc;
        }
        case VariableType::Kind::Group:
            return cons(std::move(p), t.element(), budget);
        default:
            return PathType();
    }
}

namespace {

// The distinct node types at one end of every path of `path`, in the order
// a left-first walk meets them; each shared node is walked once.
std::vector<const NodePathType*> end_nodes(const PathType& path, bool first_end) {
    std::vector<const NodePathType*> found;
    std::unordered_set<const void*> seen;
    std::vector<const PathType*> pending{&path};
    while (!pending.empty()) {
        const PathType* p = pending.back();
        pending.pop_back();
        if (p->is(Kind::Zero) || !seen.insert(p->identity()).second) continue;
        support::poll_interrupt();
        if (p->is(Kind::Union)) {
            pending.push_back(&p->union_second());
            pending.push_back(&p->union_first());
            continue;
        }
        if (first_end && p->is(Kind::Step)) {
            pending.push_back(&p->prefix());
            continue;
        }
        const NodePathType& n = p->is(Kind::Node) ? p->node_type() : p->last_node();
        bool known = false;
        for (const NodePathType* f : found)
            if (f == &n || *f == n) {
                known = true;
                break;
            }
        if (!known) found.push_back(&n);
    }
    return found;
}

VariableType join_nodes(const std::vector<const NodePathType*>& nodes) {
    VariableType acc;
    for (const NodePathType* n : nodes)
        acc = VariableType::join(std::move(acc), VariableType::node(n->to_descriptor()));
    return acc;
}

}  // namespace

VariableType PathType::first(const PathType& p) { return join_nodes(end_nodes(p, true)); }

VariableType PathType::last(const PathType& p) { return join_nodes(end_nodes(p, false)); }

namespace {

// Operands of one memoised call, by the identity of their shared nodes. Every
// key names nodes kept alive for the whole operation (by its operands or by
// a memoised result), so an address is never reused while it is a key.
using NodePair = std::pair<const void*, const void*>;

struct NodePairHash {
    std::size_t operator()(const NodePair& k) const noexcept {
        std::size_t h = std::hash<const void*>()(k.first);
        return h ^ (std::hash<const void*>()(k.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};

// The leaves of the union tree of `p` (p itself when it is no union), left to
// right; Zero leaves are left out.
void collect_alternatives(const PathType& p, std::vector<const PathType*>& out) {
    std::vector<const PathType*> pending{&p};
    while (!pending.empty()) {
        const PathType* q = pending.back();
        pending.pop_back();
        if (q->is(Kind::Union)) {
            pending.push_back(&q->union_second());
            pending.push_back(&q->union_first());
        } else if (!q->is(Kind::Zero)) {
            out.push_back(q);
        }
    }
}

// Whether two alternatives (Node or Step) end in equal node types and have
// the same variant: one of them can absorb the other.
bool same_end(const PathType& x, const PathType& y) {
    if (x.kind() != y.kind()) return false;
    if (x.identity() == y.identity()) return true;
    return x.is(Kind::Node) ? x.node_type() == y.node_type() : x.last_node() == y.last_node();
}

// One union_: the alternatives of the operands with equal nodes kept once
// and steps of equal last nodes merged over the union of their prefixes.
class Merger {
public:
    explicit Merger(PathTypeBudget* budget) : budget_(budget) {}

    PathType merge(const PathType& a, const PathType& b) {
        if (a.is(Kind::Zero)) return b;
        if (b.is(Kind::Zero) || a.identity() == b.identity()) return a;
        const NodePair key{a.identity(), b.identity()};
        if (auto it = memo_.find(key); it != memo_.end()) return it->second;
        const PathType* operands[] = {&a, &b};
        PathType result = merge_all(operands);
        memo_.emplace(key, result);
        return result;
    }

    // The union of all `operands` (none of them Zero) at once; when nothing
    // repeats, the operands unioned left to right.
    PathType merge_all(std::span<const PathType* const> operands) {
        std::vector<const PathType*> leaves;
        collect_alternatives(*operands.front(), leaves);
        const std::size_t from_first = leaves.size();
        for (std::size_t i = 1; i < operands.size(); ++i) collect_alternatives(*operands[i], leaves);
        std::vector<PathType> kept;
        kept.reserve(leaves.size());
        bool changed = false;
        for (const PathType* leaf : leaves) {
            PathType* same = nullptr;
            std::size_t compared = 0;
            for (PathType& k : kept) {
                ++compared;
                if (same_end(k, *leaf)) {
                    same = &k;
                    break;
                }
            }
            charge(budget_, compared + 1);
            if (same == nullptr) {
                kept.push_back(*leaf);
                continue;
            }
            changed = true;
            if (leaf->is(Kind::Node)) continue;
            PathType prefix = merge(same->prefix(), leaf->prefix());
            if (prefix.identity() == same->prefix().identity()) continue;
            charge(budget_, 1);
            *same = PathType::step(std::move(prefix), same->last_node());
        }
        if (!changed) {
            charge(budget_, operands.size() - 1);
            PathType result = *operands.front();
            for (std::size_t i = 1; i < operands.size(); ++i)
                result = PathType::make_union(std::move(result), *operands[i]);
            return result;
        }
        bool as_first = kept.size() == from_first;
        for (std::size_t i = 0; as_first && i < from_first; ++i) as_first = kept[i].identity() == leaves[i]->identity();
        if (as_first) return *operands.front();
        charge(budget_, kept.size() - 1);
        PathType result = std::move(kept.front());
        for (std::size_t i = 1; i < kept.size(); ++i)
            result = PathType::make_union(std::move(result), std::move(kept[i]));
        return result;
    }

private:
    PathTypeBudget* budget_;
    std::unordered_map<NodePair, PathType, NodePairHash> memo_;
};

// One meet: the rules of concatenation, each pair of operand nodes met once.
class Meeter {
public:
    Meeter(const Schema& schema, PathTypeBudget* budget) : schema_(schema), budget_(budget), merger_(budget) {}

    PathType meet(const PathType& a, const PathType& b) {
        if (a.is(Kind::Zero) || b.is(Kind::Zero)) return PathType();
        const NodePair key{a.identity(), b.identity()};
        if (auto it = memo_.find(key); it != memo_.end()) return it->second;
        charge(budget_, 1);
        PathType result;
        if (b.is(Kind::Union)) {
            result = over_alternatives(b, [&](const PathType& leaf) { return meet(a, leaf); });
        } else if (b.is(Kind::Step)) {
            PathType m = meet(a, b.prefix());
            charge(budget_, 1);
            PathType s = PathType::step(std::move(m), b.last_node());
            if (!PathType::is_unsatisfiable(s)) result = std::move(s);
        } else if (a.is(Kind::Union)) {
            result = over_alternatives(a, [&](const PathType& leaf) { return meet(leaf, b); });
        } else {
            result = junction(a, b);
        }
        memo_.emplace(key, result);
        return result;
    }

private:
    // The alternatives of `u` met one by one and combined left to right; an
    // unsatisfiable result is dropped in favour of the other side.
    template <class MeetOne>
    PathType over_alternatives(const PathType& u, MeetOne meet_one) {
        std::vector<const PathType*> leaves;
        collect_alternatives(u, leaves);
        std::vector<PathType> results;
        results.reserve(leaves.size());
        for (const PathType* leaf : leaves) results.push_back(meet_one(*leaf));
        return union_of_satisfiable(std::move(results));
    }

    // `a` a Node or Step, `b` a Node: the last node of `a` and `b` become one,
    // narrowed to the fitting node types of the graph type.
    PathType junction(const PathType& a, const PathType& b) {
        const NodePathType& m = a.is(Kind::Node) ? a.node_type() : a.last_node();
        const NodePathType& n = b.node_type();
        VariableType junction = VariableType::node(
            DescriptorType{LabelType::meet(m.label, n.label), PropertyType::meet(m.props, n.props)});
        std::vector<PathType> alternatives;
        for (VariableType& fit : VariableType::refine_to_nodes(schema_, junction)) {
            std::optional<DescriptorType> desc = node_descriptor(std::move(fit));
            if (!desc) continue;
            charge(budget_, 1);
            alternatives.push_back(a.is(Kind::Node)
                                       ? PathType::node(std::move(*desc))
                                       : PathType::step(a.prefix(), NodePathType::from_descriptor(std::move(*desc))));
        }
        std::vector<const PathType*> operands;
        for (const PathType& p : alternatives)
            if (!p.is(Kind::Zero)) operands.push_back(&p);
        if (operands.empty()) return PathType();
        return merger_.merge_all(operands);
    }

    // The union of `results` without their unsatisfiable members (the last
    // of them when all are).
    PathType union_of_satisfiable(std::vector<PathType> results) {
        std::vector<const PathType*> operands;
        for (const PathType& r : results)
            if (!PathType::is_unsatisfiable(r)) operands.push_back(&r);
        if (operands.empty()) return results.empty() ? PathType() : std::move(results.back());
        if (operands.size() == 1) return *operands.front();
        return merger_.merge_all(operands);
    }

    const Schema& schema_;
    PathTypeBudget* budget_;
    std::unordered_map<NodePair, PathType, NodePairHash> memo_;
    // One merger for the whole meet: the prefixes it merges are nodes of the
    // operands or results this meet or the merger keep.
    Merger merger_;
};

}  // namespace

PathType PathType::union_(PathType a, PathType b, PathTypeBudget* budget) {
    if (a.node_.kind == Kind::Zero) return b;
    if (b.node_.kind == Kind::Zero || a.identity() == b.identity()) return a;
    Merger merger(budget);
    return merger.merge(a, b);
}

PathType PathType::meet(const Schema& schema, const PathType& a, const PathType& b, PathTypeBudget* budget) {
    Meeter meeter(schema, budget);
    return meeter.meet(a, b);
}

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

}  // namespace kelvra::types
