/*
 * Builds the two kinds of graph-type body element through checked factories and renders them in
 * debug form. `node_type` and `edge_type` test the invariant with `KELVRA_CHECK` before the
 * private constructor runs, so a constructed element always holds a well-formed type.
 * `append_debug` can therefore read `desc`, `left` and `right` without further checks.
 * `debug_string` fills a fresh string through `append_debug`.
 */
#include "syntax/type_element.hpp"

#include "support/error.hpp"

namespace kelvra::syntax {

using types::VariableType;

namespace {

bool is_node(const VariableType& t) { return t.is(VariableType::Kind::Node); }

// Shared by both element kinds: a node prints as `Node(` plus its descriptor's debug form plus
// `)`.
void append_node_debug(std::string& out, const VariableType& node) {
    out.append("Node(");
    node.desc().append_debug(out);
    out.push_back(')');
}

}  // namespace

TypeElement TypeElement::node_type(VariableType type) {
    KELVRA_CHECK(is_node(type), "node type element holds no Node type");
    return TypeElement(Kind::NodeType, std::move(type));
}

TypeElement TypeElement::edge_type(VariableType type) {
    // An edge must be an edge type, and both of its ends must be `Node` types.
    KELVRA_CHECK(type.is_edge() && is_node(type.left()) && is_node(type.right()),
                 "edge type element holds no edge between node types");
    return TypeElement(Kind::EdgeType, std::move(type));
}

void TypeElement::append_debug(std::string& out) const {
    if (kind_ == Kind::NodeType) {
        out.append("NodeType(");
        append_node_debug(out, type_);
        out.push_back(')');
        return;
    }
    // Only an `EdgeType` reaches here. The edge's own kind name, directed or not, leads the
    // record.
    out.append("EdgeType(");
    out.append(VariableType::kind_name(type_.kind()));
    out.append(" { desc: ");
    type_.desc().append_debug(out);
    out.append(", left: ");
    append_node_debug(out, type_.left());
    out.append(", right: ");
    append_node_debug(out, type_.right());
    out.append(" })");
}

std::string TypeElement::debug_string() const {
    std::string out;
    append_debug(out);
    return out;
}

}  // namespace kelvra::syntax
