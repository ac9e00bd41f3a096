// An INSERT path pattern flattened into its node and edge elements (`FlatEl`),
// and the label set a created element gets from its label expression.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "syntax/descriptor.hpp"
#include "syntax/path_pattern.hpp"
#include "types/label_type.hpp"

namespace kelvra::runtime::dm {

// One element of a flattened INSERT pattern; `desc` borrows the pattern's
// descriptor (null for an element written without one).
struct FlatEl {
    enum class Kind : std::uint8_t { Node, Edge };
    static constexpr std::uint8_t kRight = 0;  // edge directions
    static constexpr std::uint8_t kLeft = 1;
    static constexpr std::uint8_t kUndirected = 2;

    Kind kind = Kind::Node;
    const syntax::Descriptor* desc = nullptr;
    std::uint8_t direction = kRight;  // edges only

    bool is_node() const noexcept { return kind == Kind::Node; }
};

// The elements of one INSERT pattern, left to right, or why it cannot be inserted.
std::expected<std::vector<FlatEl>, std::string> flatten_insert_pattern(const syntax::PathPattern& pattern);

// The label set of a created element: none for `Star` and `Top`, else the
// distinct labels of a label or a conjunction of labels; anything else is refused.
std::expected<types::LabelType, std::string> labels_from_dtype(const types::LabelType& expr);

}  // namespace kelvra::runtime::dm
