// The shape of an INSERT path pattern as the executor walks it: the pattern
// flattened into its node and edge elements (`FlatEl`), and the label set a
// created element gets from its written label expression.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "syntax/descriptor.hpp"
#include "syntax/path_pattern.hpp"
#include "types/label_type.hpp"

namespace kelvra::runtime::dm {

// One element of a flattened INSERT pattern. `desc` borrows the descriptor
// from the pattern, which outlives the list; null for an element written
// without one.
struct FlatEl {
    enum class Kind : std::uint8_t { Node, Edge };
    // Edge directions: 0 pointing right, 1 pointing left, 2 undirected.
    static constexpr std::uint8_t kRight = 0;
    static constexpr std::uint8_t kLeft = 1;
    static constexpr std::uint8_t kUndirected = 2;

    Kind kind = Kind::Node;
    const syntax::Descriptor* desc = nullptr;
    std::uint8_t direction = kRight;  // edges only

    bool is_node() const noexcept { return kind == Kind::Node; }
};

// The elements of one INSERT pattern; besides the errors of `flatten_into`,
// "empty INSERT path pattern" and "INSERT path pattern must start and end
// with a node".
std::expected<std::vector<FlatEl>, std::string> flatten_insert_pattern(const syntax::PathPattern& pattern);

// The label set of an element created from a label expression: no label for
// `Star` (nothing written) and `Top`; for a label or a conjunction of labels,
// its distinct labels in written order, as a stored label set. Anything else
// is refused: an empty set, a union, a negation, and a conjunction holding
// any part that is not a label.
std::expected<types::LabelType, std::string> labels_from_dtype(const types::LabelType& expr);

}  // namespace kelvra::runtime::dm
