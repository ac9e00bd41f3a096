/*
 * Answers character-property questions by binary search over sorted generated tables, and converts
 * between char32_t and UTF-8. in_ranges serves the three property tests. decode_utf8 is the strict
 * decoder that is_valid_utf8 and quoted debug output rely on. append_utf8 is the encoder that
 * append_lower uses for its output.
 */
#include "support/unicode.hpp"

#include <algorithm>
#include <cstdint>

namespace kelvra::support {
namespace {

struct CodeRange {
    char32_t lo;
    char32_t hi;
};

struct LowerMapping {
    char32_t from;
    char32_t to[3];
};

#include "unicode_tables.inc"

// Requires `table` sorted by lo with disjoint ranges. upper_bound finds the first range that
// starts after c, so the range before it is the only candidate. With ranges 0x10-0x1F and
// 0x30-0x3F, c = 0x25 steps back to the first range and fails 0x25 <= 0x1F.
template <std::size_t N>
bool in_ranges(const CodeRange (&table)[N], char32_t c) {
    auto it = std::upper_bound(std::begin(table), std::end(table), c,
                               [](char32_t v, const CodeRange& r) { return v < r.lo; });
    if (it == std::begin(table)) return false;
    --it;
    return c <= it->hi;
}

}  // namespace

bool is_printable(char32_t c) { return !in_ranges(kNonPrintable, c); }
bool is_grapheme_extend(char32_t c) { return in_ranges(kGraphemeExtend, c); }
bool is_alphanumeric(char32_t c) { return in_ranges(kAlphanumeric, c); }

void append_lower(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
        return;
    }
    // kLowerMappings must be sorted by `from`. Each entry lists up to three targets, ended early
    // by a zero.
    auto it = std::lower_bound(std::begin(kLowerMappings), std::end(kLowerMappings), c,
                               [](const LowerMapping& m, char32_t v) { return m.from < v; });
    if (it == std::end(kLowerMappings) || it->from != c) {
        append_utf8(out, c);
        return;
    }
    for (char32_t t : it->to) {
        if (t == 0) break;
        append_utf8(out, t);
    }
}

char32_t decode_utf8(std::string_view s, std::size_t pos, std::size_t& len) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t b0 = byte(pos);
    len = 1;
    if (b0 < 0x80) return b0;
    std::size_t need;
    char32_t c;
    char32_t min;
    // Lead bytes C0, C1 and F5 to FF fall to the final else and are rejected outright. The min
    // check below catches overlong E0 and F0 forms, and the 0x10FFFF check catches F4 followed by
    // 90 or above.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, c = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, c = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, c = b0 & 0x07, min = 0x10000;
    } else {
        return 0xFFFD;
    }
    // All continuation bytes must lie inside s; a truncated sequence yields U+FFFD with len 1.
    if (pos + need >= s.size()) return 0xFFFD;
    for (std::size_t i = 1; i <= need; ++i) {
        const std::uint8_t b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return 0xFFFD;
        // For C3 A9, c starts as 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9, with len 2.
        c = (c << 6) | (b & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
    len = need + 1;
    return c;
}

bool is_white_space(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
    switch (c) {
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: return true;
        default: return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<std::uint8_t>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        char32_t c = decode_utf8(s, i, len);
        // A genuine U+FFFD in the input decodes with len 3, so only len 1 marks malformed input.
        if (c == 0xFFFD && len == 1) return false;
        i += len;
    }
    return true;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // U+00E9 gives 0xC0 | 0x03 = 0xC3, then 0x80 | 0x29 = 0xA9.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace kelvra::support
