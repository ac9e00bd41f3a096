// One element of a graph-type body as the parser produces it and the
// CREATE GRAPH TYPE statement holds it: a node type or an edge type.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "types/variable_type.hpp"

namespace kelvra::syntax {

// One element of a graph-type body.
//
// Invariant: a NodeType holds a `Node` type; an EdgeType holds an
// `EdgeDirectional` or `EdgeNonDirectional` type whose endpoints are `Node`
// types (a directed edge points from `left` to `right`).
class TypeElement {
public:
    enum class Kind : std::uint8_t { NodeType, EdgeType };

    // Throw the internal error when `type` breaks the invariant.
    static TypeElement node_type(types::VariableType type);
    static TypeElement edge_type(types::VariableType type);

    Kind kind() const noexcept { return kind_; }
    bool is(Kind k) const noexcept { return kind_ == k; }
    const types::VariableType& type() const noexcept { return type_; }

    // The text form of the held type ("⸨Person {*}⸩", "⸨A {*}⸩-[R {*}]->⸨B {*}⸩").
    std::string to_string() const { return type_.to_string(); }
    // Debug form, for instance
    // "NodeType(Node(DescriptorType { label: Label(\"A\"), props: Open({}) }))" and
    // "EdgeType(EdgeDirectional { desc: ..., left: Node(...), right: Node(...) })".
    std::string debug_string() const;
    void append_debug(std::string& out) const;

    friend bool operator==(const TypeElement& a, const TypeElement& b) {
        return a.kind_ == b.kind_ && a.type_ == b.type_;
    }

private:
    TypeElement(Kind kind, types::VariableType type) : kind_(kind), type_(std::move(type)) {}

    Kind kind_;
    types::VariableType type_;
};

}  // namespace kelvra::syntax
