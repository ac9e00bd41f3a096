/*
 * Writes doubles and strings as text without locale. Doubles go through std::to_chars in fixed or
 * scientific form, after append_special has handled NaN and the infinities. Strings are decoded
 * one UTF-8 character at a time, and append_escaped_char escapes each character. Every function
 * appends to a caller's string, and each string-returning form wraps the appending one.
 */
#include "support/text_form.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "support/unicode.hpp"

namespace kelvra::support {
namespace {

// Room for every double in positional notation: 309 integer digits or 324
// fraction digits, plus sign and point.
constexpr std::size_t kFloatBuf = 400;

// Appends the text of NaN or an infinity and returns true, so the caller stops there; on false
// `out` is untouched and the finite path follows.
bool append_special(std::string& out, double v) {
    if (std::isnan(v)) {
        out.append("NaN");
        return true;
    }
    if (std::isinf(v)) {
        out.append(v < 0 ? "-inf" : "inf");
        return true;
    }
    return false;
}

void append_hex(std::string& out, std::uint32_t v) {
    char buf[16];
    // Base 16 gives lowercase digits, so 0x301 becomes "301"; 16 bytes hold the at most eight
    // digits of a uint32_t.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, 16);
    (void)ec;
    out.append(buf, end);
}

}  // namespace

void append_float_text(std::string& out, double v) {
    if (append_special(out, v)) return;
    char buf[kFloatBuf];
    std::to_chars_result r;
    // Integral values take precision 1, so 3.0 gives "3.0" and 1e20 gives all its digits plus
    // ".0". Other values take the shortest round-trip fixed form, so 2.5 gives "2.5".
    if (v == std::trunc(v)) {
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    } else {
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    }
    out.append(buf, r.ptr);
}

std::string float_text(double v) {
    std::string out;
    append_float_text(out, v);
    return out;
}

void append_float_debug(std::string& out, double v) {
    if (append_special(out, v)) return;
    char buf[kFloatBuf];
    const double mag = std::fabs(v);
    // Zero stays positional. 1e16 and 0.00001 take exponent form; 0.0001 is not below the same
    // double 1e-4, so it stays positional.
    if (mag >= 1e16 || (mag != 0.0 && mag < 1e-4)) {
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
        auto e = s.find('e');
        // Keeps the mantissa and the 'e' and then rewrites the exponent, so "1.5e-05" becomes
        // "1.5e-5" and "1e+16" becomes "1e16".
        out.append(s.substr(0, e + 1));
        std::string_view exp = s.substr(e + 1);
        if (!exp.empty() && exp.front() == '+') exp.remove_prefix(1);
        bool negative = false;
        if (!exp.empty() && exp.front() == '-') {
            negative = true;
            exp.remove_prefix(1);
        }
        while (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
        if (negative) out.push_back('-');
        out.append(exp);
        return;
    }
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    out.append(s);
    // The shortest fixed form drops the point for whole numbers, so 1.0 reads "1" and gains ".0"
    // here.
    if (s.find('.') == std::string_view::npos) out.append(".0");
}

std::string float_debug(double v) {
    std::string out;
    append_float_debug(out, v);
    return out;
}

void append_escaped_char(std::string& out, char32_t c) {
    switch (c) {
        case U'\0': out.append("\\0"); return;
        case U'\t': out.append("\\t"); return;
        case U'\r': out.append("\\r"); return;
        case U'\n': out.append("\\n"); return;
        case U'\\': out.append("\\\\"); return;
        case U'"': out.append("\\\""); return;
        default: break;
    }
    if (is_grapheme_extend(c) || !is_printable(c)) {
        out.append("\\u{");
        append_hex(out, static_cast<std::uint32_t>(c));
        out.push_back('}');
        return;
    }
    append_utf8(out, c);
}

void append_quoted_debug(std::string& out, std::string_view s) {
    out.push_back('"');
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t len;
        // A malformed byte decodes to U+FFFD with len 1, so each bad byte yields one escaped
        // character and the loop always advances.
        char32_t c = decode_utf8(s, i, len);
        append_escaped_char(out, c);
        i += len;
    }
    out.push_back('"');
}

std::string quoted_debug(std::string_view s) {
    std::string out;
    append_quoted_debug(out, s);
    return out;
}

}  // namespace kelvra::support
