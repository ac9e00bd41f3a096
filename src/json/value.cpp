// Access to the nodes of a parsed JSON document.
#include "json/value.hpp"

#include "support/error.hpp"

#include <algorithm>
#include <bit>
#include <limits>

namespace kelvra::json {

Position detail::Tree::position_of(std::size_t offset) const {
    // line_starts is ascending and begins with 0, so the line holding offset
    // is the last start not after it.
    auto it = std::upper_bound(line_starts.begin(), line_starts.end(), offset);
    const auto line = static_cast<std::size_t>(it - line_starts.begin());
    // Lines and columns count from 1: with line_starts {0, 10, 25} and offset 12, upper_bound
    // stops at 25, so the line is 2 and the column is 12 - 10 + 1 = 3.
    return Position{line, offset - *(it - 1) + 1};
}

template <>
Member Members::iterator::operator*() const {
    const detail::Node& key = tree_->nodes[index_];
    return Member{std::string_view(tree_->strings).substr(key.bits, key.extra), Value(tree_, index_),
                  Value(tree_, index_ + 1)};
}

void Value::check_kind(Kind k) const {
    KELVRA_CHECK(kind() == k, "JSON value accessed as the wrong kind");
}

bool Value::as_bool() const {
    check_kind(Kind::Bool);
    // Any nonzero payload reads as true.
    return node().bits != 0;
}

std::int64_t Value::as_int() const {
    check_kind(Kind::Int);
    // Int nodes keep the two's-complement bit pattern in the unsigned payload, and bit_cast
    // recovers it unchanged.
    return std::bit_cast<std::int64_t>(node().bits);
}

std::uint64_t Value::as_uint() const {
    check_kind(Kind::UInt);
    return node().bits;
}

double Value::as_double() const {
    check_kind(Kind::Double);
    // The payload holds the double's raw bits.
    return std::bit_cast<double>(node().bits);
}

std::string_view Value::as_string() const {
    check_kind(Kind::String);
    return std::string_view(tree_->strings).substr(node().bits, node().extra);
}

std::optional<std::int64_t> Value::to_int64() const {
    if (kind() == Kind::Int) return as_int();
    return std::nullopt;
}

std::optional<std::uint64_t> Value::to_uint64() const {
    if (kind() == Kind::UInt) return as_uint();
    // A non-negative Int also converts, so 5 gives 5 while -1 gives nullopt.
    if (kind() == Kind::Int && as_int() >= 0) return static_cast<std::uint64_t>(as_int());
    return std::nullopt;
}

std::optional<double> Value::to_double() const {
    switch (kind()) {
        // Integers above 2^53 in magnitude may be rounded by this conversion.
        case Kind::Int: return static_cast<double>(as_int());
        case Kind::UInt: return static_cast<double>(as_uint());
        case Kind::Double: return as_double();
        default: return std::nullopt;
    }
}

std::size_t Value::size() const {
    KELVRA_CHECK(is_array() || is_object(), "size of a JSON scalar");
    return node().bits;
}

Elements Value::elements() const {
    check_kind(Kind::Array);
    return Elements(tree_, index_ + 1, node().extra);
}

Members Value::members() const {
    check_kind(Kind::Object);
    return Members(tree_, index_ + 1, node().extra);
}

// The scan covers every member without stopping early, so with duplicate keys the last one wins; a
// missing key gives nullopt.
std::optional<Value> Value::find(std::string_view key) const {
    std::optional<Value> found;
    for (const Member& m : members()) {
        if (m.key == key) found = m.value;
    }
    return found;
}

}  // namespace kelvra::json
