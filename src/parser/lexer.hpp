// The lexer of the statement language: turns the UTF-8 text of one statement
// into tokens ending with one Eof, deciding which words are keywords.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/token.hpp"

namespace kelvra::parser {

// The state of one run over one statement text. It reads the UTF-8 bytes in
// place: every character that can form a token is ASCII, so only whitespace,
// string literals and error positions ever decode a multi-byte character.
// Positions in messages are counted in characters (Unicode scalar values).
// A malformed UTF-8 byte reads as U+FFFD.
class Lexer {
public:
    // Tokens of the text ending with exactly one Eof, or the first error message.
    static std::expected<std::vector<Token>, std::string> tokenize(std::string_view text);

private:
    // A word ahead of the cursor and the byte index just after it.
    struct Word {
        std::string_view text;
        std::size_t end;
    };

    explicit Lexer(std::string_view text) : text_(text) {}

    std::expected<void, std::string> run();

    // Index just after the run of whitespace starting at `at`.
    std::size_t skip_space(std::size_t at) const;
    void skip_space_and_comments();
    // The character after whitespace (not comments) from `pos_`, if any.
    std::optional<char32_t> peek_non_space() const;
    // The run of ASCII letters, digits and "_" after whitespace (not comments)
    // from `pos_`; none when that run is empty.
    std::optional<Word> peek_next_word() const;

    void lex_punctuation();
    void lex_string();
    std::expected<void, std::string> lex_number();
    // The common number literals (see lex_number) in one pass; false, with
    // nothing read, for any other.
    bool lex_short_number();
    // A number, then each further number after a comma and plain spaces.
    std::expected<void, std::string> lex_numbers();
    // The start of lex_numbers for short numbers far from the end of the
    // text: false when it has read the last number of the list, true when
    // it leaves the number at `pos_` to the rest of lex_numbers.
    bool lex_number_run();
    void lex_word();

    // Character index of the byte index `at`.
    std::size_t char_index(std::size_t at) const;
    std::string unexpected_character() const;

    void push(TokenKind kind) { tokens_.emplace_back(kind); }
    // A Name or StringLit token whose text is copied straight into its place.
    void push_text(TokenKind kind, std::string_view text) { tokens_.emplace_back(kind).set_text(text); }

    std::string_view text_;
    std::vector<Token> tokens_;
    std::size_t pos_ = 0;  // byte index of the next character to read
};

}  // namespace kelvra::parser
