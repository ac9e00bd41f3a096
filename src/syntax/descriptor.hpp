// Descriptor: the filler of one element pattern (its variable, its label and
// property type, its property-map filters and the pushed-down property
// predicates), with structural equality, deep copy and text and debug forms.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/value.hpp"
#include "syntax/expr.hpp"
#include "types/descriptor_type.hpp"

namespace kelvra::syntax {

// A comparison of one property of the element with a constant, as the
// optimizer pushes it down: key, comparison operator, constant.
struct ValuePred {
    std::string key;
    BinOp op = BinOp::Eq;
    model::Value value;

    bool operator==(const ValuePred&) const = default;
};

struct Descriptor {
    // Default: no variable, the any-element type, no filters and no predicates
    // (the filler of an element written without one).
    std::optional<std::string> var;
    types::DescriptorType dtype;
    // key: expression entries of the element's property map, as written.
    std::vector<std::pair<std::string, Expr>> value_filters;
    std::vector<ValuePred> value_preds;

    bool operator==(const Descriptor&) const = default;

    Descriptor clone() const;

    // "a: KNOWS {*}", or the type alone without a variable ("*"). Filters and
    // predicates are not written.
    void fmt(std::string& out) const;
    std::string to_string() const;
    // "Descriptor { var: Some(\"a\"), dtype: ..., value_filters: [], value_preds: [] }".
    void debug(std::string& out) const;
    std::string debug_string() const;
};

std::ostream& operator<<(std::ostream& os, const Descriptor& d);

}  // namespace kelvra::syntax
