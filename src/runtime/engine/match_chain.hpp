// The pattern analyses of the MATCH chain that callers outside the runtime
// use. The chain itself (`Runtime::run_match_chain_or_nearest`,
// `Runtime::run_match_chain`, `Runtime::pinned_run`,
// `Runtime::pinned_run_multi`) is declared with `Runtime` in runtime.hpp and
// defined in match_chain.cpp. KELVRA_DISABLE_OPTIONAL_PUSHDOWN, read when a
// runtime is built (`RuntimeSettings`), keeps OPTIONAL MATCH off the join
// engine's per-row pushdown.
#pragma once

#include <string>
#include <vector>

#include "syntax/path_pattern.hpp"

namespace kelvra::runtime::engine {

// The variables that the Filter conditions of an OPTIONAL statement's pattern
// read, that the pattern does not bind and that earlier statements bound
// (`bound`), sorted; the statement is then matched once per earlier row.
std::vector<std::string> optional_correlation_vars(const syntax::PathPattern& pattern, const syntax::NameSet& bound);

}  // namespace kelvra::runtime::engine
