// Validation of graph elements against a graph type; see validate.hpp.
#include "typing/validate.hpp"

#include <algorithm>
#include <span>
#include <utility>

namespace kelvra::typing {

namespace {

std::string joined_sorted_labels(const types::LabelType& labels) {
    std::string out;
    bool first = true;
    for (const std::string& name : sorted_label_strings(labels)) {
        if (!first) out.push_back(',');
        first = false;
        out.append(name);
    }
    return out;
}

bool equivalent(const types::VariableType& a, const types::VariableType& b) {
    return types::VariableType::is_subtype(a, b) && types::VariableType::is_subtype(b, a);
}

bool same_labels(const types::DescriptorType& a, const types::DescriptorType& b) {
    return types::LabelType::is_subtype(a.label, b.label) && types::LabelType::is_subtype(b.label, a.label);
}

bool same_type(const types::SimpleType& a, const types::SimpleType& b) {
    return types::SimpleType::is_subtype(a, b) && types::SimpleType::is_subtype(b, a);
}

// Whether an instance record is equivalent to a record type once every
// property the instance lacks is read as null (a property is null exactly
// when it is absent). Between closed records: the names they share have
// equivalent types, the instance has no name the type lacks, and each name
// only the type lists has a type equivalent to Null under the lenient
// inclusion (a union with Null, or Star). Other records must be equivalent as
// they are. Allocates nothing.
bool record_conforms(const types::PropertyType& instance, const types::PropertyType& type) {
    if (!instance.is(types::PropertyType::Kind::Closed) || !type.is(types::PropertyType::Kind::Closed)) {
        return types::PropertyType::is_subtype(instance, type) && types::PropertyType::is_subtype(type, instance);
    }
    const std::span<const types::PropertyType::Entry> have = instance.entries();
    const types::SimpleType null(types::SimpleType::Kind::Null);
    std::size_t i = 0;
    for (const types::PropertyType::Entry& wanted : type.entries()) {
        if (i < have.size() && have[i].first < wanted.first) return false;  // a name the type lacks
        if (i < have.size() && have[i].first == wanted.first) {
            if (!same_type(have[i].second, wanted.second)) return false;
            ++i;
        } else if (!same_type(null, wanted.second)) {
            return false;
        }
    }
    return i == have.size();
}

bool desc_conforms(const types::DescriptorType& instance, const types::DescriptorType& type) {
    return same_labels(instance, type) && record_conforms(instance.props, type.props);
}

bool node_conforms(const types::VariableType& instance, const types::VariableType& type) {
    return instance.is(types::VariableType::Kind::Node) && type.is(types::VariableType::Kind::Node) &&
           desc_conforms(instance.desc(), type.desc());
}

// Whether the instance conforms to one element type: it is equivalent to it,
// or becomes so once the properties it (or, for an edge, either endpoint)
// lacks are read as nulls. An undirected edge may meet its type's endpoints
// in either orientation.
bool conforms(const types::VariableType& instance, const types::VariableType& type) {
    if (equivalent(instance, type)) return true;
    if (instance.kind() != type.kind()) return false;
    if (instance.is(types::VariableType::Kind::Node)) return desc_conforms(instance.desc(), type.desc());
    if (!instance.is_edge() || !desc_conforms(instance.desc(), type.desc())) return false;
    if (node_conforms(instance.left(), type.left()) && node_conforms(instance.right(), type.right())) return true;
    return instance.is(types::VariableType::Kind::EdgeNonDirectional) && node_conforms(instance.left(), type.right()) &&
           node_conforms(instance.right(), type.left());
}

}  // namespace

std::vector<std::string> sorted_label_strings(const types::LabelType& labels) {
    std::vector<std::string_view> names;
    std::vector<const types::LabelType*> stack;
    inference::sorted_label_names(labels, names, stack);
    return std::vector<std::string>(names.begin(), names.end());
}

std::vector<types::PropertyType::Entry> props_to_simple(const model::PropertyMap& props) {
    std::vector<types::PropertyType::Entry> out;
    out.reserve(props.size());
    for (const auto& [name, value] : props) {
        if (!value.is_null()) out.emplace_back(name, value_to_simple_type(value));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

types::DescriptorType element_descriptor(const types::LabelType& labels, std::vector<types::PropertyType::Entry> props) {
    return types::DescriptorType{inference::label_from_names(sorted_label_strings(labels)),
                          types::PropertyType::closed(std::move(props))};
}

bool instance_admitted(const types::VariableType& instance, std::span<const types::VariableType> types) {
    for (const types::VariableType& t : types)
        if (conforms(instance, t)) return true;
    return false;
}

std::vector<types::PropertyType::Entry> instance_props_map(const types::VariableType& instance) {
    if (!instance.is(types::VariableType::Kind::Node) && !instance.is_edge()) return {};
    std::span<const types::PropertyType::Entry> entries = instance.desc().props.entries();
    return std::vector<types::PropertyType::Entry>(entries.begin(), entries.end());
}

void push_sample(std::vector<Violation>& samples, Violation violation) {
    std::size_t same_kind = 0;
    for (const Violation& v : samples)
        if (v.kind == violation.kind) ++same_kind;
    if (same_kind < ValidationReport::kMaxSamplesPerKind) samples.push_back(std::move(violation));
}

std::expected<void, std::string> validate_node_against_schema(const types::LabelType& labels,
                                                              const model::PropertyMap& props, const types::Schema& schema) {
    types::VariableType instance = types::VariableType::node(element_descriptor(labels, props_to_simple(props)));
    if (instance_admitted(instance, *schema.nodes)) return {};
    return std::unexpected(node_violation_message(labels));
}

std::string node_violation_message(const types::LabelType& labels) {
    return "G2000 graph type violation: inserted node with labels {" + joined_sorted_labels(labels) +
           "} does not match any node type in the active GRAPH TYPE";
}

std::string edge_violation_message(const types::LabelType& labels) {
    return "G2000 graph type violation: inserted edge with labels {" + joined_sorted_labels(labels) +
           "} does not match any edge type in the active GRAPH TYPE";
}

}  // namespace kelvra::typing
