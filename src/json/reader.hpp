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
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::json {

// A member of the root object that a check notes: the last one with its key.
struct RootMember {
    bool present = false;
    std::uint64_t value_at = 0;  // document offset where its value begins
    std::uint64_t count = 0;     // elements or members of the value (0 for others)
};

namespace detail {
// A container being read: its node (when a tree is built), how many
// elements or members it has so far, and whether it is an object.
struct OpenContainer {
    std::size_t node;
    std::uint64_t count;
    bool object;
};

// Where a check stands between two tokens: what may come next.
enum class Phase : std::uint8_t {
    Value,       // a value
    Opened,      // the first element or member, or the close, of a container just opened
    AfterValue,  // a comma or the close of the enclosing container, or the end
    AfterComma,  // the next element or member
    Key,         // a member's key (its opening quote)
    Colon,       // the colon after a key
};

// The state of a check at the start of a token: resuming there with the
// same open containers reads on as if the text had never been cut.
struct CheckPoint {
    Phase phase = Phase::Value;
    std::uint64_t pos = 0;         // document offset of the token
    std::size_t line = 1;          // the line being read
    std::uint64_t line_start = 0;  // document offset where it begins
};

// The root members a check looks out for, by their keys as written.
struct RootWatch {
    std::vector<std::string> keys;
    std::vector<RootMember> found;  // one per key
    std::size_t current = 0;        // the key of the member being read (keys.size() for another)
    bool escaped = false;           // a root key is written with an escape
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

// Checks a document, or one value in it, as validate and ValueReader::skip
// do, from text handed over in windows: consecutive stretches of the
// document, so that no more of it than one window need be held. A token cut
// by a window's end is read again from its start in the next window; no
// error comes from a window's end unless the window ends the document.
class StreamCheck {
public:
    enum class Step { Done, Failed, NeedsMore };

    explicit StreamCheck(std::size_t max_depth) : max_depth_(max_depth) {}

    // Starts a check at document offset `offset`: of the rest of the
    // document when `whole` (only white space may follow the value), else of
    // the one value there. Error positions count lines from `offset`.
    void start(std::uint64_t offset, bool whole);

    // Has each check of a whole document note, for each of `keys`, the last
    // member of the root object with that key. Keys are matched as written:
    // when a root key is written with an escape, the notes are unknown.
    void note_root_members(std::vector<std::string> keys);
    // After Done: the notes, one per key, unless unknown.
    std::optional<std::span<const RootMember>> root_members() const;

    // Reads on in `window`, the document's bytes from document offset `base`
    // on, which must include resume_at(); `last` when it runs to the end of
    // the document. NeedsMore: the window ended first, and the next window
    // must begin at or before resume_at() and reach further than this one.
    Step run(std::string_view window, std::uint64_t base, bool last);

    std::uint64_t resume_at() const { return point_.pos; }
    // After Done: the document offset just past the value (for a whole
    // document, its end), and the number of elements or members of the
    // value when it is an array or an object (0 otherwise).
    std::uint64_t end() const { return end_; }
    std::uint64_t outer_count() const { return outer_count_; }
    // After Failed: why.
    Error take_error() { return std::move(error_); }

private:
    std::size_t max_depth_;
    bool whole_ = true;
    detail::CheckPoint point_;
    std::vector<detail::OpenContainer> stack_;
    std::uint64_t end_ = 0;
    std::uint64_t outer_count_ = 0;
    Error error_;
    detail::RootWatch watch_;
};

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
    // Without `to_the_end`, `text` is a window that stops short of the end of
    // the document: a value that runs into the window's end fails, and
    // ran_out() tells that it is to be read again from a longer window.
    std::expected<Value, Error> read(std::string_view text, std::size_t offset, std::size_t& end,
                                     bool to_the_end = true);
    // True when the last read failed only because its window ended.
    bool ran_out() const { return ran_out_; }
    // Checks the value that begins at `offset` as read would, keeping
    // nothing: the offset just past it. `count`, when given, receives the
    // number of elements or members of an array or object (0 for other
    // values).
    std::expected<std::size_t, Error> skip(std::string_view text, std::size_t offset, std::uint64_t* count = nullptr);

private:
    std::size_t max_depth_;
    std::unique_ptr<detail::Tree> tree_;
    std::vector<detail::OpenContainer> stack_;
    bool ran_out_ = false;
};

}  // namespace kelvra::json
