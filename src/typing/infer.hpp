// Inference of a graph type from stored data: nodes grouped by their sorted
// label names, edges by their own and their endpoints' sorted label names and
// their direction; every group becomes one element type with a closed record
// of the property types seen in its members. Also owns the conversion of a
// property value to its value type, which validation shares.
//
// Inferred property types stay small and non-empty:
// - a member adds its type to a property's union only when the union does not
//   already include it, so agreeing members give exactly their common type
//   and disagreeing ones a left-nested union in order of first appearance;
// - a union of more than `kMaxAlternatives` member types, or any type deeper
//   than `kMaxInferredDepth` levels, widens to `Star`, which keeps every
//   inferred graph type far below the nesting that its stored form admits;
// - a property whose value is null is absent: the member lacks it;
// - a list element or record field whose only values are null is typed
//   `Null`, never the empty type.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/graph_access.hpp"
#include "model/property_map.hpp"
#include "model/value.hpp"
#include "types/variable_type.hpp"

namespace kelvra::typing::inference {

inline constexpr std::size_t kMaxAlternatives = 64;
inline constexpr std::size_t kMaxInferredDepth = 256;

// The value type of a property value: Null gives Zero (the identity of union),
// lists the union of their element types (Star for an empty list), records a
// Record of their fields' types, node, edge and path values Star. Used as is
// by validation. Values nested deeper than `kMaxInferredDepth` give Star.
types::SimpleType value_to_simple_type(const model::Value& value);

// A union built one member type at a time (see the header comment).
class TypeUnion {
public:
    // Adds the type of one value (`value_to_simple_type`).
    void add_value(const model::Value& value);
    // Adds `type` of nesting depth `depth` unless already included.
    void add(types::SimpleType type, std::size_t depth);

    // Zero while nothing but nulls was added.
    const types::SimpleType& type() const noexcept { return type_; }
    std::size_t depth() const noexcept { return depth_; }

private:
    types::SimpleType type_;
    std::size_t alternatives_ = 0;
    std::size_t depth_ = 1;
};

// What has been seen of one property in a group.
struct PropertySeen {
    TypeUnion type;             // union of the member types
    std::uint64_t present = 0;  // members that have the property
};

// What has been seen of one group of elements.
struct Group {
    std::map<std::string, PropertySeen, std::less<>> props;
    std::uint64_t count = 0;  // members

    // Adds one member with its property map; null properties count as absent.
    void update(const model::PropertyMap& member_props);

    // The final property types in name order: the union of the member types,
    // `Null` when only nulls were seen, joined with `Null` when some member
    // lacks the property.
    std::vector<types::PropertyType::Entry> property_types() const;
};

// Compares two lists of label names element by element by their bytes; a
// proper prefix comes first.
struct LabelNamesLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        return compare(std::span(a), std::span(b)) < 0;
    }
    template <class X, class Y>
    static std::strong_ordering compare(std::span<X> a, std::span<Y> b) {
        return std::lexicographical_compare_three_way(
            a.begin(), a.end(), b.begin(), b.end(),
            [](std::string_view x, std::string_view y) { return x <=> y; });
    }
};

// The grouping key of an edge, ordered field by field, undirected first.
struct EdgeKey {
    std::vector<std::string> labels;
    std::vector<std::string> src_labels;
    std::vector<std::string> tgt_labels;
    bool directed = false;
};

// An edge key over borrowed names, for lookups without copying.
struct EdgeKeyView {
    std::span<const std::string_view> labels;
    std::span<const std::string_view> src_labels;
    std::span<const std::string_view> tgt_labels;
    bool directed = false;
};

struct EdgeKeyLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        if (auto c = LabelNamesLess::compare(std::span(a.labels), std::span(b.labels)); c != 0) return c < 0;
        if (auto c = LabelNamesLess::compare(std::span(a.src_labels), std::span(b.src_labels)); c != 0) return c < 0;
        if (auto c = LabelNamesLess::compare(std::span(a.tgt_labels), std::span(b.tgt_labels)); c != 0) return c < 0;
        return a.directed < b.directed;
    }
};

using NodeGroups = std::map<std::vector<std::string>, Group, LabelNamesLess>;
using EdgeGroups = std::map<EdgeKey, Group, EdgeKeyLess>;

// Replaces `out` with the label names of a label set (a Label, an And of
// labels; other variants contribute none) sorted by their bytes, duplicates
// kept. `stack` is scratch space; both vectors are reused across calls.
void sorted_label_names(const types::LabelType& labels, std::vector<std::string_view>& out,
                        std::vector<const types::LabelType*>& stack);

// `Star` for no names, else `LabelType::from_list`.
types::LabelType label_from_names(std::span<const std::string> names);

// The node type of a node group: its label and a closed record of its
// property types.
types::VariableType node_variable_type(std::span<const std::string> labels, const Group& group);
// The edge type of an edge group. An endpoint whose label names have a node
// group gets that group's node type; any other endpoint an open record
// without properties.
types::VariableType edge_variable_type(const EdgeKey& key, const Group& group, const NodeGroups& node_groups);

namespace detail {

template <class Map>
Group& find_or_add(Map& groups, const auto& view, auto make_key) {
    auto it = groups.find(view);
    if (it == groups.end()) it = groups.emplace(make_key(), Group{}).first;
    return it->second;
}

std::vector<std::string> to_strings(std::span<const std::string_view> names);

}  // namespace detail

// Every live node, in the order `nodes` lists them, added to the group of its
// sorted label names.
template <model::GraphAccess G>
NodeGroups group_nodes(const G& graph) {
    NodeGroups groups;
    std::vector<std::string_view> names;
    std::vector<const types::LabelType*> stack;
    for (std::uint32_t n : graph.nodes()) {
        types::LabelType labels = graph.node_labels(n);
        sorted_label_names(labels, names, stack);
        Group& group = detail::find_or_add(
            groups, std::span<const std::string_view>(names), [&] { return detail::to_strings(names); });
        group.update(graph.node_props(n));
    }
    return groups;
}

// Every live directed edge, then every live undirected edge, added to the
// group of its key; the endpoints' labels are read for every edge.
template <model::GraphAccess G>
EdgeGroups group_edges(const G& graph) {
    EdgeGroups groups;
    std::vector<std::string_view> names;
    std::vector<std::string_view> src_names;
    std::vector<std::string_view> tgt_names;
    std::vector<const types::LabelType*> stack;
    auto add = [&](std::uint32_t e) {
        types::LabelType labels = graph.edge_labels(e);
        types::LabelType src_labels = graph.node_labels(graph.src(e));
        types::LabelType tgt_labels = graph.node_labels(graph.tgt(e));
        sorted_label_names(labels, names, stack);
        sorted_label_names(src_labels, src_names, stack);
        sorted_label_names(tgt_labels, tgt_names, stack);
        EdgeKeyView view{names, src_names, tgt_names, graph.is_directed(e)};
        Group& group = detail::find_or_add(groups, view, [&] {
            return EdgeKey{detail::to_strings(names), detail::to_strings(src_names), detail::to_strings(tgt_names),
                           view.directed};
        });
        group.update(graph.edge_props(e));
    };
    for (std::uint32_t e : graph.edges_directed()) add(e);
    for (std::uint32_t e : graph.edges_undirected()) add(e);
    return groups;
}

// Node types in group order, then edge types in group order.
types::Schema schema_from_groups(const NodeGroups& node_groups, const EdgeGroups& edge_groups);

// The graph type of the data `graph` holds now. Never fails.
template <model::GraphAccess G>
types::Schema infer_simple_schema(const G& graph) {
    NodeGroups node_groups = group_nodes(graph);
    EdgeGroups edge_groups = group_edges(graph);
    return schema_from_groups(node_groups, edge_groups);
}

}  // namespace kelvra::typing::inference

namespace kelvra::typing {
using inference::infer_simple_schema;
using inference::value_to_simple_type;
}  // namespace kelvra::typing
