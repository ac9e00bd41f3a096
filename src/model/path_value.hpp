// What a pattern variable is bound to while a path pattern is matched
// (`PathValue`), one matched path (`Path`), and their equality and hashing so
// that lists of bindings can key the runtime's hash maps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kelvra::model {

class PathValue {
public:
    // Variant positions, in this fixed order.
    enum class Kind : std::uint8_t { Node, DirectedEdge, UndirectedEdge, Null, List, Path };

    // A Null binding.
    PathValue() = default;

    static PathValue node(std::uint32_t id) { return PathValue(Kind::Node, id); }
    static PathValue directed_edge(std::uint32_t id) { return PathValue(Kind::DirectedEdge, id); }
    static PathValue undirected_edge(std::uint32_t id) { return PathValue(Kind::UndirectedEdge, id); }
    static PathValue null() { return PathValue(); }
    // The bindings of a group variable, one per repetition in repetition order.
    static PathValue list(std::vector<PathValue> items) { return PathValue(Kind::List, std::move(items)); }
    // A whole path: node, edge, node, ...
    static PathValue path(std::vector<PathValue> items) { return PathValue(Kind::Path, std::move(items)); }

    Kind kind() const { return kind_; }
    bool is_node() const { return kind_ == Kind::Node; }
    bool is_edge() const { return kind_ == Kind::DirectedEdge || kind_ == Kind::UndirectedEdge; }
    bool is_null() const { return kind_ == Kind::Null; }
    bool has_items() const { return kind_ == Kind::List || kind_ == Kind::Path; }

    // The node or edge id; throws support::InternalError for the other variants.
    std::uint32_t id() const;
    // The elements of a List or Path; throws support::InternalError for the other variants.
    const std::vector<PathValue>& items() const;
    std::vector<PathValue>& items();

    // A deep copy of a list of bindings.
    static std::vector<PathValue> to_vec(std::span<const PathValue> values) {
        return std::vector<PathValue>(values.begin(), values.end());
    }

    // Equal when the variants are the same and the ids, or the elements in
    // order, are equal. Node 3, DirectedEdge 3 and UndirectedEdge 3 all differ.
    friend bool operator==(const PathValue& a, const PathValue& b) {
        if (a.kind_ != b.kind_) return false;
        return a.has_items() ? a.items_ == b.items_ : a.id_ == b.id_;
    }

    // Agrees with equality; the variant position, then the id or the element
    // count followed by every element.
    std::uint64_t hash() const;

private:
    PathValue(Kind kind, std::uint32_t id) : kind_(kind), id_(id) {}
    PathValue(Kind kind, std::vector<PathValue> items) : kind_(kind), items_(std::move(items)) {}

    // Invariant: id_ is 0 unless the variant is a node or an edge, and items_
    // is empty unless it is a List or a Path.
    Kind kind_ = Kind::Null;
    std::uint32_t id_ = 0;
    std::vector<PathValue> items_;
};

// The hash of a list of bindings: the count followed by every element.
std::uint64_t hash_path_values(std::span<const PathValue> values);

// One matched path, its elements in path order.
struct Path {
    std::vector<PathValue> elements;

    // This path followed by `other` without its first element, which is the
    // junction node this path already ends with (the caller guarantees it).
    // An empty `other` gives a copy of this path.
    Path concat(const Path& other) const;

    bool operator==(const Path&) const = default;
};

}  // namespace kelvra::model

template <>
struct std::hash<kelvra::model::PathValue> {
    std::size_t operator()(const kelvra::model::PathValue& v) const noexcept {
        return static_cast<std::size_t>(v.hash());
    }
};

template <>
struct std::hash<std::vector<kelvra::model::PathValue>> {
    std::size_t operator()(const std::vector<kelvra::model::PathValue>& v) const noexcept {
        return static_cast<std::size_t>(kelvra::model::hash_path_values(v));
    }
};
