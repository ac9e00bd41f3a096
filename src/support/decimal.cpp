/*
 * Checks the whole text by hand against the accepted grammar, then hands the part after any '-' to
 * std::from_chars for the correctly rounded conversion. While scanning, it tracks where the first
 * significant digit sits, so that an out-of-range report can be told apart as overflow or
 * underflow.
 */
#include "support/decimal.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

namespace kelvra::support {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
    std::size_t i = 0;
    const bool negative = i < text.size() && text[i] == '-';
    if (negative) ++i;
    const std::size_t mantissa_start = i;
    // Decimal exponent of the first significant digit, counted as the number of
    // integer digits after leading zeros (negative for pure fractions).
    std::int64_t lead_exponent = 0;
    bool seen_significant = false;
    std::size_t int_digits = 0;
    while (i < text.size() && is_digit(text[i])) {
        if (text[i] != '0') seen_significant = true;
        if (seen_significant) ++lead_exponent;
        ++i;
        ++int_digits;
    }
    std::size_t frac_digits = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) {
            if (!seen_significant) {
                if (text[i] != '0') seen_significant = true;
                else --lead_exponent;
            }
            ++i;
            ++frac_digits;
        }
    }
    // Texts with no mantissa digits, such as "-", "." or "e5", are rejected here.
    if (int_digits + frac_digits == 0) return std::nullopt;
    std::int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
        // "1e" and "1e+" are rejected, because an exponent needs at least one digit.
        if (i == text.size() || !is_digit(text[i])) return std::nullopt;
        while (i < text.size() && is_digit(text[i])) {
            // Once the exponent reaches 1e8 it stops growing, which avoids int64 overflow on long
            // digit runs. A value that large is already far outside the double range, so the
            // outcome is still an infinity or zero.
            if (exponent < 100000000) exponent = exponent * 10 + (text[i] - '0');
            ++i;
        }
        if (exp_negative) exponent = -exponent;
    }
    if (i != text.size()) return std::nullopt;

    double value = 0.0;
    auto [ptr, ec] = std::from_chars(text.data() + mantissa_start, text.data() + text.size(), value,
                                     std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // The sum is positive exactly when the magnitude is at least 1. For "1e400", 1 + 400 > 0
        // gives infinity. For "0.001e-400", -2 - 400 < 0 gives zero.
        const bool overflow = seen_significant && lead_exponent + exponent > 0;
        value = overflow ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    // The sign is applied only here, so infinities and zeros come out signed.
    return negative ? -value : value;
}

}  // namespace kelvra::support
