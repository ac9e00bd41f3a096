// DescriptorType: the type of one node or edge, a label expression and a
// property record type; with inclusion and the text and debug forms.
#pragma once

#include <string>

#include "types/label_type.hpp"
#include "types/property_type.hpp"

namespace kelvra::types {

struct DescriptorType {
    // Default: the any-element descriptor (`Star`, open record of no entries).
    LabelType label;
    PropertyType props = PropertyType::open();

    static DescriptorType any() { return DescriptorType{}; }
    bool is_any() const noexcept;

    // Label inclusion, then (only when it holds) property inclusion.
    // Allocates nothing.
    static bool is_subtype(const DescriptorType& a, const DescriptorType& b) noexcept;

    // "*" for the any-element descriptor, else "<label> <props>".
    std::string to_string() const;
    void append_text(std::string& out) const;
    // "DescriptorType { label: ..., props: ... }".
    std::string debug_string() const;
    void append_debug(std::string& out) const;

    friend bool operator==(const DescriptorType& a, const DescriptorType& b) {
        return a.label == b.label && a.props == b.props;
    }
};

}  // namespace kelvra::types
