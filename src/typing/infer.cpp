// Inference of a graph type from stored data; see infer.hpp.
#include "typing/infer.hpp"

#include <algorithm>
#include <utility>

namespace kelvra::typing::inference {

namespace {

using SK = types::SimpleType::Kind;

// Whether every value of type `a` is a value of type `b`. Unlike the lenient
// `SimpleType::is_subtype` (which accepts `Star` on the left and either
// branch of a union), this never claims an inclusion that does not hold, so
// skipping an included member type never loses a value. Recursion is bounded
// by the depth of the types, which inference keeps small.
bool included(const types::SimpleType& a, const types::SimpleType& b) {
    // Zero is included in everything and everything is included in Star. A union on the left is
    // split first, so that each of its branches may match a different branch on the right:
    // Union(INT, STRING) ⊆ Union(STRING, INT) holds because INT and STRING each match one branch.
    // Splitting the right side first would compare the whole left union against STRING alone and
    // fail.
    if (a.is(SK::Zero) || b.is(SK::Star)) return true;
    if (a.is(SK::Union)) return included(a.first(), b) && included(a.second(), b);
    if (b.is(SK::Union)) return included(a, b.first()) || included(a, b.second());
    // Different kinds never include each other, so INT is not included in FLOAT, and Star on the
    // left is included only in Star.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case SK::Group:
        case SK::List: return included(a.element(), b.element());
        // Records are compared by position: the same number of fields with the same names in the
        // same order, each field type included in its counterpart.
        case SK::Record: {
            auto fa = a.fields();
            auto fb = b.fields();
            if (fa.size() != fb.size()) return false;
            for (std::size_t i = 0; i < fa.size(); ++i)
                if (fa[i].first != fb[i].first || !included(fa[i].second, fb[i].second)) return false;
            return true;
        }
        // Every remaining kind has no parts, so an equal kind means an equal type.
        default: return true;
    }
}

// The value type of `value` found `level` levels down, with its depth.
types::SimpleType convert(const model::Value& value, std::size_t level, std::size_t& depth) {
    // `depth` reports the nesting levels of the returned type; a leaf has depth 1.
    depth = 1;
    switch (value.kind()) {
        // A null becomes Zero, which any union already includes, so a null adds no alternative;
        // callers turn a Zero that survives into Null.
        case model::Value::Kind::Null: return types::SimpleType(SK::Zero);
        case model::Value::Kind::Int: return types::SimpleType(SK::Z);
        case model::Value::Kind::Float: return types::SimpleType(SK::F);
        case model::Value::Kind::Str: return types::SimpleType(SK::S);
        case model::Value::Kind::Bool: return types::SimpleType(SK::B);
        case model::Value::Kind::Date: return types::SimpleType(SK::Date);
        case model::Value::Kind::LocalDatetime: return types::SimpleType(SK::LocalDatetime);
        case model::Value::Kind::Node:
        case model::Value::Kind::Edge:
        case model::Value::Kind::Path: return types::SimpleType(SK::Star);
        case model::Value::Kind::List:
        case model::Value::Kind::Record: break;
    }
    // At the depth limit, lists and records give up their structure and become Star.
    if (level >= kMaxInferredDepth) return types::SimpleType(SK::Star);
    if (value.is_list()) {
        const model::List& list = value.as_list();
        if (list.empty()) {
            depth = 2;
            // An empty list says nothing about its elements, so it becomes LIST<ANY>, with depth
            // 2.
            return types::SimpleType::list(types::SimpleType(SK::Star));
        }
        TypeUnion elements;
        for (const model::Value& v : list) {
            std::size_t d = 1;
            types::SimpleType t = convert(v, level + 1, d);
            elements.add(std::move(t), d);
        }
        // A list holding only nulls leaves the union at Zero, so its element type becomes Null.
        types::SimpleType element = elements.type().is(SK::Zero) ? types::SimpleType(SK::Null) : elements.type();
        // For example, [1, "a"] unions INT and STRING into a depth-2 union, so the list has depth
        // 3; a result past the limit collapses to Star with depth 1.
        depth = elements.depth() + 1;
        if (depth > kMaxInferredDepth) {
            depth = 1;
            return types::SimpleType(SK::Star);
        }
        return types::SimpleType::list(std::move(element));
    }
    const model::Record& record = value.as_record();
    std::vector<types::SimpleType::Field> fields;
    fields.reserve(record.size());
    std::size_t deepest = 0;
    for (const auto& [name, v] : record) {
        std::size_t d = 1;
        types::SimpleType t = convert(v, level + 1, d);
        // A null field becomes Null, since a record keeps every field it has.
        if (t.is(SK::Zero)) t = types::SimpleType(SK::Null);
        deepest = std::max(deepest, d);
        fields.emplace_back(name, std::move(t));
    }
    // A record is one level deeper than its deepest field.
    depth = deepest + 1;
    if (depth > kMaxInferredDepth) {
        depth = 1;
        return types::SimpleType(SK::Star);
    }
    return types::SimpleType::record(std::move(fields));
}

}  // namespace

types::SimpleType value_to_simple_type(const model::Value& value) {
    std::size_t depth = 1;
    return convert(value, 0, depth);
}

void TypeUnion::add_value(const model::Value& value) {
    std::size_t depth = 1;
    types::SimpleType t = convert(value, 0, depth);
    add(std::move(t), depth);
}

void TypeUnion::add(types::SimpleType type, std::size_t depth) {
    // A type already included adds nothing; since Zero is included in anything, null values never
    // change the union.
    if (included(type, type_)) return;
    if (type_.is(SK::Zero)) {
        type_ = std::move(type);
        depth_ = depth;
        alternatives_ = 1;
    } else {
        // Each new alternative raises the depth by one over the deeper side and adds to the
        // alternative count.
        type_ = types::SimpleType::union_(type_, type);
        depth_ = std::max(depth_, depth) + 1;
        ++alternatives_;
    }
    // Too many alternatives or too much depth collapses the union to Star; every later type is
    // then included in Star, so the union stays Star.
    if (alternatives_ > kMaxAlternatives || depth_ > kMaxInferredDepth) {
        type_ = types::SimpleType(SK::Star);
        depth_ = 1;
    }
}

void Group::update(const model::PropertyMap& member_props) {
    // `count` counts every member, while `present` counts only the members that have a non-null
    // value for that property.
    ++count;
    for (const auto& [name, value] : member_props) {
        // A null property is an absent one.
        if (value.is_null()) continue;
        auto it = props.find(name);
        if (it == props.end()) it = props.emplace(name, PropertySeen{}).first;
        ++it->second.present;
        it->second.type.add_value(value);
    }
}

std::vector<types::PropertyType::Entry> Group::property_types() const {
    std::vector<types::PropertyType::Entry> out;
    out.reserve(props.size());
    for (const auto& [name, seen] : props) {
        // A property whose union is still Zero is shown as Null.
        types::SimpleType t = seen.type.type().is(SK::Zero) ? types::SimpleType(SK::Null) : seen.type.type();
        // A property missing from some members also admits null: if 3 nodes are seen and only 2
        // have an INT age, age becomes INT | NULL.
        if (seen.present < count) t = types::SimpleType::union_(t, types::SimpleType(SK::Null));
        out.emplace_back(name, std::move(t));
    }
    return out;
}

void sorted_label_names(const types::LabelType& labels, std::vector<std::string_view>& out,
                        std::vector<const types::LabelType*>& stack) {
    // `out` and `stack` are buffers the caller reuses between calls, so both are cleared first.
    out.clear();
    // A lone label needs no traversal.
    if (labels.is(types::LabelType::Kind::Label)) {
        out.push_back(labels.name());
        return;
    }
    stack.clear();
    stack.push_back(&labels);
    while (!stack.empty()) {
        const types::LabelType* cur = stack.back();
        stack.pop_back();
        if (cur->is(types::LabelType::Kind::Label)) {
            out.push_back(cur->name());
        } else if (cur->is(types::LabelType::Kind::And)) {
            stack.push_back(&cur->second());
            stack.push_back(&cur->first());
        }
    }
    // Equal names are equal bytes, so an unstable sort gives the stable order.
    std::sort(out.begin(), out.end());
}

types::LabelType label_from_names(std::span<const std::string> names) {
    // No names gives the star label; otherwise the label is built from the listed names.
    return names.empty() ? types::LabelType::star() : types::LabelType::from_list(names);
}

types::VariableType node_variable_type(std::span<const std::string> labels, const Group& group) {
    // A node's property record is closed and holds exactly the properties seen on its group.
    return types::VariableType::node({label_from_names(labels), types::PropertyType::closed(group.property_types())});
}

types::VariableType edge_variable_type(const EdgeKey& key, const Group& group, const NodeGroups& node_groups) {
    auto endpoint = [&node_groups](const std::vector<std::string>& labels) {
        // An endpoint whose label set has its own node group uses that group's full node type;
        // otherwise it becomes a node with those labels and an open record with no entries.
        auto it = node_groups.find(labels);
        if (it != node_groups.end()) return node_variable_type(labels, it->second);
        return types::VariableType::node({label_from_names(labels), types::PropertyType::open()});
    };
    types::DescriptorType desc{label_from_names(key.labels), types::PropertyType::closed(group.property_types())};
    return types::VariableType::make_edge(
        key.directed ? types::VariableType::Kind::EdgeDirectional : types::VariableType::Kind::EdgeNonDirectional,
        std::move(desc), endpoint(key.src_labels), endpoint(key.tgt_labels));
}

types::Schema schema_from_groups(const NodeGroups& node_groups, const EdgeGroups& edge_groups) {
    types::Schema::List nodes;
    nodes.reserve(node_groups.size());
    // Node types follow the iteration order of `node_groups`, and edge types that of
    // `edge_groups`; the schema keeps both orders.
    for (const auto& [labels, group] : node_groups) nodes.push_back(node_variable_type(labels, group));
    types::Schema::List edges;
    edges.reserve(edge_groups.size());
    for (const auto& [key, group] : edge_groups) edges.push_back(edge_variable_type(key, group, node_groups));
    return types::Schema::from_parts(std::move(nodes), std::move(edges));
}

namespace detail {

std::vector<std::string> to_strings(std::span<const std::string_view> names) {
    // Copies the views into owned strings.
    return std::vector<std::string>(names.begin(), names.end());
}

}  // namespace detail

}  // namespace kelvra::typing::inference
