// Reading the NEAREST settings: the strategy, the candidate source, the
// in-search placement level, the stopping slack, the memo cuts and the
// diagnostic line, once per runtime (parsed once and kept until the environment
// changes, support::env_cached).
//
// Strategy names: "post", "postfilter", "post-filter"; "pre", "prefilter",
// "pre-filter"; "ltj", "inltj", "in-ltj", "interleave"; "memo", "memoprefix",
// "memo-prefix". Source names: "hnsw", "index"; "local", "localsort";
// "brute", "global", "globalsort". KELVRA_VEC_LEVEL is trimmed; "free" or
// "auto" (any case) give none, an optional "+" and decimal digits within 64
// bits give the number, anything else none. KELVRA_VEC_TAU_EPS is the whole
// text as a decimal float ("inf" and "NaN" included, no surrounding blanks).
#include "runtime/vsearch/dispatch.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "support/decimal.hpp"
#include "support/env.hpp"

namespace kelvra::runtime::vsearch {

namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<Strategy> parse_strategy(std::string_view text) {
    const std::string t = ascii_lower(text);
    if (t == "post" || t == "postfilter" || t == "post-filter") return Strategy::Post;
    if (t == "pre" || t == "prefilter" || t == "pre-filter") return Strategy::Pre;
    if (t == "ltj" || t == "inltj" || t == "in-ltj" || t == "interleave") return Strategy::Interleave;
    if (t == "memo" || t == "memoprefix" || t == "memo-prefix") return Strategy::Memo;
    return std::nullopt;
}

std::optional<VecSource> parse_source(std::string_view text) {
    const std::string t = ascii_lower(text);
    if (t == "hnsw" || t == "index") return VecSource::Hnsw;
    if (t == "local" || t == "localsort") return VecSource::LocalSort;
    if (t == "brute" || t == "global" || t == "globalsort") return VecSource::GlobalSort;
    return std::nullopt;
}

std::string_view strategy_name(Strategy strategy) {
    switch (strategy) {
        case Strategy::Post: return "post";
        case Strategy::Pre: return "pre";
        case Strategy::Interleave: return "interleave";
        case Strategy::Memo: return "memo";
    }
    return "post";
}

std::optional<std::size_t> parse_level(std::string_view text) {
    text = trim(text);
    const std::string lower = ascii_lower(text);
    if (lower == "free" || lower == "auto") return std::nullopt;
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value > std::numeric_limits<std::size_t>::max()) return std::nullopt;
    return static_cast<std::size_t>(value);
}

std::optional<float> parse_tau_eps(std::string_view text) {
    // from_chars takes no leading "+"; a sign after it is still refused below.
    std::string_view body = text;
    if (!body.empty() && body.front() == '+') body.remove_prefix(1);
    if (body.empty() || body.front() == '+' || (body.front() == '-' && text.front() == '+')) return std::nullopt;
    float value = 0.0f;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    if (end != body.data() + body.size()) return std::nullopt;
    if (ec == std::errc()) return value;
    if (ec != std::errc::result_out_of_range) return std::nullopt;
    // Beyond the float range: an infinity or a zero of the text's sign.
    const std::optional<double> wide = support::parse_decimal(body);
    const bool negative = body.front() == '-';
    if (wide && std::fabs(*wide) < 1.0) return negative ? -0.0f : 0.0f;
    return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
}

namespace {

VecCfg read_vec_cfg() {
    VecCfg cfg;
    if (const auto text = support::env_text("KELVRA_VEC_STRATEGY")) {
        if (const auto s = parse_strategy(*text)) cfg.strategy = *s;
    }
    if (const auto text = support::env_text("KELVRA_VEC_SOURCE")) {
        if (const auto s = parse_source(*text)) cfg.source = *s;
    }
    if (const auto text = support::env_text("KELVRA_VEC_LEVEL")) cfg.level = parse_level(*text);
    if (const auto text = support::env_text("KELVRA_VEC_TAU_EPS")) cfg.tau_eps = parse_tau_eps(*text).value_or(0.0f);
    cfg.memo_cuts = !support::env_switch_set("KELVRA_DISABLE_MEMO_CUTS");
    cfg.debug = support::env_switch_set("KELVRA_DEBUG_VEC");
    return cfg;
}

}  // namespace

VecCfg VecCfg::from_env() { return support::env_cached<&read_vec_cfg>(); }

}  // namespace kelvra::runtime::vsearch
