#include "parser/lexer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#include "support/decimal.hpp"
#include "support/error.hpp"
#include "support/format.hpp"
#include "support/unicode.hpp"

namespace kelvra::parser {
namespace {

// When a keyword spelling counts as its keyword.
enum class Condition : std::uint8_t {
    Always,
    BeforeParen,  // only when the next character after whitespace is "("
    BeforeBrace,  // only when the next character after whitespace is "{"
    ThenBy,       // first word of a two-word kind; the second word is "by"
    ThenFirstLast,  // "nulls": the second word is "first" or "last"
};

struct Keyword {
    std::string_view spelling;
    TokenKind kind;
    Condition condition;
};

using enum TokenKind;
constexpr Condition kAlways = Condition::Always;
constexpr Condition kParen = Condition::BeforeParen;
constexpr Condition kBrace = Condition::BeforeBrace;

// Every spelling, letter case exact. Spellings absent here (mixed case, or the
// other case of a one-case keyword) are names.
constexpr Keyword kKeywords[] = {
    {"true", True, kAlways}, {"false", False, kAlways},
    {"null", Null, kAlways}, {"NULL", Null, kAlways},
    {"where", Where, kAlways}, {"WHERE", Where, kAlways},
    {"and", And, kAlways}, {"AND", And, kAlways},
    {"or", Or, kAlways}, {"OR", Or, kAlways},
    {"not", Not, kAlways}, {"NOT", Not, kAlways},
    {"as", As, kAlways}, {"AS", As, kAlways},
    {"in", In, kAlways}, {"IN", In, kAlways},
    {"int", Int, kAlways}, {"INT", Int, kAlways}, {"INTEGER", Int, kAlways},
    {"float", Float, kAlways}, {"FLOAT", Float, kAlways},
    {"bool", Bool, kAlways}, {"BOOL", Bool, kAlways}, {"BOOLEAN", Bool, kAlways},
    {"str", Str, kAlways}, {"STRING", Str, kAlways},
    {"match", Match, kAlways}, {"MATCH", Match, kAlways},
    {"optional", Optional, kAlways}, {"OPTIONAL", Optional, kAlways},
    {"exists", Exists, kAlways}, {"EXISTS", Exists, kAlways},
    {"return", Return, kAlways}, {"RETURN", Return, kAlways},
    {"distinct", Distinct, kAlways}, {"DISTINCT", Distinct, kAlways},
    {"all", All, kAlways}, {"ALL", All, kAlways},
    {"ANY", Any, kAlways},
    {"limit", Limit, kAlways}, {"LIMIT", Limit, kAlways},
    {"order", OrderBy, Condition::ThenBy}, {"ORDER", OrderBy, Condition::ThenBy},
    {"asc", Asc, kAlways}, {"ASC", Asc, kAlways},
    {"desc", Desc, kAlways}, {"DESC", Desc, kAlways},
    {"ascending", Ascending, kAlways}, {"ASCENDING", Ascending, kAlways},
    {"descending", Descending, kAlways}, {"DESCENDING", Descending, kAlways},
    {"nulls", NullsFirst, Condition::ThenFirstLast}, {"NULLS", NullsFirst, Condition::ThenFirstLast},
    {"is", Typed, kAlways}, {"typed", Typed, kAlways}, {"IS", Typed, kAlways}, {"TYPED", Typed, kAlways},
    {"CREATE", Create, kAlways}, {"USE", Use, kAlways}, {"DROP", Drop, kAlways},
    {"GRAPH", Graph, kAlways}, {"TYPE", TypeKw, kAlways}, {"DEFAULT", Default, kAlways},
    {"SHOW", Show, kAlways}, {"CURRENT", Current, kAlways}, {"TYPES", Types, kAlways},
    {"VALIDATE", Validate, kAlways}, {"INDEX", Index, kAlways}, {"INDEXES", Indexes, kAlways},
    {"ON", On, kAlways}, {"USING", Using, kAlways}, {"HASH", Hash, kAlways},
    {"BTREE", BTree, kAlways}, {"INSERT", Insert, kAlways}, {"SET", Set, kAlways},
    {"REMOVE", Remove, kAlways}, {"DELETE", Delete, kAlways}, {"DETACH", Detach, kAlways},
    {"NODETACH", NoDetach, kAlways}, {"LIST", List, kAlways},
    {"group", GroupBy, Condition::ThenBy}, {"GROUP", GroupBy, Condition::ThenBy},
    {"count", Count, kParen}, {"COUNT", Count, kParen},
    {"sum", Sum, kParen}, {"SUM", Sum, kParen},
    {"avg", Avg, kParen}, {"AVG", Avg, kParen},
    {"min", Min, kParen}, {"MIN", Min, kParen},
    {"max", Max, kParen}, {"MAX", Max, kParen},
    {"collect", CollectList, kParen}, {"collect_list", CollectList, kParen},
    {"array_agg", CollectList, kParen}, {"COLLECT", CollectList, kParen},
    {"COLLECT_LIST", CollectList, kParen}, {"ARRAY_AGG", CollectList, kParen},
    {"coalesce", Coalesce, kParen}, {"COALESCE", Coalesce, kParen},
    {"duration", Duration, kParen}, {"DURATION", Duration, kParen},
    {"floor", Floor, kParen}, {"FLOOR", Floor, kParen},
    {"cast", Cast, kParen}, {"CAST", Cast, kParen},
    {"record", Record, kBrace}, {"RECORD", Record, kBrace},
    {"value", Value, kBrace}, {"VALUE", Value, kBrace},
};

constexpr std::size_t kKeywordCount = std::size(kKeywords);
constexpr std::size_t kMinKeywordLength = 2;
constexpr std::size_t kMaxKeywordLength = 12;

// Open-addressing table from the hash of a spelling to its index in
// kKeywords plus one (0 marks an empty slot). Built at compile time.
constexpr std::size_t kSlots = 512;
static_assert(kKeywordCount < kSlots / 2);

// Mixes the length with the first two and the last two bytes, which tell the
// spellings apart well enough; `w` holds at least two bytes.
constexpr std::uint32_t keyword_hash(std::string_view w) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(w[i])); };
    const std::size_t n = w.size();
    const std::uint32_t x = byte(0) | byte(1) << 8 | byte(n - 2) << 16 | byte(n - 1) << 24;
    const std::uint32_t h = (x ^ static_cast<std::uint32_t>(n) * 0x85ebca6bu) * 0x9e3779b1u;
    return h >> 23;
}

constexpr std::array<std::uint8_t, kSlots> build_keyword_slots() {
    std::array<std::uint8_t, kSlots> slots{};
    for (std::size_t i = 0; i < kKeywordCount; ++i) {
        std::size_t s = keyword_hash(kKeywords[i].spelling) & (kSlots - 1);
        while (slots[s] != 0) s = (s + 1) & (kSlots - 1);
        slots[s] = static_cast<std::uint8_t>(i + 1);
    }
    return slots;
}

constexpr std::array<std::uint8_t, kSlots> kKeywordSlots = build_keyword_slots();

// Longest run of slots a lookup may walk, counting the empty slot that ends it.
constexpr std::size_t longest_probe() {
    std::size_t longest = 0;
    for (std::size_t start = 0; start < kSlots; ++start) {
        std::size_t s = start, run = 1;
        while (kKeywordSlots[s] != 0) s = (s + 1) & (kSlots - 1), ++run;
        longest = std::max(longest, run);
    }
    return longest;
}
static_assert(longest_probe() <= 6, "keyword_hash clusters the spellings");

constexpr bool keyword_lengths_in_range() {
    for (const auto& k : kKeywords) {
        if (k.spelling.size() < kMinKeywordLength || k.spelling.size() > kMaxKeywordLength) return false;
    }
    return true;
}
static_assert(keyword_lengths_in_range());

const Keyword* find_keyword(std::string_view word) {
    if (word.size() < kMinKeywordLength || word.size() > kMaxKeywordLength) return nullptr;
    std::size_t s = keyword_hash(word) & (kSlots - 1);
    while (kKeywordSlots[s] != 0) {
        const Keyword& k = kKeywords[kKeywordSlots[s] - 1];
        if (k.spelling == word) return &k;
        s = (s + 1) & (kSlots - 1);
    }
    return nullptr;
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// What a byte can start. Every byte of a multi-byte character is NonAscii;
// such a character is decoded only to test it for whitespace.
enum class ByteClass : std::uint8_t { Other, Space, Digit, Letter, Quote, Punct, NonAscii };

constexpr std::array<ByteClass, 256> build_byte_classes() {
    std::array<ByteClass, 256> classes{};
    for (int b = 0x80; b < 0x100; ++b) classes[b] = ByteClass::NonAscii;
    for (int b = 0x09; b <= 0x0D; ++b) classes[b] = ByteClass::Space;
    classes[' '] = ByteClass::Space;
    for (int b = '0'; b <= '9'; ++b) classes[b] = ByteClass::Digit;
    for (int b = 'a'; b <= 'z'; ++b) classes[b] = ByteClass::Letter;
    for (int b = 'A'; b <= 'Z'; ++b) classes[b] = ByteClass::Letter;
    classes['_'] = ByteClass::Letter;
    classes['\''] = ByteClass::Quote;
    for (char c : std::string_view("-<]~>!:()[{},.*/+=?&;|")) classes[static_cast<unsigned char>(c)] = ByteClass::Punct;
    return classes;
}

constexpr std::array<ByteClass, 256> kByteClasses = build_byte_classes();

constexpr ByteClass byte_class(char c) { return kByteClasses[static_cast<unsigned char>(c)]; }
constexpr bool is_word_char(char c) {
    const ByteClass k = byte_class(c);
    return k == ByteClass::Letter || k == ByteClass::Digit;
}

}  // namespace

std::expected<std::vector<Token>, std::string> Lexer::tokenize(std::string_view text) {
    Lexer lexer(text);
    // Typical statements hold about one token per three bytes, a list of
    // short numbers ("0.0, 1.5, ") up to one per two; reserving for the
    // denser case spares that list the copies of a growing vector. The cap
    // keeps a huge literal or comment from reserving memory for tokens it
    // never forms.
    lexer.tokens_.reserve(std::min<std::size_t>(text.size() / 2 + 2, 4096));
    if (auto r = lexer.run(); !r) return std::unexpected(std::move(r.error()));
    lexer.push(Eof);
    return std::move(lexer.tokens_);
}

std::size_t Lexer::skip_space(std::size_t at) const {
    while (at < text_.size()) {
        const ByteClass k = byte_class(text_[at]);
        if (k == ByteClass::Space) {
            ++at;
            continue;
        }
        if (k != ByteClass::NonAscii) break;
        std::size_t len;
        const char32_t c = support::decode_utf8(text_, at, len);
        if (!support::is_white_space(c)) break;
        at += len;
    }
    return at;
}

void Lexer::skip_space_and_comments() {
    const std::size_t n = text_.size();
    for (;;) {
        pos_ = skip_space(pos_);
        if (pos_ + 1 >= n) return;
        const char c = text_[pos_];
        if (c != '-' && c != '/') return;
        const char d = text_[pos_ + 1];
        if (c == '-' && d == '-' && (pos_ + 2 >= n || text_[pos_ + 2] != '>')) {
            const std::size_t nl = text_.find('\n', pos_ + 2);
            pos_ = nl == std::string_view::npos ? n : nl + 1;
        } else if (c == '/' && d == '*') {
            // The closing "*" stands at least two characters after the "/".
            const std::size_t close = text_.find("*/", pos_ + 2);
            pos_ = close == std::string_view::npos ? n : close + 2;
        } else {
            return;
        }
    }
}

std::optional<char32_t> Lexer::peek_non_space() const {
    const std::size_t at = skip_space(pos_);
    if (at >= text_.size()) return std::nullopt;
    std::size_t len;
    return support::decode_utf8(text_, at, len);
}

std::optional<Lexer::Word> Lexer::peek_next_word() const {
    const std::size_t start = skip_space(pos_);
    std::size_t end = start;
    while (end < text_.size() && is_word_char(text_[end])) ++end;
    if (end == start) return std::nullopt;
    return Word{text_.substr(start, end - start), end};
}

std::expected<void, std::string> Lexer::run() {
    const std::size_t n = text_.size();
    for (;;) {
        // ASCII spaces are skipped here; only a byte that may begin a comment
        // or a non-ASCII space needs the full skip.
        while (pos_ < n && byte_class(text_[pos_]) == ByteClass::Space) ++pos_;
        if (pos_ >= n) return {};
        ByteClass k = byte_class(text_[pos_]);
        if (k == ByteClass::NonAscii || text_[pos_] == '-' || text_[pos_] == '/') {
            skip_space_and_comments();
            if (pos_ >= n) return {};
            k = byte_class(text_[pos_]);
        }
        switch (k) {
            case ByteClass::Punct:
                lex_punctuation();
                break;
            case ByteClass::Quote:
                lex_string();
                break;
            case ByteClass::Digit:
                if (auto r = lex_numbers(); !r) return r;
                break;
            case ByteClass::Letter:
                lex_word();
                break;
            default:
                return std::unexpected(unexpected_character());
        }
    }
}

void Lexer::lex_punctuation() {
    const std::size_t n = text_.size();
    const char c = text_[pos_];
    const char c1 = pos_ + 1 < n ? text_[pos_ + 1] : '\0';
    const char c2 = pos_ + 2 < n ? text_[pos_ + 2] : '\0';
    auto emit = [&](TokenKind kind, std::size_t len) {
        push(kind);
        pos_ += len;
    };
    switch (c) {
        case '-':
            // "--" not followed by ">" was skipped as a comment.
            if (c1 == '-') return emit(RightArrow, 3);
            if (c1 == '>') return emit(RightArrow, 2);
            if (c1 == '[') return emit(DashLB, 2);
            return emit(Minus, 1);
        case '<':
            if (c1 == '-' && c2 == '-') return emit(LeftArrow, 3);
            if (c1 == '-' && c2 == '[') return emit(LtDashLB, 3);
            if (c1 == '-') return emit(LeftArrow, 2);
            if (c1 == '=') return emit(Le, 2);
            if (c1 == '>') return emit(Ne, 2);
            return emit(Lt, 1);
        case ']':
            if (c1 == '-' && c2 == '>') return emit(RBDashGt, 3);
            if (c1 == '-') return emit(RBDash, 2);
            if (c1 == '~') return emit(RBTilde, 2);
            return emit(RBracket, 1);
        case '~': return c1 == '[' ? emit(TildeLB, 2) : emit(Tilde, 1);
        case '>': return c1 == '=' ? emit(Ge, 2) : emit(Gt, 1);
        case '!': return c1 == '=' ? emit(Ne, 2) : emit(Bang, 1);
        case ':': return c1 == ':' ? emit(DoubleColon, 2) : emit(Colon, 1);
        case '(': return emit(LParen, 1);
        case ')': return emit(RParen, 1);
        case '[': return emit(LBracket, 1);
        case '{': return emit(LBrace, 1);
        case '}': return emit(RBrace, 1);
        case ',': return emit(Comma, 1);
        case '.': return emit(Dot, 1);
        case '*': return emit(Star, 1);
        case '/': return emit(Slash, 1);
        case '+': return emit(Plus, 1);
        case '=': return emit(Eq, 1);
        case '?': return emit(Question, 1);
        case '&': return emit(Amp, 1);
        case ';': return emit(Semicolon, 1);
        case '|': return emit(Pipe, 1);
        default: support::internal_error("lex_punctuation called on a non-punctuation character");
    }
}

void Lexer::lex_string() {
    const std::size_t start = pos_ + 1;
    const std::size_t close = text_.find('\'', start);
    const std::size_t end = close == std::string_view::npos ? text_.size() : close;
    const std::string_view body = text_.substr(start, end - start);
    if (support::is_valid_utf8(body)) {
        push_text(StringLit, body);
    } else {
        std::string lossy;
        lossy.reserve(body.size() + 8);
        for (std::size_t i = 0; i < body.size();) {
            std::size_t len;
            support::append_utf8(lossy, support::decode_utf8(body, i, len));
            i += len;
        }
        push_text(StringLit, lossy);
    }
    pos_ = close == std::string_view::npos ? text_.size() : close + 1;
}

namespace {

// Decimal digits that always form an integer exactly representable as a
// double (below 2^53), and the powers of ten that are exact doubles.
constexpr std::size_t kExactDigits = 15;
constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
constexpr std::uint64_t kIntPowersOfTen[] = {1,
                                             10,
                                             100,
                                             1000,
                                             10000,
                                             100000,
                                             1000000,
                                             10000000,
                                             100000000,
                                             1000000000,
                                             10000000000,
                                             100000000000,
                                             1000000000000,
                                             10000000000000,
                                             100000000000000,
                                             1000000000000000};

// Decimal digits that always fit an unsigned 64-bit integer.
constexpr std::size_t kWideDigits = 19;

// Eight bytes of text as one integer, the first byte lowest.
inline std::uint64_t load_word(const char* at) noexcept {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

// The top bit of every byte of `word` that is not an ASCII digit, all
// tested at once: a byte is a digit when its high nibble is 3 both as it is
// and with 6 added. A byte from 0xFA up carries into the next, but it is
// itself marked, so every mark up to the first such byte is right: the end
// of a number's digits, and of its fraction after a point, is found exactly.
inline std::uint64_t non_digits(std::uint64_t word) noexcept {
    constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0u;
    constexpr std::uint64_t kThrees = 0x3030303030303030u;
    constexpr std::uint64_t kSixes = 0x0606060606060606u;
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
    const std::uint64_t off = ((word & kHigh) ^ kThrees) | (((word + kSixes) & kHigh) ^ kThrees);
    return (((off & kLow7) + kLow7) | off) & ~kLow7;
}

// The index of the first byte marked in `stops` (non_digits), 8 for none.
inline std::size_t first_marked(std::uint64_t stops) noexcept {
    return stops == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(stops)) / 8;
}

// The value of the first `n` (1 to 8) bytes of `word`, all digits: shifted
// to the top, the bytes below read as leading zeros, and the eight digits
// are combined pairwise in three multiplications.
inline std::uint64_t digits_value(std::uint64_t word, std::size_t n) noexcept {
    constexpr std::uint64_t kPairMask = 0x000000FF000000FFu;
    constexpr std::uint64_t kMul1 = 100 + (1000000ull << 32);
    constexpr std::uint64_t kMul2 = 1 + (10000ull << 32);
    // The digits stand below any byte that is not, so no borrow reaches them.
    std::uint64_t v = (word - 0x3030303030303030u) << (8 * (8 - n));
    v = v * 10 + (v >> 8);
    return ((v & kPairMask) * kMul1 + ((v >> 16) & kPairMask) * kMul2) >> 32;
}

// The double nearest to `digits` / 10^`frac_digits` (at most 19 digits in
// all), through one division in the 64-bit mantissa of the x87 long double;
// none where that cannot settle it. The dividend and the divisor (5^19 <
// 2^64) are exact, so the quotient is the exact value rounded once to 64
// bits, and rounding it again to 53 bits gives the nearest double unless
// the first rounding landed exactly halfway between two doubles: every such
// halfway point has 54 significant bits, so the quotient can reach one only
// by being it. Those rare quotients are left to the general conversion.
std::optional<double> wide_decimal(std::uint64_t digits, std::size_t frac_digits) {
    if constexpr (std::numeric_limits<long double>::digits != 64 || std::endian::native != std::endian::little) {
        return std::nullopt;
    } else {
        static constexpr long double kLongPowersOfTen[] = {
            1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,
            1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L};
        const long double quotient = static_cast<long double>(digits) / kLongPowersOfTen[frac_digits];
        // The quotient is 0 or lies between 10^-19 and 10^19, a normal double, so the
        // 11 low bits of its significand (the first 8 bytes) are the ones that
        // rounding to 53 bits drops; a halfway point leaves exactly the top one.
        std::uint64_t significand;
        std::memcpy(&significand, &quotient, sizeof significand);
        if ((significand & 0x7ff) == 0x400) return std::nullopt;
        return static_cast<double>(quotient);
    }
}

}  // namespace

// The common literals in one pass: up to 19 digits, with or without a
// fraction and without an exponent. Up to 15 digits form an integer below
// 2^53 and the divisor a power of ten below 10^16, both exact doubles, so one
// division rounds a float correctly; a fraction of zeros leaves the integer
// part, which that division gives exactly, so it is taken without dividing.
// Longer fractions go through wide_decimal.
[[gnu::always_inline]] inline bool Lexer::lex_short_number() {
    const std::size_t start = pos_;
    const char* const begin = text_.data() + start;
    const char* const end = text_.data() + text_.size();
    const char* p = begin;
    std::uint64_t digits = 0;
    while (p < end && is_digit(*p) && p - begin < static_cast<std::ptrdiff_t>(kWideDigits)) {
        digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
        ++p;
    }
    const std::size_t int_digits = static_cast<std::size_t>(p - begin);
    const std::uint64_t int_part = digits;
    std::size_t frac_digits = 0;
    bool is_float = false;
    if (end - p >= 2 && *p == '.' && is_digit(p[1])) {
        is_float = true;
        ++p;
        while (p < end && is_digit(*p) && int_digits + frac_digits < kWideDigits) {
            digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
            ++p;
            ++frac_digits;
        }
    }
    const bool more = p < end && (is_digit(*p) || *p == 'e' || *p == 'E');
    if (more) return false;
    if (!is_float) {
        if (int_digits > kExactDigits) return false;
        pos_ = start + int_digits;
        tokens_.emplace_back(Number).int_ = static_cast<std::int64_t>(digits);
        return true;
    }
    double value;
    if (int_digits + frac_digits <= kExactDigits) {
        value = digits == int_part * kIntPowersOfTen[frac_digits]
                    ? static_cast<double>(int_part)
                    : static_cast<double>(digits) / kPowersOfTen[frac_digits];
    } else if (const std::optional<double> wide = wide_decimal(digits, frac_digits)) {
        value = *wide;
    } else {
        return false;
    }
    pos_ = start + static_cast<std::size_t>(p - begin);
    tokens_.emplace_back(FloatLit).float_ = value;
    return true;
}

std::expected<void, std::string> Lexer::lex_number() {
    if (lex_short_number()) return {};
    const std::size_t n = text_.size();
    const std::size_t start = pos_;
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    const std::size_t int_end = pos_;
    bool is_float = false;
    if (pos_ + 1 < n && text_[pos_] == '.' && is_digit(text_[pos_ + 1])) {
        is_float = true;
        pos_ += 1;
        while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    }
    if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        is_float = true;
        ++pos_;
        if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        const std::size_t digits = pos_;
        while (pos_ < n && is_digit(text_[pos_])) ++pos_;
        if (pos_ == digits) {
            return std::unexpected(support::format("invalid number literal: '{}' at position {}",
                                                   text_.substr(start, pos_ - start), char_index(start)));
        }
    }
    const std::string_view literal = text_.substr(start, pos_ - start);
    if (is_float) {
        // The literal is well formed, so the plain conversion succeeds unless
        // the value leaves the double range; parse_decimal settles that case.
        double value;
        const auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
        if (ec != std::errc() || ptr != literal.data() + literal.size()) {
            const std::optional<double> decimal = support::parse_decimal(literal);
            KELVRA_CHECK(decimal.has_value(), "a collected float literal failed to convert");
            value = *decimal;
        }
        tokens_.emplace_back(FloatLit).float_ = value;
        return {};
    }
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // Eighteen digits always fit; only longer runs test for overflow.
    constexpr std::size_t kSafeDigits = std::numeric_limits<std::int64_t>::digits10;
    std::int64_t value = 0;
    std::size_t i = start;
    for (const std::size_t safe_end = std::min(int_end, start + kSafeDigits); i < safe_end; ++i) {
        value = value * 10 + (text_[i] - '0');
    }
    for (; i < int_end; ++i) {
        const int digit = text_[i] - '0';
        if (value > (kMax - digit) / 10) {
            return std::unexpected(support::format("integer literal out of range: '{}' at position {}",
                                                   literal, char_index(start)));
        }
        value = value * 10 + digit;
    }
    tokens_.emplace_back(Number).int_ = value;
    return {};
}

// Numbers of up to seven digits, each with a fraction when the whole
// number fits in eight bytes, read eight bytes at a time: the digits found
// by one test of the word, their value by three multiplications. Each gives
// the token lex_short_number gives it, and so does the separator.
bool Lexer::lex_number_run() {
    const char* const data = text_.data();
    const char* const end = data + text_.size();
    const char* p = data + pos_;
    // Sixteen bytes left cover the word read, the separator after a number
    // of at most eight bytes and the digit after it.
    while (end - p >= 16) {
        const std::uint64_t word = load_word(p);
        const std::uint64_t stops = non_digits(word);
        const std::size_t int_digits = first_marked(stops);
        if (int_digits == 0 || int_digits == 8) break;
        const char after = p[int_digits];
        if (after == 'e' || after == 'E') break;
        std::size_t length = int_digits;
        if (after == '.') {
            // The fraction ends at the next byte that is not a digit.
            const std::size_t frac_end = first_marked(stops & (stops - 1));
            if (frac_end == 8 || frac_end == int_digits + 1) break;
            if (p[frac_end] == 'e' || p[frac_end] == 'E') break;
            const std::size_t frac_digits = frac_end - int_digits - 1;
            // The word without its point: all the digits, as lex_short_number
            // gathers them, in one value.
            const std::uint64_t below = (std::uint64_t{1} << (8 * int_digits)) - 1;
            const std::uint64_t digits = digits_value((word & below) | ((word >> 8) & ~below), frac_end - 1);
            // A fraction of zeros leaves the integer part, which the division
            // gives exactly.
            tokens_.emplace_back(FloatLit).float_ = static_cast<double>(digits) / kPowersOfTen[frac_digits];
            length = frac_end;
        } else {
            tokens_.emplace_back(Number).int_ = static_cast<std::int64_t>(digits_value(word, int_digits));
        }
        p += length;
        // As lex_numbers: a "," then ASCII spaces and a digit.
        const char* next = p + 1;
        while (*next == ' ' && next + 1 < end) ++next;
        if (*p != ',' || !is_digit(*next)) {
            pos_ = static_cast<std::size_t>(p - data);
            return false;
        }
        push(Comma);
        p = next;
    }
    pos_ = static_cast<std::size_t>(p - data);
    return true;
}

std::expected<void, std::string> Lexer::lex_numbers() {
    if (!lex_number_run()) return {};
    // A "," followed by ASCII spaces and a digit holds no comment, so the
    // comma and the next number are read here without the general loop.
    const std::size_t n = text_.size();
    for (;;) {
        if (!lex_short_number()) {
            if (auto r = lex_number(); !r) return r;
        }
        if (pos_ >= n || text_[pos_] != ',') return {};
        std::size_t next = pos_ + 1;
        while (next < n && text_[next] == ' ') ++next;
        if (next >= n || !is_digit(text_[next])) return {};
        push(Comma);
        pos_ = next;
    }
}

void Lexer::lex_word() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_word_char(text_[pos_])) ++pos_;
    const std::string_view word = text_.substr(start, pos_ - start);
    if (const Keyword* k = find_keyword(word)) {
        switch (k->condition) {
            case Condition::Always:
                return push(k->kind);
            case Condition::BeforeParen:
                if (peek_non_space() == U'(') return push(k->kind);
                break;
            case Condition::BeforeBrace:
                if (peek_non_space() == U'{') return push(k->kind);
                break;
            case Condition::ThenBy:
                if (auto next = peek_next_word(); next && equals_ignore_ascii_case(next->text, "by")) {
                    pos_ = next->end;
                    return push(k->kind);
                }
                break;
            case Condition::ThenFirstLast:
                if (auto next = peek_next_word()) {
                    if (equals_ignore_ascii_case(next->text, "first")) {
                        pos_ = next->end;
                        return push(NullsFirst);
                    }
                    if (equals_ignore_ascii_case(next->text, "last")) {
                        pos_ = next->end;
                        return push(NullsLast);
                    }
                }
                break;
        }
    }
    push_text(Name, word);
}

std::size_t Lexer::char_index(std::size_t at) const {
    std::size_t count = 0;
    for (std::size_t i = 0; i < at; ++count) {
        std::size_t len;
        support::decode_utf8(text_, i, len);
        i += len;
    }
    return count;
}

std::string Lexer::unexpected_character() const {
    std::size_t len;
    const char32_t c = support::decode_utf8(text_, pos_, len);
    std::string shown;
    support::append_utf8(shown, c);
    return support::format("unexpected character: '{}' at position {}", shown, char_index(pos_));
}

}  // namespace kelvra::parser
