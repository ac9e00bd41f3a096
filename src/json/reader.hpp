// The JSON reader: one whole document, strictly per the JSON grammar, into a
// positioned tree (value.hpp).
#pragma once

#include "json/error.hpp"
#include "json/value.hpp"

#include <cstddef>
#include <expected>
#include <string_view>

namespace kelvra::json {

// Reads text as exactly one JSON value with only JSON white space (space, tab,
// line feed, carriage return) around it. Arrays and objects may nest
// max_depth levels deep; the opening bracket of level max_depth + 1 fails with
// "recursion limit exceeded". The reader uses no recursion.
//
// Numbers: see Kind. Doubles are correctly rounded; beyond the double range a
// number becomes an infinity, below it zero. "-0" is the Int 0.
// Strings must be valid UTF-8 ("invalid UTF-8" at the bad byte), without raw
// control characters; every JSON escape is decoded, surrogate pairs included.
// A lone leading surrogate fails with "unexpected end of hex escape" (no
// escape follows) or "lone leading surrogate in hex escape" (the next escape
// is no trailing surrogate); a lone trailing surrogate with "invalid unicode
// code point".
//
// Syntax error messages: "EOF while parsing a value", "EOF while parsing a
// list", "EOF while parsing an object", "EOF while parsing a string",
// "expected value", "expected ident", "expected `:`", "expected `,` or `]`",
// "expected `,` or `}`", "key must be a string", "trailing comma",
// "trailing characters", "invalid escape", "invalid number". Positions follow
// the convention in error.hpp.
std::expected<Document, Error> parse(std::string_view text, std::size_t max_depth);

}  // namespace kelvra::json
