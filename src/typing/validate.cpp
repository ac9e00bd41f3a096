// Validation of graph elements against a graph type; see validate.hpp.
#include "typing/validate.hpp"

#include <algorithm>
#include <utility>


namespace kelvra::typing {

namespace {

std::string joined_sorted_labels(const LabelType& labels) {
    std::string out;
    bool first = true;
    for (const std::string& name : sorted_label_strings(labels)) {
        if (!first) out.push_back(',');
        first = false;
        out.append(name);
    }
    return out;
}

}  // namespace

std::vector<std::string> sorted_label_strings(const LabelType& labels) {
    std::vector<std::string_view> names;
    std::vector<const LabelType*> stack;
    inference::sorted_label_names(labels, names, stack);
    return std::vector<std::string>(names.begin(), names.end());
}

std::vector<PropertyType::Entry> props_to_simple(const model::PropertyMap& props) {
    std::vector<PropertyType::Entry> out;
    out.reserve(props.size());
    for (const auto& [name, value] : props) out.emplace_back(name, value_to_simple_type(value));
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

DescriptorType element_descriptor(const LabelType& labels, std::vector<PropertyType::Entry> props) {
    return DescriptorType{inference::label_from_names(sorted_label_strings(labels)),
                          PropertyType::closed(std::move(props))};
}

bool instance_admitted(const VariableType& instance, std::span<const VariableType> types) {
    for (const VariableType& t : types)
        if (VariableType::is_subtype(instance, t) && VariableType::is_subtype(t, instance)) return true;
    return false;
}

std::vector<PropertyType::Entry> instance_props_map(const VariableType& instance) {
    if (!instance.is(VariableType::Kind::Node) && !instance.is_edge()) return {};
    std::span<const PropertyType::Entry> entries = instance.desc().props.entries();
    return std::vector<PropertyType::Entry>(entries.begin(), entries.end());
}

void push_sample(std::vector<Violation>& samples, Violation violation) {
    std::size_t same_kind = 0;
    for (const Violation& v : samples)
        if (v.kind == violation.kind) ++same_kind;
    if (same_kind < ValidationReport::kMaxSamplesPerKind) samples.push_back(std::move(violation));
}

std::expected<void, std::string> validate_node_against_schema(const LabelType& labels,
                                                              const model::PropertyMap& props, const Schema& schema) {
    VariableType instance = VariableType::node(element_descriptor(labels, props_to_simple(props)));
    if (instance_admitted(instance, *schema.nodes)) return {};
    return std::unexpected(node_violation_message(labels));
}

std::string node_violation_message(const LabelType& labels) {
    return "G2000 graph type violation: inserted node with labels {" + joined_sorted_labels(labels) +
           "} does not match any node type in the active GRAPH TYPE";
}

std::string edge_violation_message(const LabelType& labels) {
    return "G2000 graph type violation: inserted edge with labels {" + joined_sorted_labels(labels) +
           "} does not match any edge type in the active GRAPH TYPE";
}

}  // namespace kelvra::typing
