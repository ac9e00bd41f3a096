// The JSON reader: one whole document, strictly per the JSON grammar, into a
// positioned tree (value.hpp).
#pragma once

#include "json/error.hpp"
#include "json/value.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace kelvra::json {

namespace detail {
// A container being read: its node (when a tree is built), how many
// elements or members it has so far, and whether it is an object.
struct OpenContainer {
    std::size_t node;
    std::uint64_t count;
    bool object;
};
}  // namespace detail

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

// Checks text exactly as parse reads it (the same rules, depth limit, errors
// and positions) but keeps nothing of it: the error parse would give, or
// none.
std::optional<Error> validate(std::string_view text, std::size_t max_depth);

// Reads single values out of a larger text, one at a time, each into the
// same tree, whose memory the next read reuses: for a walk over the parts of
// a long document without a tree of all of it.
class ValueReader {
public:
    explicit ValueReader(std::size_t max_depth);

    // The value that begins at `offset` of `text` (after any white space),
    // read by parse's rules with `max_depth` counted from it, but ending
    // with the value: `end` receives the offset just past it. Error positions
    // count lines from `offset`. The value is valid until the next read.
    std::expected<Value, Error> read(std::string_view text, std::size_t offset, std::size_t& end);
    // Checks the value that begins at `offset` as read would, keeping
    // nothing: the offset just past it. `count`, when given, receives the
    // number of elements or members of an array or object (0 for other
    // values).
    std::expected<std::size_t, Error> skip(std::string_view text, std::size_t offset, std::uint64_t* count = nullptr);

private:
    std::size_t max_depth_;
    std::unique_ptr<detail::Tree> tree_;
    std::vector<detail::OpenContainer> stack_;
};

}  // namespace kelvra::json
