// The grammar of a graph-type body: the braces around a comma-separated list
// of node types and edge types written as node and edge patterns, with label
// expressions, closed property records and their value types. Produces the
// body's elements as TypeElement values.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "parser/parser.hpp"
#include "typing/descriptor_type.hpp"
#include "typing/property_type.hpp"
#include "typing/simple_type.hpp"
#include "typing/variable_type.hpp"

namespace kelvra::parser {

// One element of a graph-type body.
//
// Invariant: a NodeType holds a `Node` type; an EdgeType holds an
// `EdgeDirectional` or `EdgeNonDirectional` type whose endpoints are `Node`
// types (a directed edge points from `left` to `right`).
class TypeElement {
public:
    enum class Kind : std::uint8_t { NodeType, EdgeType };

    // Throw the internal error when `type` breaks the invariant.
    static TypeElement node_type(typing::VariableType type);
    static TypeElement edge_type(typing::VariableType type);

    Kind kind() const noexcept { return kind_; }
    bool is(Kind k) const noexcept { return kind_ == k; }
    const typing::VariableType& type() const noexcept { return type_; }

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
    TypeElement(Kind kind, typing::VariableType type) : kind_(kind), type_(std::move(type)) {}

    Kind kind_;
    typing::VariableType type_;
};

// Each rule starts at the current token, leaves the cursor after the last
// token it used and returns its result or the message that ends the parse.
// Nested value types and label expressions deeper than kMaxNestingLevels
// (label_expr_grammar.hpp) fail with the nesting message.

// "{" [type_element ("," type_element)*] "}": the elements in written order.
ParseResult<std::vector<TypeElement>> type_body(Parser& p);
// A node type, optionally followed by "-[" filler "]->", "<-[" filler "]-" or
// "~[" filler "]~" and a second node type.
ParseResult<TypeElement> type_element(Parser& p);
// "(" [":" [label expression]] [record] ")"; no variable.
ParseResult<typing::DescriptorType> type_node(Parser& p);
// [":" label expression] [record]: the inside of an edge type's brackets.
ParseResult<typing::DescriptorType> type_edge_filler(Parser& p);
// "{" [name type ("," name type)*] "}": always a Closed record.
ParseResult<typing::PropertyType> type_record_closed(Parser& p);
// Atoms separated by "|", as left-nested unions built without simplifying.
ParseResult<typing::SimpleType> schema_simple_type(Parser& p);
// INT, FLOAT, BOOL, STRING, ANY, "*", LIST<T>, [T] or a record value type.
ParseResult<typing::SimpleType> schema_simple_type_atom(Parser& p);

}  // namespace kelvra::parser
