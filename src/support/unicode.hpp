// Unicode character properties, from tables generated at build time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvra::support {

// False for control, format, surrogate, private-use, unassigned and separator
// characters other than the ASCII space.
bool is_printable(char32_t c);
// Combining marks and the other characters that extend a grapheme cluster.
bool is_grapheme_extend(char32_t c);
// Letters and numbers of every script.
bool is_alphanumeric(char32_t c);
// The White_Space property: ASCII tab to carriage return and space, U+0085,
// U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);
// Appends the full lower-case mapping of c (one to three characters) as UTF-8.
void append_lower(std::string& out, char32_t c);

// Decodes one UTF-8 character at s[pos]. On success returns the character and
// sets len to its byte length; on a malformed sequence returns U+FFFD with len 1.
char32_t decode_utf8(std::string_view s, std::size_t pos, std::size_t& len);
// True when s is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);
// What a reader of text says of input that is not.
inline constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";
// `s` without the UTF-8 byte-order mark (EF BB BF) it may begin with.
inline std::string_view skip_utf8_bom(std::string_view s) {
    return s.starts_with("\xEF\xBB\xBF") ? s.substr(3) : s;
}
void append_utf8(std::string& out, char32_t c);

}  // namespace kelvra::support
