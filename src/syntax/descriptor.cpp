// Descriptor: deep copy and text and debug forms.
#include "syntax/descriptor.hpp"

#include <ostream>

#include "syntax/debug_form.hpp"

namespace kelvra::syntax {

Descriptor Descriptor::clone() const {
    // var, dtype and value_preds are copied as values. Only the filter expressions need their own
    // clone, and each keeps its key and position.
    Descriptor d{var, dtype, {}, value_preds};
    d.value_filters.reserve(value_filters.size());
    for (const auto& [key, e] : value_filters) d.value_filters.emplace_back(key, e.clone());
    return d;
}

// Writes only the variable and the type: "a: " followed by the type's text, or the type alone when
// var is empty.
void Descriptor::fmt(std::string& out) const {
    if (var) {
        out.append(*var);
        out.append(": ");
    }
    dtype.append_text(out);
}

std::string Descriptor::to_string() const {
    std::string out;
    fmt(out);
    return out;
}

void Descriptor::debug(std::string& out) const {
    detail::Fields f(out, "Descriptor");
    detail::debug_opt_str(f.field("var"), var);
    dtype.append_debug(f.field("dtype"));
    detail::debug_named_items(f.field("value_filters"), value_filters);
    // Each predicate is written as ("key", operator name, value's debug form).
    detail::debug_list(f.field("value_preds"), value_preds, [](std::string& o, const ValuePred& p) {
        o.push_back('(');
        detail::debug_str(o, p.key);
        o.append(", ");
        o.append(op_name(p.op));
        o.append(", ");
        p.value.debug(o);
        o.push_back(')');
    });
    f.close();
}

std::string Descriptor::debug_string() const {
    std::string out;
    debug(out);
    return out;
}

// Streams the debug form, not the fmt text.
std::ostream& operator<<(std::ostream& os, const Descriptor& d) { return os << d.debug_string(); }

}  // namespace kelvra::syntax
