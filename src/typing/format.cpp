// The user-facing text form of graph types; see format.hpp.
#include "typing/format.hpp"

#include <vector>

#include "support/format.hpp"
#include "support/unicode.hpp"
#include "types/shared_node.hpp"

namespace kelvra::typing::format {

namespace {

// The bottom symbol, written for the Zero variant of simple, property and variable types alike.
constexpr std::string_view kBottom = "⊥";

// Lists `open`, the node `x` and `close` as pieces of a text being written.
template <class T>
void push_wrapped(std::vector<types::detail::TextItem<T>>& items, std::string_view open, const T& x, std::string_view close) {
    // The middle piece holds the address of `x`, not a copy, so `x` must stay alive until the
    // queued pieces are written; callers always pass a part of the type being written.
    items.push_back({open});
    items.push_back({&x});
    items.push_back({close});
}

void append_simple_type(std::string& out, const types::SimpleType& type) {
    using Item = types::detail::TextItem<types::SimpleType>;
    using K = types::SimpleType::Kind;
    // The callback appends a leaf's text straight to `o`; a composite kind writes nothing itself
    // and instead queues text pieces and pointers to its parts in `items`.
    types::detail::write_iteratively(out, type, [](const types::SimpleType& t, std::vector<Item>& items, std::string& o) {
        // A Union operand is parenthesized so nested unions keep their grouping: Union(Union(INT,
        // FLOAT), BOOL) is written "(INT | FLOAT) | BOOL", while any other operand is queued bare.
        auto operand = [&items](const types::SimpleType& x) {
            if (x.is(K::Union)) {
                push_wrapped(items, "(", x, ")");
            } else {
                items.push_back({&x});
            }
        };
        switch (t.kind()) {
            case K::Z: o.append("INT"); break;
            case K::F: o.append("FLOAT"); break;
            case K::B: o.append("BOOL"); break;
            case K::S: o.append("STRING"); break;
            case K::Star: o.append("ANY"); break;
            case K::Null: o.append("NULL"); break;
            case K::Zero: o.append(kBottom); break;
            case K::Union:
                operand(t.first());
                items.push_back({" | "});
                operand(t.second());
                break;
            case K::Group:
                push_wrapped(items, "group<", t.element(), ">");
                break;
            case K::List:
                push_wrapped(items, "LIST<", t.element(), ">");
                break;
            // Fields keep their stored order as "{name TYPE, name TYPE}"; `first` suppresses the
            // separator before the first field, and a record with no fields gives "{}".
            case K::Record: {
                items.push_back({"{"});
                bool first = true;
                for (const types::SimpleType::Field& f : t.fields()) {
                    if (!first) items.push_back({", "});
                    first = false;
                    // The view points into the field's name inside `t`, which outlives the write.
                    items.push_back({std::string_view(f.first)});
                    items.push_back({" "});
                    items.push_back({&f.second});
                }
                items.push_back({"}"});
                break;
            }
            case K::Node: o.append("NODE"); break;
            case K::Edge: o.append("EDGE"); break;
            case K::Path: o.append("PATH"); break;
            case K::Date: o.append("DATE"); break;
            case K::LocalDatetime: o.append("LOCAL DATETIME"); break;
        }
    });
}

void append_label(std::string& out, const types::LabelType& label) {
    using Item = types::detail::TextItem<types::LabelType>;
    using K = types::LabelType::Kind;
    types::detail::write_iteratively(out, label, [](const types::LabelType& t, std::vector<Item>& items, std::string& o) {
        // Only And and Or operands are parenthesized, so Neg(And(A, B)) gives "!(A&B)" but Neg(A)
        // gives "!A".
        auto operand = [&items](const types::LabelType& x) {
            if (x.is(K::And) || x.is(K::Or)) {
                push_wrapped(items, "(", x, ")");
            } else {
                items.push_back({&x});
            }
        };
        switch (t.kind()) {
            case K::Label: o.append(t.name()); break;
            // Star and Top write nothing at all; `append_descriptor` relies on this empty output
            // to drop the colon that it wrote ahead of the label.
            case K::Star:
            case K::Top: break;
            case K::Empty: o.append("ε"); break;
            case K::And:
            case K::Or:
                operand(t.first());
                items.push_back({t.is(K::And) ? "&" : "|"});
                operand(t.second());
                break;
            case K::Neg:
                items.push_back({"!"});
                operand(t.operand());
                break;
        }
    });
}

// Writes "name TYPE" entries joined with ", "; an empty span writes nothing.
void append_field_map(std::string& out, std::span<const types::PropertyType::Entry> fields) {
    bool first = true;
    for (const types::PropertyType::Entry& f : fields) {
        if (!first) out.append(", ");
        first = false;
        out.append(f.first);
        out.push_back(' ');
        append_simple_type(out, f.second);
    }
}

void append_property_record(std::string& out, const types::PropertyType& props) {
    switch (props.kind()) {
        case types::PropertyType::Kind::Open:
            // An open record with no entries writes nothing, so an unconstrained property record
            // vanishes from its descriptor; with entries it is marked open by a trailing "*", e.g.
            // "{age INT, *}".
            if (props.entries().empty()) return;
            out.push_back('{');
            append_field_map(out, props.entries());
            out.append(", *}");
            return;
        case types::PropertyType::Kind::Closed:
            // A closed record always shows its braces, so an empty one is written "{}".
            out.push_back('{');
            append_field_map(out, props.entries());
            out.push_back('}');
            return;
        case types::PropertyType::Kind::Zero: out.append(kBottom); return;
    }
}

// Node descriptors are parenthesized, edge descriptors bare; the label comes
// after a colon, and a space separates label and record when both show.
void append_descriptor(std::string& out, const types::DescriptorType& desc, bool node) {
    if (node) out.push_back('(');
    // The colon is written speculatively and removed again when the label turns out to produce no
    // text.
    std::size_t label_start = out.size();
    out.push_back(':');
    append_label(out, desc.label);
    // The label wrote something only if the text grew past the colon; e.g. label Person gives
    // "(:Person", while a Star label leaves just "(:" and the colon is cut.
    bool has_label = out.size() > label_start + 1;
    if (!has_label) out.resize(label_start);
    std::size_t props_start = out.size();
    if (has_label) out.push_back(' ');
    append_property_record(out, desc.props);
    if (has_label && out.size() == props_start + 1) out.resize(props_start);
    if (node) out.push_back(')');
}

// This adapter and the next match the (function, untyped pointer) piece form, so a descriptor can
// be queued as one item and written later.
void write_node_descriptor(std::string& out, const void* desc) {
    append_descriptor(out, *static_cast<const types::DescriptorType*>(desc), true);
}

void write_edge_descriptor(std::string& out, const void* desc) {
    append_descriptor(out, *static_cast<const types::DescriptorType*>(desc), false);
}

// Writes `type`; only the root uses `names` (for the endpoints of an edge).
void append_variable(std::string& out, const types::VariableType& type, const NodeTypeNames* names) {
    using Item = types::detail::TextItem<types::VariableType>;
    using K = types::VariableType::Kind;
    // The root's address lets the callback tell the top-level type from the nested types it is
    // later called for.
    const types::VariableType* root = &type;
    auto expand = [root, names](const types::VariableType& t, std::vector<Item>& items, std::string& o) {
        // Only the root edge names its endpoints, so a union branch or group element that is
        // itself an edge is always written with full descriptors.
        const NodeTypeNames* own_names = &t == root ? names : nullptr;
        // A Node endpoint becomes "(name)" when the names know its descriptor, otherwise its full
        // node descriptor; any other endpoint type is parenthesized. E.g. a directed KNOWS edge
        // between Person nodes named "person" gives "(person)-[:KNOWS]->(person)".
        auto endpoint = [&items, own_names](const types::VariableType& e) {
            if (e.is(K::Node)) {
                if (own_names != nullptr) {
                    if (std::optional<std::string_view> name = own_names->get(e.desc())) {
                        items.push_back({"("});
                        items.push_back({*name});
                        items.push_back({")"});
                        return;
                    }
                }
                items.push_back({&write_node_descriptor, &e.desc()});
            } else {
                push_wrapped(items, "(", e, ")");
            }
        };
        switch (t.kind()) {
            // A Node is written in full here and queues nothing.
            case K::Node: append_descriptor(o, t.desc(), true); break;
            case K::EdgeDirectional:
            case K::EdgeNonDirectional: {
                bool directed = t.is(K::EdgeDirectional);
                endpoint(t.left());
                // Directed edges use "-[" and "]->"; undirected edges use "~[" and "]~".
                items.push_back({directed ? "-[" : "~["});
                items.push_back({&write_edge_descriptor, &t.desc()});
                items.push_back({directed ? "]->" : "]~"});
                endpoint(t.right());
                break;
            }
            case K::Union:
                // Both union branches are always parenthesized, giving "(A) | (B)", unlike the
                // simple-type form, which wraps only nested unions.
                push_wrapped(items, "(", t.first(), ") | (");
                items.push_back({&t.second()});
                items.push_back({")"});
                break;
            case K::Group:
                push_wrapped(items, "group<", t.element(), ">");
                break;
            case K::Null: o.append("Null"); break;
            case K::Path: o.append("PATH"); break;
            case K::Scalar: append_simple_type(o, t.scalar_type()); break;
            case K::Zero: o.append(kBottom); break;
        }
    };
    types::detail::write_iteratively(out, type, expand);
}

}  // namespace

// Identical descriptors collapse because the key is the descriptor's text.
NodeTypeNames NodeTypeNames::of(const types::Schema& schema) {
    NodeTypeNames result;
    std::map<std::string, std::size_t, std::less<>> uses;
    std::size_t position = 0;
    for (const types::VariableType& type : *schema.nodes) {
        // The position advances before the Node check, so skipped entries still count. E.g. nodes
        // (:Person), (:Person {x INT}) and ({}) are named "person", "person_2" and "t3".
        ++position;
        if (!type.is(types::VariableType::Kind::Node)) continue;
        std::string key = format_node_descriptor(type.desc());
        // A duplicate descriptor keeps the first name and does not use up a suffix.
        if (result.names_.contains(key)) continue;
        std::string base = name_from_labels(type.desc().label).value_or(support::format("t{}", position));
        // `uses` counts how often each base name has been handed out; the first use keeps the bare
        // base and later ones append "_" and the count.
        std::size_t use = ++uses[base];
        std::string name = use == 1 ? std::move(base) : support::format("{}_{}", base, use);
        result.names_.emplace(std::move(key), std::move(name));
    }
    return result;
}

std::optional<std::string_view> NodeTypeNames::get(const types::DescriptorType& desc) const {
    // The descriptor is re-formatted on every lookup so its key matches the one `of` stored; the
    // returned view points into this map and lives as long as it does.
    auto it = names_.find(format_node_descriptor(desc));
    if (it == names_.end()) return std::nullopt;
    return std::string_view(it->second);
}

std::string format_schema(const types::Schema& schema) {
    // Names are built only when edge types exist, and are dropped if none were found, so node
    // lines get a "name = " prefix only when there are edges to refer to them.
    std::optional<NodeTypeNames> names;
    if (!schema.edges->empty()) {
        names = NodeTypeNames::of(schema);
        if (names->empty()) names.reset();
    }
    std::string out;
    if (!schema.nodes->empty()) {
        out.append("Node types:\n");
        for (const types::VariableType& type : *schema.nodes) {
            out.append("    ");
            if (names && type.is(types::VariableType::Kind::Node)) {
                if (std::optional<std::string_view> name = names->get(type.desc())) {
                    out.append(*name);
                    out.append(" = ");
                }
            }
            // Node lines pass no names, since names only replace edge endpoints.
            append_variable(out, type, nullptr);
            out.push_back('\n');
        }
    }
    if (!schema.edges->empty()) {
        // The blank line separates the two sections and appears only when both are present.
        if (!schema.nodes->empty()) out.push_back('\n');
        out.append("Edge types:\n");
        // Points into the optional declared above, which stays alive for the whole loop.
        const NodeTypeNames* used = names ? &*names : nullptr;
        for (const types::VariableType& type : *schema.edges) {
            out.append("    ");
            append_variable(out, type, used);
            out.push_back('\n');
        }
    }
    // Both lists empty leaves nothing written, so a placeholder line is written instead.
    if (out.empty()) out.append("(empty schema)\n");
    return out;
}

std::optional<std::string> name_from_labels(const types::LabelType& label) {
    std::vector<std::string_view> labels = types::LabelType::required_labels(label);
    if (labels.empty()) return std::nullopt;
    std::string name;
    bool first = true;
    for (std::string_view l : labels) {
        if (!first) name.push_back('_');
        first = false;
        // Works one UTF-8 code point at a time; `decode_utf8` reports the byte length in `len`.
        // E.g. required labels Person and Bank-Account, in that order, give "person_bank_account".
        for (std::size_t pos = 0; pos < l.size();) {
            std::size_t len = 0;
            char32_t c = support::decode_utf8(l, pos, len);
            pos += len;
            if (support::is_alphanumeric(c))
                support::append_lower(name, c);
            else
                name.push_back('_');
        }
    }
    return name;
}

std::string format_variable_with(const types::VariableType& type, const NodeTypeNames* names) {
    std::string out;
    append_variable(out, type, names);
    return out;
}

std::string format_endpoint_with(const types::VariableType& endpoint, const NodeTypeNames* names) {
    // Follows the same endpoint rules as `append_variable` but yields a standalone string;
    // non-Node endpoints are formatted without names.
    if (endpoint.is(types::VariableType::Kind::Node)) {
        if (names != nullptr) {
            if (std::optional<std::string_view> name = names->get(endpoint.desc()))
                return support::format("({})", *name);
        }
        return format_node_descriptor(endpoint.desc());
    }
    return support::format("({})", format_variable_with(endpoint, nullptr));
}

// This text is also the key under which `NodeTypeNames` stores and looks up names.
std::string format_node_descriptor(const types::DescriptorType& desc) {
    std::string out;
    append_descriptor(out, desc, true);
    return out;
}

std::string format_edge_descriptor(const types::DescriptorType& desc) {
    std::string out;
    append_descriptor(out, desc, false);
    return out;
}

std::string format_property_record(const types::PropertyType& props) {
    std::string out;
    append_property_record(out, props);
    return out;
}

std::string format_field_map(std::span<const types::PropertyType::Entry> fields) {
    std::string out;
    append_field_map(out, fields);
    return out;
}

std::string format_simple_type(const types::SimpleType& type) {
    std::string out;
    append_simple_type(out, type);
    return out;
}

std::string format_label(const types::LabelType& label) {
    std::string out;
    append_label(out, label);
    return out;
}

}  // namespace kelvra::typing::format
