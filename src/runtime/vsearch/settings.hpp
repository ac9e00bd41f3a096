// The NEAREST settings (`VecCfg`), read from the environment once per runtime; a
// variable that is absent, not valid UTF-8 or not understood leaves its default.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kelvra::runtime::vsearch {

enum class Strategy { Post, Pre, Interleave, Memo };
enum class VecSource { Hnsw, LocalSort, GlobalSort };

// The names of a strategy or source in any ASCII letter case (settings.cpp).
std::optional<Strategy> parse_strategy(std::string_view text);
std::optional<VecSource> parse_source(std::string_view text);
// The name messages use: "post", "pre", "interleave", "memo".
std::string_view strategy_name(Strategy strategy);

// KELVRA_VEC_LEVEL: a decimal number, none for "free", "auto" or anything else.
std::optional<std::size_t> parse_level(std::string_view text);
// KELVRA_VEC_TAU_EPS: the whole text as a decimal float; none when it is not one.
std::optional<float> parse_tau_eps(std::string_view text);

struct VecCfg {
    std::optional<std::size_t> level;  // KELVRA_VEC_LEVEL
    float tau_eps = 0.0f;              // KELVRA_VEC_TAU_EPS
    bool memo_cuts = true;             // cleared by KELVRA_DISABLE_MEMO_CUTS
    bool debug = false;                // set by KELVRA_DEBUG_VEC
    VecSource source = VecSource::Hnsw;  // KELVRA_VEC_SOURCE
    Strategy strategy = Strategy::Post;  // KELVRA_VEC_STRATEGY

    static VecCfg from_env();
};

}  // namespace kelvra::runtime::vsearch
