// VariableType: the static type of a query variable (node, directed or
// undirected edge with endpoint types, union, group, null, path, scalar, or
// the empty type) with its lattice operations and text form; and Schema, a
// graph type: its node types and edge types in shared lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "types/descriptor_type.hpp"
#include "types/simple_type.hpp"

#include "types/shared_node.hpp"

namespace kelvra::types {

struct Schema;

class VariableType {
public:
    // The variants, in their fixed order (the order is the variant index).
    enum class Kind : std::uint8_t {
        Node,
        EdgeDirectional,
        EdgeNonDirectional,
        Union,
        Group,
        Null,
        Path,
        Scalar,
        Zero,
    };
    static constexpr std::size_t kind_count = 9;

    // `Zero`.
    VariableType() noexcept = default;
    static VariableType node(DescriptorType desc);
    // Node of the any-element descriptor.
    static VariableType any_node();
    // An edge of either edge variant with the given endpoint types; any other
    // kind throws the internal error.
    static VariableType make_edge(Kind kind, DescriptorType desc, VariableType left, VariableType right);
    static VariableType make_union(VariableType first, VariableType second);
    static VariableType group(VariableType element, std::uint64_t count);
    static VariableType null() noexcept { return VariableType(Kind::Null, nullptr); }
    static VariableType path() noexcept { return VariableType(Kind::Path, nullptr); }
    static VariableType scalar(SimpleType type);
    static VariableType zero() noexcept { return VariableType(); }

    // Copies share the immutable node; a moved-from value is `Zero`.
    VariableType(const VariableType&) = default;
    VariableType(VariableType&&) noexcept = default;
    VariableType& operator=(const VariableType&);
    VariableType& operator=(VariableType&&) noexcept;
    ~VariableType();

    Kind kind() const noexcept { return node_.kind; }
    bool is(Kind k) const noexcept { return node_.kind == k; }
    bool is_edge() const noexcept { return node_.kind == Kind::EdgeDirectional || node_.kind == Kind::EdgeNonDirectional; }

    // Parts; calling one on another variant throws the internal error.
    const DescriptorType& desc() const;      // Node, both edge variants
    const VariableType& left() const;        // edge variants
    const VariableType& right() const;       // edge variants
    const VariableType& first() const;       // Union
    const VariableType& second() const;      // Union
    const VariableType& element() const;     // Group
    std::uint64_t count() const;             // Group
    const SimpleType& scalar_type() const;   // Scalar

    // Inclusion: Zero first, then a union on the left (either branch), then
    // equal variants, then a union on the right. Allocates nothing.
    static bool is_subtype(const VariableType& p, const VariableType& q) noexcept;
    // `b` when `a` is Zero; `a` when `b` is Zero or equal to `a`; else Union(a, b).
    static VariableType join(VariableType a, VariableType b);
    static VariableType meet(const VariableType& a, const VariableType& b);
    // The directed-edge meet of two edge shapes, each part met a side first;
    // Zero when an endpoint is not a node type.
    static VariableType meet_edge_directional(const DescriptorType& desc_a, const VariableType& left_a,
                                              const VariableType& right_a, const DescriptorType& desc_b,
                                              const VariableType& left_b, const VariableType& right_b);
    static bool is_empty(const VariableType& t) noexcept;
    // The value type of `v.name` for a variable `v` of type `t`.
    static SimpleType get_attribute(const VariableType& t, std::string_view name);
    // `t` narrowed to the element types of the graph type, in schema order.
    static VariableType refine(const Schema& schema, const VariableType& t);
    // The Node leaves of refine(schema, t), depth first, first branch first.
    static std::vector<VariableType> refine_to_nodes(const Schema& schema, const VariableType& t);
    // Edges of the descriptor between two any-node types.
    static VariableType edge_directional(DescriptorType desc);
    static VariableType edge_non_directional(DescriptorType desc);

    // Text form ("⸨Person {*}⸩", "⸨*⸩-[*]->⸨*⸩", "group<⸨*⸩>[1..]").
    std::string to_string() const;
    void append_text(std::string& out) const;

    // Structural equality (a Group's count takes part).
    friend bool operator==(const VariableType& a, const VariableType& b);

    // The variant's name ("Node", "EdgeDirectional", ...).
    static std::string_view kind_name(Kind kind) noexcept;

private:
    struct Payload;
    friend void release_tree(std::shared_ptr<Payload>& node) noexcept;
    VariableType(Kind kind, std::shared_ptr<Payload> payload) noexcept : node_(kind, std::move(payload)) {}
    const Payload& payload() const;

    // Present for Node, the edge variants, Union, Group and Scalar.
    detail::TreeRef<Payload, Kind, Kind::Zero> node_;
};

// A graph type. The lists are shared by every copy and never changed after
// construction; by convention `nodes` holds Node types and `edges` edge types
// with Node endpoints, in a significant order.
struct Schema {
    using List = std::vector<VariableType>;

    std::shared_ptr<const List> nodes = std::make_shared<const List>();
    std::shared_ptr<const List> edges = std::make_shared<const List>();

    // Moves the lists in unchanged.
    static Schema from_parts(List nodes, List edges);
    // The default graph type: the any-node type; the unconstrained directed
    // edge, then the unconstrained undirected edge.
    static Schema star();

    friend bool operator==(const Schema& a, const Schema& b);
};

}  // namespace kelvra::types
