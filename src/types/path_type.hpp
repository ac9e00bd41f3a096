// PathType: the static type of the paths a path pattern can match, as a
// sequence of node types (`Node`, then one `Step` per further node) with
// unions for alternatives; with the element path types, extension by a node,
// first and last node types, concatenation narrowed by a graph type, union
// and the unsatisfiability test.
//
// Unions are kept as sets: no two alternatives of one union (its leaves,
// however the unions nest) are both `Node`s of equal node types, and no two
// are `Step`s of equal last node types, since union_ merges such a pair into
// one `Step` over the union of their prefixes. A union thus has at most two
// alternatives per distinct node type, so path types grow with the pattern
// and the graph type, not with the product of their alternatives. Values
// share their nodes, and the operations walk them as the graphs they are
// (each shared node once per operation), never as the trees they unfold to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

#include "types/descriptor_type.hpp"
#include "types/variable_type.hpp"

#include "types/shared_node.hpp"

namespace kelvra::types {

// The type of one node position; the same fields as a DescriptorType.
struct NodePathType {
    LabelType label;
    PropertyType props = PropertyType::open();

    static NodePathType from_descriptor(DescriptorType d) { return {std::move(d.label), std::move(d.props)}; }
    DescriptorType to_descriptor() const { return {label, props}; }

    friend bool operator==(const NodePathType& a, const NodePathType& b) {
        return a.label == b.label && a.props == b.props;
    }
};

// The most work the path-type operations may do for one statement, counted
// in nodes built, operand pairs met and alternatives compared (about two
// seconds).
inline constexpr std::size_t kMaxPathTypeWork = std::size_t{1} << 24;

// Thrown when the path types of one statement would pass their budget.
class PathTypeTooLarge : public std::runtime_error {
public:
    PathTypeTooLarge();
};

// Counts the work that path-type operations do for one statement and refuses
// to pass a limit; also the place where those operations poll the host's
// interrupt check, so that a long type check can be stopped.
class PathTypeBudget {
public:
    explicit PathTypeBudget(std::size_t limit = kMaxPathTypeWork) noexcept : left_(limit) {}

    // Accounts for `units` of work; throws PathTypeTooLarge past the limit
    // and support::Interrupted when the host asks to stop.
    void spend(std::size_t units);
    std::size_t left() const noexcept { return left_; }

private:
    std::size_t left_;
};

// The orientation in which a pattern traverses an edge: 0 from `left` to
// `right`, 1 from `right` to `left`, 2 and 3 both; larger values act as 0.
using Orientation = std::uint8_t;

class PathType {
public:
    enum class Kind : std::uint8_t { Node, Step, Union, Zero };

    // `Zero`.
    PathType() noexcept = default;
    // The one-node path type of the descriptor.
    static PathType node(DescriptorType desc);
    static PathType step(PathType prefix, NodePathType last);
    static PathType make_union(PathType first, PathType second);

    // Copies share the immutable node; a moved-from value is `Zero`.
    PathType(const PathType&) = default;
    PathType(PathType&&) noexcept = default;
    PathType& operator=(const PathType&);
    PathType& operator=(PathType&&) noexcept;
    ~PathType();

    Kind kind() const noexcept { return node_.kind; }
    bool is(Kind k) const noexcept { return node_.kind == k; }

    // Parts; calling one on another variant throws the internal error.
    const NodePathType& node_type() const;     // Node
    const PathType& prefix() const;            // Step
    const NodePathType& last_node() const;     // Step
    const PathType& union_first() const;       // Union
    const PathType& union_second() const;      // Union
    // Identifies the shared node behind this value (null for Zero); equal for
    // copies. Only for measuring sharing.
    const void* identity() const noexcept { return node_.payload.get(); }

    // The path type of one pattern element.
    static PathType from_variable(const VariableType& t, Orientation orientation);
    // `p` extended by one node of type `t` at its end.
    static PathType cons(PathType p, const VariableType& t, PathTypeBudget* budget = nullptr);
    // The variable type of the first and of the last node: the join of the
    // distinct node types found there, in the order a left-first walk meets
    // them.
    static VariableType first(const PathType& p);
    static VariableType last(const PathType& p);
    // `a` followed by `b`, sharing the junction node, narrowed by the graph
    // type.
    static PathType meet(const Schema& schema, const PathType& a, const PathType& b,
                         PathTypeBudget* budget = nullptr);
    // `b` when `a` is Zero; `a` when `b` is Zero or when every alternative
    // of `b` is already one of `a`; Union(a, b) when no alternative of either
    // repeats one of the other or its own; otherwise the alternatives of both
    // in order of first appearance, with equal nodes kept once and steps of
    // equal last nodes merged, as a union nested to the left.
    static PathType union_(PathType a, PathType b, PathTypeBudget* budget = nullptr);
    // True when no path fits. Labels are not examined. Constant time: each
    // node records the answer when it is built.
    static bool is_unsatisfiable(const PathType& p) noexcept;

    // Structural equality.
    friend bool operator==(const PathType& a, const PathType& b);

private:
    struct Payload;
    friend void release_tree(std::shared_ptr<Payload>& node) noexcept;
    PathType(Kind kind, std::shared_ptr<Payload> payload) noexcept : node_(kind, std::move(payload)) {}

    detail::TreeRef<Payload, Kind, Kind::Zero> node_;
};

// The path type of an edge between endpoint types `left` and `right`; Zero
// when either is not a node type.
PathType directed_edge_to_path(const VariableType& left, const VariableType& right, Orientation orientation);

// The descriptor of a Node type; absent for every other variant.
std::optional<DescriptorType> node_descriptor(VariableType t);

}  // namespace kelvra::types
