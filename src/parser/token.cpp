/*
 * Builds the table of kind names and implements the token's payload storage. The name table is
 * expanded from the same X-macro list as the enum, so indexing it by a kind's value gives that
 * kind's name. A Name or StringLit text of at most eight bytes is copied into the inline union
 * member, and a longer one into an allocated buffer that release frees. The factories make a token
 * with only a kind and then fill in its payload.
 */
#include "parser/token.hpp"

#include <array>
#include <cstring>
#include <memory>
#include <utility>

#include "support/error.hpp"
#include "support/format.hpp"
#include "support/text_form.hpp"

namespace kelvra::parser {
namespace {

// Stringizing each entry of KELVRA_TOKEN_KINDS gives one name per kind in enum order, so index i
// names the kind whose value is i.
constexpr std::array<std::string_view, kTokenKindCount> kKindNames = {
#define KELVRA_TOKEN_NAME(k) std::string_view(#k),
    KELVRA_TOKEN_KINDS(KELVRA_TOKEN_NAME)
#undef KELVRA_TOKEN_NAME
};

// Adding, removing or reordering a kind in the list makes these asserts fail.
static_assert(kTokenKindCount == 104);
static_assert(static_cast<int>(TokenKind::Value) == 68);
static_assert(static_cast<int>(TokenKind::LParen) == 69);

}  // namespace

std::string_view token_kind_name(TokenKind kind) {
    return kKindNames[static_cast<std::size_t>(kind)];
}

// Allocates exactly `size` bytes with no terminator. free_text gives back the count it reads from
// size_, so size_ must not change while a text lives on the heap.
char* Token::copy_text(const char* text, std::size_t size) {
    char* out = std::allocator<char>().allocate(size);
    std::memcpy(out, text, size);
    return out;
}

void Token::free_text() noexcept { std::allocator<char>().deallocate(heap_, static_cast<std::size_t>(size_)); }

void Token::set_text(std::string_view text) {
    KELVRA_CHECK(size_ == 0 && (kind_ == TokenKind::Name || kind_ == TokenKind::StringLit),
                 "set_text on a token that cannot take a text");
    // A text of exactly 8 bytes still fits in inline_, while 9 bytes go to the heap. text() and
    // on_heap split on the same size_ test. An empty text copies nothing.
    if (text.size() > kInlineText) heap_ = copy_text(text.data(), text.size());
    else if (!text.empty()) std::memcpy(inline_, text.data(), text.size());
    size_ = text.size();
}

Token Token::name(std::string_view text) {
    Token t(TokenKind::Name);
    t.set_text(text);
    return t;
}

Token Token::number(std::int64_t value) {
    Token t(TokenKind::Number);
    t.int_ = value;
    return t;
}

Token Token::float_lit(double value) {
    Token t(TokenKind::FloatLit);
    t.float_ = value;
    return t;
}

Token Token::string_lit(std::string_view text) {
    Token t(TokenKind::StringLit);
    t.set_text(text);
    return t;
}

void Token::append_debug(std::string& out) const {
    out.append(token_kind_name(kind_));
    switch (kind_) {
        case TokenKind::Name:
        case TokenKind::StringLit:
            out.push_back('(');
            support::append_quoted_debug(out, text());
            out.push_back(')');
            break;
        case TokenKind::Number:
            out.push_back('(');
            support::append_arg(out, int_);
            out.push_back(')');
            break;
        case TokenKind::FloatLit:
            out.push_back('(');
            support::append_float_debug(out, float_);
            out.push_back(')');
            break;
        default:
            break;
    }
}

std::string Token::debug() const {
    std::string out;
    append_debug(out);
    return out;
}

bool operator==(const Token& a, const Token& b) noexcept {
    // Payloads are compared only once the kinds match, because the kind decides which union member
    // holds the payload.
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
        case TokenKind::Name:
        case TokenKind::StringLit: return a.text() == b.text();
        case TokenKind::Number: return a.int_ == b.int_;
        // With ==, a NaN FloatLit never equals itself, and 0.0 equals -0.0.
        case TokenKind::FloatLit: return a.float_ == b.float_;
        default: return true;
    }
}

// Only A to Z are folded, so "Match" equals "MATCH", but bytes outside ASCII letters must match
// exactly.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + ('a' - 'A'));
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + ('a' - 'A'));
        if (x != y) return false;
    }
    return true;
}

void append_arg(std::string& out, const Token& token) { token.append_debug(out); }

}  // namespace kelvra::parser
