// The error of reading or decoding a JSON document: a message and the
// position where reading stopped.
//
// Position convention, shared by the reader, the tree and the decoders built
// on it: lines are numbered from 1 and only a line feed starts a new line;
// columns count bytes from 1 within their line. A syntax error points at the
// offending byte (for "trailing characters" the first byte after the value);
// an error at the end of the input points just after the last byte (after a
// final line feed that is column 1 of the next line). Errors a decoder raises
// about a value point at the value's last byte.
#pragma once

#include <cstddef>
#include <string>

namespace kelvra::json {

struct Position {
    std::size_t line = 1;
    std::size_t column = 1;

    friend bool operator==(const Position&, const Position&) = default;
};

struct Error {
    std::string message;
    Position position;

    // "{message} at line {line} column {column}".
    std::string to_string() const;
};

}  // namespace kelvra::json
