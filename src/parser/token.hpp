// Lexical tokens of the statement language: the fixed, ordered set of token
// kinds, the token value with its payload, and the debug form by which every
// parser message names a token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kelvra::parser {

class Lexer;

// Every token kind, in its fixed order. The order is part of the interface:
// the first four kinds carry a payload, the keywords follow, then the
// punctuation, and `Eof` is last.
#define KELVRA_TOKEN_KINDS(X)                                                                  \
    X(Name) X(Number) X(FloatLit) X(StringLit)                                                 \
    X(True) X(False) X(Null) X(Where) X(And) X(Or) X(Not) X(As) X(In) X(Int) X(Float) X(Bool) \
    X(Str) X(Match) X(Optional) X(Exists) X(Return) X(Distinct) X(All) X(Any) X(Limit)        \
    X(OrderBy) X(Asc) X(Desc) X(Ascending) X(Descending) X(NullsFirst) X(NullsLast) X(Typed)  \
    X(Create) X(Use) X(Drop) X(Graph) X(TypeKw) X(Default) X(Show) X(Current) X(Types)        \
    X(Validate) X(Index) X(Indexes) X(On) X(Using) X(Hash) X(BTree) X(Insert) X(Set)          \
    X(Remove) X(Delete) X(Detach) X(NoDetach) X(List) X(GroupBy) X(Count) X(Sum) X(Avg)       \
    X(Min) X(Max) X(CollectList) X(Coalesce) X(Duration) X(Floor) X(Cast) X(Record) X(Value)  \
    X(LParen) X(RParen) X(LBracket) X(RBracket) X(LBrace) X(RBrace) X(Colon) X(DoubleColon)   \
    X(Comma) X(Dot) X(Star) X(Slash) X(Plus) X(Minus) X(Bang) X(Eq) X(Ne) X(Lt) X(Gt) X(Le)   \
    X(Ge) X(Tilde) X(Question) X(Pipe) X(Amp) X(Semicolon) X(RightArrow) X(LeftArrow)         \
    X(DashLB) X(RBDashGt) X(RBDash) X(LtDashLB) X(TildeLB) X(RBTilde) X(Eof)

enum class TokenKind : std::uint8_t {
#define KELVRA_TOKEN_ENUM(k) k,
    KELVRA_TOKEN_KINDS(KELVRA_TOKEN_ENUM)
#undef KELVRA_TOKEN_ENUM
};

inline constexpr std::size_t kTokenKindCount = static_cast<std::size_t>(TokenKind::Eof) + 1;

// The kind's name as written in debug forms ("RParen", "TypeKw", "Eof").
std::string_view token_kind_name(TokenKind kind);

// True for the four kinds that carry a payload: Name, Number, FloatLit, StringLit.
constexpr bool has_payload(TokenKind kind) {
    return static_cast<std::uint8_t>(kind) <= static_cast<std::uint8_t>(TokenKind::StringLit);
}

// One token: a kind and, for the payload kinds, its text, integer or float.
// Tokens are plain values; copies are independent. A token takes two words,
// since a statement's whole token list is written and read on every
// statement: a text of up to eight bytes sits in the first, a longer one in
// memory the token owns.
class Token {
public:
    // A token without payload (a Name or StringLit made this way has empty
    // text, a Number or FloatLit the value 0).
    explicit Token(TokenKind kind) noexcept : kind_(kind) {
        if (kind == TokenKind::FloatLit) float_ = 0.0;
    }
    Token(const Token& other) : size_(other.size_), kind_(other.kind_) {
        if (on_heap()) heap_ = copy_text(other.heap_, size_);
        else std::memcpy(&int_, &other.int_, sizeof int_);
    }
    Token(Token&& other) noexcept : size_(other.size_), kind_(other.kind_) {
        std::memcpy(&int_, &other.int_, sizeof int_);
        other.size_ = 0;
    }
    Token& operator=(const Token& other) {
        if (this != &other) *this = Token(other);
        return *this;
    }
    Token& operator=(Token&& other) noexcept {
        if (this != &other) {
            release();
            std::memcpy(&int_, &other.int_, sizeof int_);
            size_ = other.size_;
            kind_ = other.kind_;
            other.size_ = 0;
        }
        return *this;
    }
    ~Token() { release(); }

    static Token name(std::string_view text);
    static Token number(std::int64_t value);
    static Token float_lit(double value);
    static Token string_lit(std::string_view text);

    TokenKind kind() const noexcept { return kind_; }
    bool is(TokenKind kind) const noexcept { return kind_ == kind; }

    // Payload of Name and StringLit; empty for every other kind.
    std::string_view text() const noexcept {
        return std::string_view(size_ > kInlineText ? heap_ : inline_, static_cast<std::size_t>(size_));
    }
    // Payload of Number; 0 for every other kind.
    std::int64_t int_value() const noexcept { return kind_ == TokenKind::Number ? int_ : 0; }
    // Payload of FloatLit; 0 for every other kind.
    double float_value() const noexcept { return kind_ == TokenKind::FloatLit ? float_ : 0.0; }

    // The debug form: the kind name, followed for payload kinds by the payload
    // in parentheses: Name("n"), StringLit("a\nb"), Number(42), FloatLit(1e-5).
    void append_debug(std::string& out) const;
    std::string debug() const;
    // The text used when a token fills a message placeholder: its debug form.
    std::string to_string() const { return debug(); }

    // Equal kinds and, for payload kinds, equal payloads (floats numerically).
    friend bool operator==(const Token& a, const Token& b) noexcept;

private:
    friend class Lexer;  // fills the payload of a token in place

    static constexpr std::size_t kInlineText = sizeof(std::int64_t);

    // Sets the text of a Name or StringLit token that holds none.
    void set_text(std::string_view text);
    bool on_heap() const noexcept { return size_ > kInlineText; }
    static char* copy_text(const char* text, std::size_t size);
    void free_text() noexcept;
    void release() noexcept {
        if (on_heap()) free_text();
        size_ = 0;
    }

    // Only Name and StringLit tokens have a nonzero size_.
    union {
        std::int64_t int_ = 0;        // Number
        double float_;                // FloatLit
        char inline_[kInlineText];    // text of up to kInlineText bytes
        char* heap_;                  // a longer text, owned
    };
    std::uint64_t size_ : 56 = 0;
    TokenKind kind_ : 8;
};

static_assert(sizeof(Token) == 16);

// True when `a` equals `b` ignoring ASCII letter case (equal lengths). Words
// that the lexer leaves as names are matched by the grammar this way.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) noexcept;

// Lets support::format print a token by its debug form without a temporary.
void append_arg(std::string& out, const Token& token);

}  // namespace kelvra::parser
