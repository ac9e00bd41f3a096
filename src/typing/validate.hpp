// Validation of graph elements against a graph type. An element conforms when
// its instance type (its sorted labels, a closed record of exactly its
// properties' value types and, for an edge, its direction and the instance
// types of both endpoints) is equivalent, by inclusion both ways, to one of
// the graph type's node or edge types. A property is null exactly when it is
// absent, so an element (or an edge's endpoint) that lacks a property which
// the type lists with a type admitting null conforms as if it had it with
// the type Null. Checks the whole graph into a report
// with counts and a bounded list of samples, or single elements with a
// message on failure.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/graph_access.hpp"
#include "model/property_map.hpp"
#include "support/interrupt.hpp"
#include "types/variable_type.hpp"
#include "typing/infer.hpp"

namespace kelvra::typing {

// One element that no type of the graph type admits.
struct Violation {
    std::vector<std::string> labels;          // sorted by bytes
    std::vector<types::PropertyType::Entry> props;   // the instance's property types, by name
    std::uint32_t id = 0;                     // node or edge id
    std::uint8_t kind = 0;                    // 0 node, 1 edge

    static constexpr std::uint8_t kNode = 0;
    static constexpr std::uint8_t kEdge = 1;

    friend bool operator==(const Violation&, const Violation&) = default;
};

// The outcome of validating a whole graph.
struct ValidationReport {
    // The first violations found, at most `kMaxSamplesPerKind` of each kind.
    std::vector<Violation> samples;
    std::uint32_t nodes_checked = 0;
    std::uint32_t edges_checked = 0;
    std::uint32_t node_violations = 0;
    std::uint32_t edge_violations = 0;

    static constexpr std::size_t kMaxSamplesPerKind = 16;
};

// The label names of a label set (`Label` and `And` leaves), sorted by bytes.
std::vector<std::string> sorted_label_strings(const types::LabelType& labels);

// Each property's value type (`value_to_simple_type`), in name order; a null
// property is absent and left out.
std::vector<types::PropertyType::Entry> props_to_simple(const model::PropertyMap& props);

// Label: the sorted label names (`Star` for none); record: closed over `props`.
types::DescriptorType element_descriptor(const types::LabelType& labels, std::vector<types::PropertyType::Entry> props);

// Whether some type of `types`, tried in order, admits `instance`: is
// equivalent to it, or becomes so when the nullable properties the instance
// lacks are read as nulls.
bool instance_admitted(const types::VariableType& instance, std::span<const types::VariableType> types);

// The property types of a node or edge instance's descriptor; none for a
// `Zero` record and for other kinds.
std::vector<types::PropertyType::Entry> instance_props_map(const types::VariableType& instance);

// Appends `violation` unless the samples already hold the maximum of its kind.
void push_sample(std::vector<Violation>& samples, Violation violation);

// The message of a single-element check, for a node or an edge.
std::string node_violation_message(const types::LabelType& labels);
std::string edge_violation_message(const types::LabelType& labels);

template <model::GraphAccess G>
types::VariableType node_instance_type(const G& graph, std::uint32_t node) {
    return types::VariableType::node(element_descriptor(graph.node_labels(node), props_to_simple(graph.node_props(node))));
}

// The edge's descriptor with its direction and the instance types of its
// source (left) and target (right).
template <model::GraphAccess G>
types::VariableType edge_instance_type(const G& graph, std::uint32_t edge) {
    types::DescriptorType desc = element_descriptor(graph.edge_labels(edge), props_to_simple(graph.edge_props(edge)));
    return types::VariableType::make_edge(
        graph.is_directed(edge) ? types::VariableType::Kind::EdgeDirectional : types::VariableType::Kind::EdgeNonDirectional,
        std::move(desc), node_instance_type(graph, graph.src(edge)), node_instance_type(graph, graph.tgt(edge)));
}

// Checks every node, then every directed and every undirected edge. Never
// fails and never stops early, but for an interrupt: it polls the host's
// check at every element (support::Interrupted).
template <model::GraphAccess G>
ValidationReport validate_against_data(const G& graph, const types::Schema& schema) {
    ValidationReport report;
    for (std::uint32_t n : graph.nodes()) {
        support::poll_interrupt();
        ++report.nodes_checked;
        types::VariableType instance = node_instance_type(graph, n);
        if (instance_admitted(instance, *schema.nodes)) continue;
        ++report.node_violations;
        push_sample(report.samples, Violation{sorted_label_strings(graph.node_labels(n)),
                                              instance_props_map(instance), n, Violation::kNode});
    }
    auto check_edge = [&](std::uint32_t e) {
        support::poll_interrupt();
        ++report.edges_checked;
        types::VariableType instance = edge_instance_type(graph, e);
        if (instance_admitted(instance, *schema.edges)) return;
        ++report.edge_violations;
        push_sample(report.samples, Violation{sorted_label_strings(graph.edge_labels(e)),
                                              instance_props_map(instance), e, Violation::kEdge});
    };
    for (std::uint32_t e : graph.edges_directed()) check_edge(e);
    for (std::uint32_t e : graph.edges_undirected()) check_edge(e);
    return report;
}

// One node, stored or about to be inserted, with the labels and properties it
// has or will have.
std::expected<void, std::string> validate_node_against_schema(const types::LabelType& labels,
                                                              const model::PropertyMap& props, const types::Schema& schema);

// One stored or inserted edge.
template <model::GraphAccess G>
std::expected<void, std::string> validate_edge_against_schema(const G& graph, std::uint32_t edge,
                                                              const types::Schema& schema) {
    if (instance_admitted(edge_instance_type(graph, edge), *schema.edges)) return {};
    return std::unexpected(edge_violation_message(graph.edge_labels(edge)));
}

}  // namespace kelvra::typing
