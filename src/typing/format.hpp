// The user-facing text form of a graph type: the multi-line listing of its
// node and edge types, the short names given to node types so that edge types
// can refer to their endpoints, and the formatters of the type structures in
// this form (upper-case value types, "&" and "|" label operators). This form is
// separate from the message text forms that the type classes own.
//
// Every formatter writes without recursing once per nesting level, so types of
// any depth the stored form admits are printed safely.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "types/variable_type.hpp"

namespace kelvra::typing::format {

// The names of the node types of a schema, keyed by the text of their
// descriptor (as `format_node_descriptor` writes it), so identical descriptors
// share the name given to the first of them.
class NodeTypeNames {
public:
    // Walks the node types in order with a 1-based position n that counts
    // every entry. A Node type gets the name derived from its labels, or "t"
    // and n when its label requires none; the i-th use (i >= 2) of one base
    // name becomes the base, "_" and i.
    static NodeTypeNames of(const types::Schema& schema);

    // The name given to the node type with this descriptor, if any.
    std::optional<std::string_view> get(const types::DescriptorType& desc) const;
    bool empty() const noexcept { return names_.empty(); }
    std::size_t size() const noexcept { return names_.size(); }

private:
    std::map<std::string, std::string, std::less<>> names_;
};

// The listing: "Node types:" with one indented line per node type, a blank
// line, "Edge types:" with one indented line per edge type; or "(empty
// schema)". Every line ends with a line feed.
std::string format_schema(const types::Schema& schema);

// The labels that `label` requires, joined with "_", each alphanumeric
// character (any script) lower-cased in full and every other character
// replaced by "_"; none when the label requires no label.
std::optional<std::string> name_from_labels(const types::LabelType& label);

// A variable type; edge types refer to their endpoints by the given names
// where one is found. Nested types (union branches, group elements) never use
// names.
std::string format_variable_with(const types::VariableType& type, const NodeTypeNames* names);
// An edge endpoint: "(name)" for a named Node type, the node descriptor for
// another Node type, any other type in parentheses.
std::string format_endpoint_with(const types::VariableType& endpoint, const NodeTypeNames* names);

std::string format_node_descriptor(const types::DescriptorType& desc);
std::string format_edge_descriptor(const types::DescriptorType& desc);
std::string format_property_record(const types::PropertyType& props);
// "name TYPE" entries in the given (name) order, joined with ", ".
std::string format_field_map(std::span<const types::PropertyType::Entry> fields);
std::string format_simple_type(const types::SimpleType& type);
std::string format_label(const types::LabelType& label);

}  // namespace kelvra::typing::format
