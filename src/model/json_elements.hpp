// The node and edge objects of a JSON graph document as the import reads
// them: the members it looks at, and the limits on a document's nesting and
// on its number of nodes and edges. Shared by the import into an in-memory
// graph and the import that hands a document's elements to the writer one by
// one, so that both read every element alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace kelvra::model::json_elements {

// Documents nested deeper than this fail to parse: deep enough for any real
// graph document, shallow enough that every later recursive walk of a value
// is safe.
constexpr std::size_t kMaxJsonDepth = 512;
constexpr std::size_t kMaxElements = std::numeric_limits<std::uint32_t>::max();

// The members of a node or edge object that the import reads, found in one
// pass over its members; for a repeated key the last one wins. All absent
// when the element is no object.
struct ElementFields {
    std::optional<json::Value> id, labels, endpoints, directionality, props;
};

ElementFields read_fields(const json::Value& element);

// The text of a string value; absent for anything else.
std::optional<std::string_view> string_of(const std::optional<json::Value>& v);

// The value of the member `key` of an object (the last one of that name)
// when it is an array; absent otherwise.
std::optional<json::Value> array_member(const json::Value& v, std::string_view key);

// The names of a "labels" member into `out`; false when it is absent, not an
// array or holds a non-string. Emptiness is the caller's test.
bool read_labels(const std::optional<json::Value>& labels, std::vector<std::string>& out);

}  // namespace kelvra::model::json_elements
