/*
 * Reads the members of a JSON node or edge element and checks a node. read_fields gathers the
 * members the import uses in one pass, and string_of and read_labels turn them into text.
 * check_node combines these into a node's name and labels, and check_edge in the header reuses the
 * same helpers.
 */
#include "model/json_elements.hpp"

namespace kelvra::model::json_elements {

ElementFields read_fields(const json::Value& element) {
    ElementFields f;
    if (!element.is_object()) return f;
    for (const json::Member& m : element.members()) {
        std::optional<json::Value>* slot = nullptr;
        // Switching on the key's length lets most other keys fail without a text comparison;
        // emplace replaces an earlier value, so a repeated key keeps its last one.
        switch (m.key.size()) {
            case 2: slot = m.key == "id" ? &f.id : nullptr; break;
            case 5: slot = m.key == "props" ? &f.props : nullptr; break;
            case 6: slot = m.key == "labels" ? &f.labels : nullptr; break;
            case 9: slot = m.key == "endpoints" ? &f.endpoints : nullptr; break;
            case 14: slot = m.key == "directionality" ? &f.directionality : nullptr; break;
            default: break;
        }
        if (slot) slot->emplace(m.value);
    }
    return f;
}

std::optional<std::string_view> string_of(const std::optional<json::Value>& v) {
    if (!v || !v->is_string()) return std::nullopt;
    return v->as_string();
}

std::optional<json::Value> array_member(const json::Value& v, std::string_view key) {
    if (!v.is_object()) return std::nullopt;
    auto m = v.find(key);
    if (!m || !m->is_array()) return std::nullopt;
    return m;
}

bool read_labels(const std::optional<json::Value>& labels, std::vector<std::string>& out) {
    out.clear();
    if (!labels || !labels->is_array()) return false;
    for (json::Value label : labels->elements()) {
        if (!label.is_string()) return false;
        out.emplace_back(label.as_string());
    }
    return true;
}

std::expected<std::string_view, std::string> check_node(const ElementFields& f, std::vector<std::string>& labels) {
    const std::optional<std::string_view> id = string_of(f.id);
    if (!id) return std::unexpected(std::string("node missing 'id'"));
    // An absent, non-array, non-string or empty labels member all give this same message.
    if (!read_labels(f.labels, labels) || labels.empty())
        return std::unexpected(support::format("node {} missing 'labels'", *id));
    return *id;
}

}  // namespace kelvra::model::json_elements
