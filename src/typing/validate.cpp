// Validation of graph elements against a graph type; see validate.hpp.
#include "typing/validate.hpp"

#include <algorithm>
#include <optional>
#include <span>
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

bool equivalent(const VariableType& a, const VariableType& b) {
    return VariableType::is_subtype(a, b) && VariableType::is_subtype(b, a);
}

bool same_labels(const DescriptorType& a, const DescriptorType& b) {
    return LabelType::is_subtype(a.label, b.label) && LabelType::is_subtype(b.label, a.label);
}

// The closed instance record `instance` with every property added as `Null`
// that the closed record type `type` lists with a type admitting null and the
// instance lacks; nullopt when it lacks none. An absent property reads as
// null, so such an instance conforms as if it had the property with a null.
std::optional<PropertyType> absent_as_null(const PropertyType& instance, const PropertyType& type) {
    if (!instance.is(PropertyType::Kind::Closed) || !type.is(PropertyType::Kind::Closed)) return std::nullopt;
    const std::span<const PropertyType::Entry> have = instance.entries();
    const SimpleType null(SimpleType::Kind::Null);
    std::vector<PropertyType::Entry> completed;
    bool added = false;
    std::size_t i = 0;
    for (const PropertyType::Entry& wanted : type.entries()) {
        while (i < have.size() && have[i].first < wanted.first) ++i;
        if (i < have.size() && have[i].first == wanted.first) continue;
        if (!SimpleType::is_subtype(null, wanted.second)) continue;
        if (!added) completed.assign(have.begin(), have.end());
        added = true;
        completed.emplace_back(wanted.first, null);
    }
    if (!added) return std::nullopt;
    return PropertyType::closed(std::move(completed));
}

// `desc` with its record completed against `type`'s; `changed` is set when
// something was added.
DescriptorType completed_desc(const DescriptorType& desc, const DescriptorType& type, bool& changed) {
    std::optional<PropertyType> props = absent_as_null(desc.props, type.props);
    if (!props) return desc;
    changed = true;
    return DescriptorType{desc.label, std::move(*props)};
}

VariableType completed_node(const VariableType& node, const VariableType& type, bool& changed) {
    if (!type.is(VariableType::Kind::Node)) return node;
    bool here = false;
    DescriptorType desc = completed_desc(node.desc(), type.desc(), here);
    if (!here) return node;
    changed = true;
    return VariableType::node(std::move(desc));
}

// Whether the instance conforms to one element type: it is equivalent to
// it, or becomes so once the properties it lacks that the type's records
// (the element's and, for an edge, its endpoints') list as nullable are read
// as nulls. An undirected edge is completed against either orientation of
// its type's endpoints.
bool conforms(const VariableType& instance, const VariableType& type) {
    if (equivalent(instance, type)) return true;
    if (instance.kind() != type.kind() || !same_labels(instance.desc(), type.desc())) return false;
    if (instance.is(VariableType::Kind::Node)) {
        bool changed = false;
        VariableType node = completed_node(instance, type, changed);
        return changed && equivalent(node, type);
    }
    if (!instance.is_edge()) return false;
    auto with_ends = [&](const VariableType& left, const VariableType& right) {
        bool changed = false;
        DescriptorType desc = completed_desc(instance.desc(), type.desc(), changed);
        VariableType l = completed_node(instance.left(), left, changed);
        VariableType r = completed_node(instance.right(), right, changed);
        return changed &&
               equivalent(VariableType::make_edge(instance.kind(), std::move(desc), std::move(l), std::move(r)), type);
    };
    return with_ends(type.left(), type.right()) ||
           (instance.is(VariableType::Kind::EdgeNonDirectional) && with_ends(type.right(), type.left()));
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
    for (const auto& [name, value] : props) {
        if (!value.is_null()) out.emplace_back(name, value_to_simple_type(value));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

DescriptorType element_descriptor(const LabelType& labels, std::vector<PropertyType::Entry> props) {
    return DescriptorType{inference::label_from_names(sorted_label_strings(labels)),
                          PropertyType::closed(std::move(props))};
}

bool instance_admitted(const VariableType& instance, std::span<const VariableType> types) {
    for (const VariableType& t : types)
        if (conforms(instance, t)) return true;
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
