// Errors for decoders that read typed data from a parsed JSON tree, worded as
// the usual serde messages and positioned at the value where reading stopped.
#pragma once

#include "json/error.hpp"
#include "json/value.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace kelvra::json {

// The description of a value in "invalid type" and "invalid value" messages:
// null, boolean `true`, integer `5`, floating point `1.5`, string "x"
// (debug-escaped), sequence, map.
std::string describe(const Value& v);

// "invalid type: {describe(v)}, expected {expected}", at v's last byte.
Error invalid_type(const Value& v, std::string_view expected);
// "invalid value: {describe(v)}, expected {expected}", at v's last byte.
Error invalid_value(const Value& v, std::string_view expected);
// "invalid length {length}, expected {expected}", at v's last byte.
Error invalid_length(const Value& v, std::size_t length, std::string_view expected);
// "missing field `{name}`", at the object's closing brace.
Error missing_field(const Value& object, std::string_view name);
// "duplicate field `{key}`", at the end of the repeated key.
Error duplicate_field(const Member& member);
// "unknown variant `{name}`, expected {one of}" at the name's last byte, where
// the expectation is `A`, `A` or `B`, or one of `A`, `B`, `C`; "there are no
// variants" for an empty list; name must be a string value. unknown_field
// words the same for fields.
Error unknown_variant(const Value& name, std::span<const std::string_view> expected);
Error unknown_field(const Value& name, std::span<const std::string_view> expected);

}  // namespace kelvra::json
