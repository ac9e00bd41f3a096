// The pre-filter strategy: walk the attribute's nodes nearest first and run
// the pattern once per candidate with the NEAREST variable pinned to it,
// until the next candidate can no longer enter the result. It works through
// the join engine's pinned runs and declines when the engine declines the
// pattern.
#pragma once

#include <optional>

#include "model/vector_set_fwd.hpp"
#include "runtime/result_row.hpp"
#include "runtime/vsearch/host.hpp"
#include "runtime/vsearch/settings.hpp"
#include "runtime/vsearch/nearest_clause.hpp"
#include "runtime/vsearch/stats.hpp"
#include "syntax/query.hpp"

namespace kelvra::runtime::vsearch::pre_filter {

// The rows, or none when the join engine declines the pattern (the reason is
// then the statistics' fallback text).
std::optional<IntermediateResult> run(NearestHost& host, const syntax::Query& query, const NearestSpec& spec,
                                      VecSource source, const vector::VectorSet& set, float tau_eps,
                                      VecStats& stats);

}  // namespace kelvra::runtime::vsearch::pre_filter
