// One edge step from a node variable: a pattern `(v)-[e]->(f)` or
// `(v)<-[e]-(f)` (either end may be v) whose descriptors test at most one
// label each, and property comparisons with constants on the far node only.
// Such a step's matches from a node are the directed edges of that label
// leaving (or entering) it whose far end passes the far node's tests, so they
// can be counted for every node at once from the edge list and a set of
// allowed far nodes.
#include "runtime/engine/walk_counts.hpp"

#include <vector>

namespace kelvra::runtime::engine {

using P = syntax::PathPattern;

// The outer optional is absent when the descriptor tests more than one label or
// anything else (pushed-down comparisons allowed with `preds`), the inner one
// when it tests no label.
std::optional<std::optional<std::string_view>> plain_label(const std::optional<syntax::Descriptor>& desc, bool preds) {
    return plain_label(desc ? &*desc : nullptr, preds);
}

// "Nothing else": no property type and no property-map entry.
std::optional<std::optional<std::string_view>> plain_label(const syntax::Descriptor* desc, bool preds) {
    if (desc == nullptr) return std::optional<std::string_view>{};
    const types::DescriptorType& t = desc->dtype;
    if (!t.props.is(types::PropertyType::Kind::Open) || !t.props.entries().empty()) return std::nullopt;
    if (!desc->value_filters.empty() || (!preds && !desc->value_preds.empty())) return std::nullopt;
    if (t.label.is(types::LabelType::Kind::Star)) return std::optional<std::string_view>{};
    if (t.label.is(types::LabelType::Kind::Label)) return std::optional<std::string_view>{t.label.name()};
    return std::nullopt;
}

namespace {

std::optional<std::string_view> var_of(const std::optional<syntax::Descriptor>& desc) {
    if (!desc || !desc->var) return std::nullopt;
    return std::string_view(*desc->var);
}

}  // namespace

bool chain_elements(const syntax::PathPattern& pattern, std::vector<const syntax::PathPattern*>& out) {
    if (const auto* c = pattern.get_if<P::Concat>())
        return chain_elements(*c->left, out) && chain_elements(*c->right, out);
    if (pattern.kind() == P::Kind::Node || pattern.kind() == P::Kind::EdgeRight ||
        pattern.kind() == P::Kind::EdgeLeft) {
        out.push_back(&pattern);
        return true;
    }
    return false;
}

// Absent for a condition left as a filter, a second label, a property type, a
// named edge or far node that repeats a variable, an undirected or
// any-direction edge, a test on v's own node.
std::optional<EdgeStep> edge_step_from(const syntax::PathPattern& pattern, std::string_view var) {
    std::vector<const P*> parts;
    if (!chain_elements(pattern, parts) || parts.size() != 3) return std::nullopt;
    if (parts[0]->kind() != P::Kind::Node || parts[2]->kind() != P::Kind::Node || parts[1]->kind() == P::Kind::Node) {
        return std::nullopt;
    }
    const bool left_is_var = var_of(*parts[0]->element_desc()) == var;
    const bool right_is_var = var_of(*parts[2]->element_desc()) == var;
    if (left_is_var == right_is_var) return std::nullopt;
    const std::optional<syntax::Descriptor>& own = *(left_is_var ? parts[0] : parts[2])->element_desc();
    const std::optional<syntax::Descriptor>& far = *(left_is_var ? parts[2] : parts[0])->element_desc();
    const std::optional<syntax::Descriptor>& edge = *parts[1]->element_desc();
    // v's own node is tested by the head, never here.
    if (own->dtype != types::DescriptorType::any() || !own->value_filters.empty() || !own->value_preds.empty()) {
        return std::nullopt;
    }
    const std::optional<std::string_view> edge_var = var_of(edge);
    const std::optional<std::string_view> far_var = var_of(far);
    if (edge_var && (*edge_var == var || edge_var == far_var)) return std::nullopt;
    const auto edge_label = plain_label(edge, false);
    const auto far_label = plain_label(far, true);
    if (!edge_label || !far_label) return std::nullopt;
    EdgeStep step;
    step.outgoing = (parts[1]->kind() == P::Kind::EdgeRight) == left_is_var;
    step.edge_label = *edge_label;
    step.far_label = *far_label;
    step.far = far ? &*far : nullptr;
    step.near = *own->var;
    return step;
}

std::optional<std::string_view> lone_label_node(const syntax::PathPattern& pattern, std::string_view* var) {
    const auto* node = pattern.get_if<P::Node>();
    if (node == nullptr || !node->desc || !node->desc->var) return std::nullopt;
    const auto label = plain_label(node->desc, false);
    if (!label || !*label) return std::nullopt;
    if (var != nullptr) *var = *node->desc->var;
    return *label;
}

}  // namespace kelvra::runtime::engine
