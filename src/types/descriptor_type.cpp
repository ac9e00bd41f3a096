// DescriptorType: inclusion and text forms.
#include "types/descriptor_type.hpp"

namespace kelvra::types {

bool DescriptorType::is_any() const noexcept {
    // Only the exact default descriptor counts as any: a `Star` label with an open record of no
    // entries. An open record with entries, or any other label, is not any.
    return label.is(LabelType::Kind::Star) && props.is(PropertyType::Kind::Open) && props.entries().empty();
}

bool DescriptorType::is_subtype(const DescriptorType& a, const DescriptorType& b) noexcept {
    // The `&&` short-circuits, so property inclusion is never computed for descriptors whose
    // labels already fail.
    return LabelType::is_subtype(a.label, b.label) && PropertyType::is_subtype(a.props, b.props);
}

void DescriptorType::append_text(std::string& out) const {
    // The any descriptor prints as a bare `*`, so its label and property text never reach the
    // general form below.
    if (is_any()) {
        out.push_back('*');
        return;
    }
    label.append_text(out);
    out.push_back(' ');
    props.append_text(out);
}

std::string DescriptorType::to_string() const {
    std::string out;
    append_text(out);
    return out;
}

void DescriptorType::append_debug(std::string& out) const {
    out.append("DescriptorType { label: ");
    label.append_debug(out);
    out.append(", props: ");
    props.append_debug(out);
    out.append(" }");
}

std::string DescriptorType::debug_string() const {
    std::string out;
    append_debug(out);
    return out;
}

}  // namespace kelvra::types
