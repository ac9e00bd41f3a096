// The test of one stored node or edge against the descriptor of an element
// pattern: its label expression evaluated on the element's own labels, its
// property type against the element's property record, and the pushed-down
// property predicates. Also the candidate-free element filters `filter_node`
// and `filter_edge` that every scan and step of the matcher applies.
//
// A test allocates nothing of its own: labels are read only when the label
// expression is not the wildcard, properties only when the descriptor has a
// property type with entries or a predicate, and neither read builds an
// instance type.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "model/graph_access.hpp"
#include "model/property_map.hpp"
#include "model/value.hpp"
#include "syntax/descriptor.hpp"
#include "typing/label_type.hpp"
#include "typing/property_type.hpp"
#include "typing/simple_type.hpp"

namespace kelvra::runtime::engine {

// Whether the label set `labels` (one Label, a right-nested And of labels, or
// Star for none) holds `name`.
bool carries_label(const typing::LabelType& labels, std::string_view name) noexcept;

// The label expression `expr` evaluated as a boolean formula on the element
// whose label set is `labels`: a label holds when the element carries it;
// `&`, `|`, `!` are conjunction, disjunction and negation; the wildcard and
// Top hold for every element; Empty holds for an element without labels.
bool labels_satisfy(const typing::LabelType& labels, const typing::LabelType& expr) noexcept;

// Whether `expr` holds for every element, so that its labels need not be read.
bool label_expr_is_trivial(const typing::LabelType& expr) noexcept;

// The static type of a property value: int, float, str, bool and the temporal
// and element kinds by their namesakes; Null the empty type; a list the list
// of its elements' union (of Star when empty); a record the record of its
// fields' types.
typing::SimpleType element_value_type(const model::Value& value);

// The closed property record of an element: every property with the type of
// its value.
typing::PropertyType check_record(const model::PropertyMap& props);

// Whether the element's closed property record (`check_record`) is included
// in `pattern`, decided without building the record.
bool props_satisfy(const model::PropertyMap& props, const typing::PropertyType& pattern);

// Every predicate in order must find its property and hold under
// `cmp_values`; an element without properties passes only an empty list.
bool check_value_preds(std::span<const syntax::ValuePred> preds, const model::PropertyMap& props);

// Whether the descriptor's test reads the element's properties.
bool descriptor_reads_props(const syntax::Descriptor& desc) noexcept;

namespace detail {

template <class ReadLabels, class ReadProps>
bool filter_element(const syntax::Descriptor* desc, ReadLabels&& read_labels, ReadProps&& read_props) {
    if (desc == nullptr) return true;
    if (!label_expr_is_trivial(desc->dtype.label) && !labels_satisfy(read_labels(), desc->dtype.label)) return false;
    if (!descriptor_reads_props(*desc)) return true;
    const model::PropertyMap props = read_props();
    return props_satisfy(props, desc->dtype.props) && check_value_preds(desc->value_preds, props);
}

}  // namespace detail

// True when node `n` matches the descriptor; an absent descriptor accepts.
template <model::GraphAccess G>
bool filter_node(const G& store, std::uint32_t n, const syntax::Descriptor* desc) {
    return detail::filter_element(
        desc, [&] { return store.node_labels(n); }, [&] { return store.node_props(n); });
}

// True when edge `e` matches the descriptor; an absent descriptor accepts.
template <model::GraphAccess G>
bool filter_edge(const G& store, std::uint32_t e, const syntax::Descriptor* desc) {
    return detail::filter_element(
        desc, [&] { return store.edge_labels(e); }, [&] { return store.edge_props(e); });
}

}  // namespace kelvra::runtime::engine
