// Element tests of the matcher: label expressions on stored label sets,
// property records against property types, pushed-down predicates.
//
// Labels are read only when the label expression is not the wildcard,
// properties only when the descriptor has a property type with entries or a
// predicate, and neither read builds an instance type. A store that reads
// single properties is asked only for the names the descriptor lists, unless
// its property type is closed.
#include "runtime/engine/match_element.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/property_map.hpp"
#include "model/value.hpp"
#include "runtime/engine/eval_context.hpp"
#include "runtime/value_compare.hpp"
#include "types/property_type.hpp"
#include "types/simple_type.hpp"

namespace kelvra::runtime::engine {

using types::LabelType;
using types::PropertyType;
using types::SimpleType;

bool label_expr_is_trivial(const LabelType& expr) noexcept {
    return expr.is(LabelType::Kind::Star) || expr.is(LabelType::Kind::Top);
}

namespace {

// Whether the type of `value` (`value_type`) is included in `wanted`.
bool property_value_fits(const model::Value& value, const SimpleType& wanted) {
    if (wanted.is(SimpleType::Kind::Star)) return true;
    return SimpleType::is_subtype(value_type(value), wanted);
}


// Whether the element's closed property record (every property with the type
// of its value) is included in `pattern`, decided without building the
// record.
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
        if (it == props.end() || !property_value_fits(it->second, entry.second)) return false;
    }
    return true;
}


// Every predicate in order must find its property and hold under
// `cmp_values`; an element without properties passes only an empty list.
bool check_value_preds(std::span<const syntax::ValuePred> preds, const model::PropertyMap& props) {
    if (props.empty()) return preds.empty();
    for (const syntax::ValuePred& pred : preds) {
        const auto it = props.find(std::string_view(pred.key));
        if (it == props.end() || !cmp_values(it->second, pred.op, pred.value)) return false;
    }
    return true;
}

}  // namespace

bool descriptor_reads_props(const syntax::Descriptor& desc) noexcept {
    const PropertyType& props = desc.dtype.props;
    return !desc.value_preds.empty() || !props.is(PropertyType::Kind::Open) || !props.entries().empty();
}

namespace detail {

bool filter_element(const GraphView& store, std::uint32_t id, bool edge, const syntax::Descriptor& desc) {
    if (!label_expr_is_trivial(desc.dtype.label) && !store.labels_hold(edge, id, desc.dtype.label)) return false;
    if (!descriptor_reads_props(desc)) return true;
    const types::PropertyType& type = desc.dtype.props;
    if (store.reads_single_properties()) {
        // Against an open type or the predicates only the listed names count,
        // and a missing one fails either test.
        if (type.is(PropertyType::Kind::Zero)) return false;
        if (type.is(PropertyType::Kind::Open)) {
            for (const PropertyType::Entry& entry : type.entries()) {
                const std::optional<model::Value> v = store.single_property(edge, id, entry.first);
                if (!v || !property_value_fits(*v, entry.second)) return false;
            }
            for (const syntax::ValuePred& pred : desc.value_preds) {
                const std::optional<model::Value> v = store.single_property(edge, id, pred.key);
                if (!v || !cmp_values(*v, pred.op, pred.value)) return false;
            }
            return true;
        }
    }
    const model::PropertyMap props = edge ? store.edge_props(id) : store.node_props(id);
    return props_satisfy(props, type) && check_value_preds(desc.value_preds, props);
}

}  // namespace detail

}  // namespace kelvra::runtime::engine
