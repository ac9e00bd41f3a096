// Element tests of the matcher: label expressions on stored label sets,
// property records against property types, pushed-down predicates.
#include "runtime/engine/match_element.hpp"

#include <string>
#include <utility>
#include <vector>

#include "runtime/value_compare.hpp"

namespace kelvra::runtime::engine {

using typing::LabelType;
using typing::PropertyType;
using typing::SimpleType;

bool carries_label(const LabelType& labels, std::string_view name) noexcept {
    const LabelType* set = &labels;
    for (;;) {
        switch (set->kind()) {
            case LabelType::Kind::Label: return set->name() == name;
            case LabelType::Kind::And:
                if (carries_label(set->first(), name)) return true;
                set = &set->second();
                continue;
            default: return false;
        }
    }
}

bool labels_satisfy(const LabelType& labels, const LabelType& expr) noexcept {
    switch (expr.kind()) {
        case LabelType::Kind::Label: return carries_label(labels, expr.name());
        case LabelType::Kind::Star:
        case LabelType::Kind::Top: return true;
        case LabelType::Kind::Empty: return labels.is(LabelType::Kind::Star);
        case LabelType::Kind::And: return labels_satisfy(labels, expr.first()) && labels_satisfy(labels, expr.second());
        case LabelType::Kind::Or: return labels_satisfy(labels, expr.first()) || labels_satisfy(labels, expr.second());
        case LabelType::Kind::Neg: return !labels_satisfy(labels, expr.operand());
    }
    return false;
}

bool label_expr_is_trivial(const LabelType& expr) noexcept {
    return expr.is(LabelType::Kind::Star) || expr.is(LabelType::Kind::Top);
}

SimpleType element_value_type(const model::Value& value) {
    using K = model::Value::Kind;
    switch (value.kind()) {
        case K::Null: return SimpleType();
        case K::Int: return SimpleType(SimpleType::Kind::Z);
        case K::Float: return SimpleType(SimpleType::Kind::F);
        case K::Str: return SimpleType(SimpleType::Kind::S);
        case K::Bool: return SimpleType(SimpleType::Kind::B);
        case K::Node: return SimpleType(SimpleType::Kind::Node);
        case K::Edge: return SimpleType(SimpleType::Kind::Edge);
        case K::Path: return SimpleType(SimpleType::Kind::Path);
        case K::Date: return SimpleType(SimpleType::Kind::Date);
        case K::LocalDatetime: return SimpleType(SimpleType::Kind::LocalDatetime);
        case K::List: {
            const model::List& items = value.as_list();
            if (items.empty()) return SimpleType::list(SimpleType(SimpleType::Kind::Star));
            SimpleType element;
            for (const model::Value& item : items) element = SimpleType::union_(element, element_value_type(item));
            return SimpleType::list(std::move(element));
        }
        case K::Record: {
            std::vector<SimpleType::Field> fields;
            fields.reserve(value.as_record().size());
            for (const auto& [name, field] : value.as_record()) fields.emplace_back(name, element_value_type(field));
            return SimpleType::record(std::move(fields));
        }
    }
    return SimpleType();
}

PropertyType check_record(const model::PropertyMap& props) {
    std::vector<PropertyType::Entry> entries;
    entries.reserve(props.size());
    for (const auto& [name, value] : props) entries.emplace_back(name, element_value_type(value));
    return PropertyType::closed(std::move(entries));
}

namespace {

// The type of a property value against the type the pattern lists for it.
bool value_fits(const model::Value& value, const SimpleType& wanted) {
    if (wanted.is(SimpleType::Kind::Star)) return true;
    return SimpleType::is_subtype(element_value_type(value), wanted);
}

}  // namespace

bool props_satisfy(const model::PropertyMap& props, const PropertyType& pattern) {
    // The element's record is closed: against an open pattern every listed
    // name must be present with a fitting type; against a closed one the
    // names must also be exactly the listed ones.
    switch (pattern.kind()) {
        case PropertyType::Kind::Zero: return false;
        case PropertyType::Kind::Closed:
            if (props.size() != pattern.entries().size()) return false;
            break;
        case PropertyType::Kind::Open: break;
    }
    for (const PropertyType::Entry& entry : pattern.entries()) {
        const auto it = props.find(std::string_view(entry.first));
        if (it == props.end() || !value_fits(it->second, entry.second)) return false;
    }
    return true;
}

bool check_value_preds(std::span<const syntax::ValuePred> preds, const model::PropertyMap& props) {
    if (props.empty()) return preds.empty();
    for (const syntax::ValuePred& pred : preds) {
        const auto it = props.find(std::string_view(pred.key));
        if (it == props.end() || !cmp_values(it->second, pred.op, pred.value)) return false;
    }
    return true;
}

bool descriptor_reads_props(const syntax::Descriptor& desc) noexcept {
    const PropertyType& props = desc.dtype.props;
    return !desc.value_preds.empty() || !props.is(PropertyType::Kind::Open) || !props.entries().empty();
}

}  // namespace kelvra::runtime::engine
