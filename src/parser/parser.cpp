/*
 * Implements the Parser cursor: moving past tokens, matching them by kind, by exact token or by
 * case-insensitive name keyword, and turning a mismatch into an "expected X, got Y" message. Every
 * read goes through current(), which falls back to Eof, so the steps that move before they check
 * (expect_number, expect_var_name, graph_type_name_or_default) may push pos_ past Eof on failure
 * without reading outside the list.
 */
#include "parser/parser.hpp"

#include "support/error.hpp"
#include "support/format.hpp"

namespace kelvra::parser {
namespace {

// std::unexpected<std::string> converts to any ParseResult<T>, so one helper serves every return
// type here.
std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

}  // namespace

Parser::Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {
    // Checking here guarantees the Eof fallback in at() always has a last token to return.
    KELVRA_CHECK(!tokens_.empty() && tokens_.back().is(TokenKind::Eof), "token list does not end with Eof");
}

Token Parser::advance() {
    // The token is copied before the move, and the copy is what the caller gets.
    Token t = current();
    ++pos_;
    return t;
}

bool Parser::eat(const Token& token) noexcept {
    if (!check(token)) return false;
    ++pos_;
    return true;
}

bool Parser::eat(TokenKind kind) noexcept {
    if (!check(kind)) return false;
    ++pos_;
    return true;
}

ParseResult<void> Parser::expect(const Token& token) {
    if (eat(token)) return {};
    return fail(support::format("expected {}, got {}", token, current()));
}

ParseResult<void> Parser::expect(TokenKind kind) {
    if (eat(kind)) return {};
    return fail(support::format("expected {}, got {}", token_kind_name(kind), current()));
}

ParseResult<std::int64_t> Parser::expect_number() {
    const Token& t = current();
    // The cursor moves even on failure, so the message names the token moved past; a caller that
    // wants to retry must restore the position with set_pos.
    ++pos_;
    if (t.is(TokenKind::Number)) return t.int_value();
    return fail(support::format("expected number, got {}", t));
}

ParseResult<std::string> Parser::expect_var_name(std::string_view clause) {
    const Token& t = current();
    // `t` still refers to the same token after the move, because moving the cursor never changes
    // the token list.
    ++pos_;
    if (t.is(TokenKind::Name)) return std::string(t.text());
    return fail(support::format(
        "{}: expected variable name, got {} (Feature GD04 'simple expression support' is not enabled in this MVP)",
        clause, t));
}

bool Parser::eat_name_keyword(std::string_view word) noexcept {
    const Token& t = current();
    if (!t.is(TokenKind::Name) || !equals_ignore_ascii_case(t.text(), word)) return false;
    ++pos_;
    return true;
}

bool Parser::peek_name_keyword(std::string_view word) const noexcept {
    // This bounds-checks instead of clamping: at the last token (Eof) there is no next token, so
    // the result is false.
    if (pos_ + 1 >= tokens_.size()) return false;
    const Token& t = tokens_[pos_ + 1];
    return t.is(TokenKind::Name) && equals_ignore_ascii_case(t.text(), word);
}

ParseResult<void> Parser::expect_name_keyword(std::string_view word) {
    if (eat_name_keyword(word)) return {};
    return fail(support::format("expected {}, got {}", word, current()));
}

ParseResult<std::pair<std::string, bool>> Parser::graph_type_name_or_default() {
    const Token& t = current();
    ++pos_;
    if (t.is(TokenKind::Name)) return std::pair<std::string, bool>(t.text(), false);
    // The flag is what tells the keyword DEFAULT apart from a Name, since both give back text.
    if (t.is(TokenKind::Default)) return std::pair<std::string, bool>("DEFAULT", true);
    return fail(support::format("expected graph type name, got {}", t));
}

}  // namespace kelvra::parser
