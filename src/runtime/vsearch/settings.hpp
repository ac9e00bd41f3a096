// The NEAREST settings (`VecCfg`), read from the environment once per
// runtime: the strategy, the candidate source, the in-search placement level,
// the stopping slack, the memo cuts and the diagnostic line. Strategy and
// source names ignore ASCII letter case; a variable that is absent, not
// valid UTF-8 or not understood leaves its default.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kelvra::runtime::vsearch {

enum class Strategy { Post, Pre, Interleave, Memo };
enum class VecSource { Hnsw, LocalSort, GlobalSort };

// "post", "postfilter", "post-filter"; "pre", "prefilter", "pre-filter";
// "ltj", "inltj", "in-ltj", "interleave"; "memo", "memoprefix", "memo-prefix".
std::optional<Strategy> parse_strategy(std::string_view text);
// "hnsw", "index"; "local", "localsort"; "brute", "global", "globalsort".
std::optional<VecSource> parse_source(std::string_view text);
// The name messages use: "post", "pre", "interleave", "memo".
std::string_view strategy_name(Strategy strategy);

// KELVRA_VEC_LEVEL: trimmed; "free" or "auto" (any case) give none, an
// optional "+" and decimal digits within 64 bits give the number, anything
// else none.
std::optional<std::size_t> parse_level(std::string_view text);
// KELVRA_VEC_TAU_EPS: the whole text as a decimal float ("inf" and "NaN"
// included, no surrounding blanks); none when it is not one.
std::optional<float> parse_tau_eps(std::string_view text);

struct VecCfg {
    std::optional<std::size_t> level;  // KELVRA_VEC_LEVEL
    float tau_eps = 0.0f;              // KELVRA_VEC_TAU_EPS
    bool memo_cuts = true;             // cleared by KELVRA_DISABLE_MEMO_CUTS
    bool debug = false;                // set by KELVRA_DEBUG_VEC
    VecSource source = VecSource::Hnsw;  // KELVRA_VEC_SOURCE
    Strategy strategy = Strategy::Post;  // KELVRA_VEC_STRATEGY

    // Parsed once and kept until the environment changes (support::env_cached).
    static VecCfg from_env();
};

}  // namespace kelvra::runtime::vsearch
