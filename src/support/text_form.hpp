// Text forms shared by values, tokens and syntax trees: the two ways a double
// is written and the escaped form of strings in debug output. Locale plays no
// part in any of them.
#pragma once

#include <string>
#include <string_view>

namespace kelvra::support {

// The display form of a double: integral finite values with all the digits of
// the exact value and one ".0" ("3.0", "-0.0", "100000000000000000000.0"),
// other values as the shortest round-trip decimal in positional notation
// ("2.5", "0.0000001"), and "NaN", "inf", "-inf".
void append_float_text(std::string& out, double v);
std::string float_text(double v);

// The debug form of a double: the shortest round-trip decimal with at least one
// digit after the point ("1.0", "0.5"), in exponent form without "+" or leading
// zeros when the magnitude is at least 1e16 or non-zero below 1e-4 ("1e16",
// "1.5e-5"); "NaN", "inf", "-inf".
void append_float_debug(std::string& out, double v);
std::string float_debug(double v);

// A string in double quotes with '"' and '\' escaped, \n \r \t \0 for those
// controls, and \u{hex} for other control, non-printable and combining
// characters. A malformed UTF-8 byte is shown as U+FFFD.
void append_quoted_debug(std::string& out, std::string_view s);
std::string quoted_debug(std::string_view s);

// One character in its escaped debug form, without quotes.
void append_escaped_char(std::string& out, char32_t c);

}  // namespace kelvra::support
