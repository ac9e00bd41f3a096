// The token cursor through which every grammar rule reads a statement's
// tokens, with the operations that produce the grammar's common messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parser/token.hpp"

namespace kelvra::parser {

// The result of a grammar step: a value or the message that ends the parse.
template <class T>
using ParseResult = std::expected<T, std::string>;

// The cursor of one parse: the token list, which always ends with Eof, and the
// index of the current token.
//
// Invariant: the list is non-empty and its last token, and only that one, is
// Eof. `pos` may pass the Eof index by a step that moves past Eof and then
// fails; every read clamps to Eof, so no read ever leaves the list.
class Parser {
public:
    // Throws InternalError when `tokens` does not end with Eof.
    explicit Parser(std::vector<Token> tokens);

    std::size_t pos() const noexcept { return pos_; }
    // Returns the cursor to a position remembered earlier (backtracking).
    void set_pos(std::size_t pos) noexcept { pos_ = pos; }
    const std::vector<Token>& tokens() const noexcept { return tokens_; }

    // The token at `pos`, or Eof once `pos` has moved past it.
    const Token& current() const noexcept { return at(pos_); }
    // The token `ahead` places after the current one, clamped to Eof.
    const Token& peek(std::size_t ahead = 1) const noexcept { return at(pos_ + ahead); }

    // Moves past the current token, whatever it is, and returns a copy of it.
    Token advance();

    // True when the current token equals `token` (kind and payload).
    bool check(const Token& token) const noexcept { return current() == token; }
    // True when the current token has kind `kind`, whatever its payload.
    bool check(TokenKind kind) const noexcept { return current().is(kind); }
    // check, and on success moves past the token.
    bool eat(const Token& token) noexcept;
    bool eat(TokenKind kind) noexcept;
    // Moves past the current token when it equals `token`, else fails with
    // "expected <token>, got <current>".
    ParseResult<void> expect(const Token& token);
    // As above for a kind, named by the kind's name in the message.
    ParseResult<void> expect(TokenKind kind);

    // Moves first; the token moved past must be a Number.
    ParseResult<std::int64_t> expect_number();
    // Moves first; the token moved past must be a Name. `clause` ("SET",
    // "REMOVE") leads the message.
    ParseResult<std::string> expect_var_name(std::string_view clause);

    // Name keywords are words the lexer leaves as names (TO, WHEN, MOD, CASE,
    // ...); they match a Name whose text equals `word` ignoring ASCII case.
    // Moves past a matching current token and returns true; else false.
    bool eat_name_keyword(std::string_view word) noexcept;
    // True when the token after the current one exists and matches `word`.
    bool peek_name_keyword(std::string_view word) const noexcept;
    // eat_name_keyword, failing with "expected <word>, got <current>".
    ParseResult<void> expect_name_keyword(std::string_view word);

    // Moves first: a Name gives (its text, false), the keyword DEFAULT gives
    // ("DEFAULT", true), anything else fails.
    ParseResult<std::pair<std::string, bool>> graph_type_name_or_default();

private:
    const Token& at(std::size_t i) const noexcept {
        return i < tokens_.size() ? tokens_[i] : tokens_.back();
    }

    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
};

}  // namespace kelvra::parser
