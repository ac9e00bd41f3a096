// The in-search strategies (interleaved and memoised): the whole pattern goes
// to the join engine with a NEAREST placement, and the search enumerates the
// NEAREST variable's candidates nearest first at its elimination level. This
// side builds the placement, declines with a reason when the pattern has a
// residual filter or the engine declines, and turns the search's rows and
// distances into the result (per anchor group when anchored).
#pragma once

#include <optional>
#include <vector>

#include "model/vector_set_fwd.hpp"
#include "runtime/result_row.hpp"
#include "runtime/vsearch/host.hpp"
#include "runtime/vsearch/settings.hpp"
#include "runtime/vsearch/nearest_clause.hpp"
#include "runtime/vsearch/stats.hpp"
#include "syntax/query.hpp"

namespace kelvra::runtime::vsearch::in_ltj {

// The rows, or none when the strategy declines (its reason is then the
// statistics' fallback text).
std::optional<IntermediateResult> run(NearestHost& host, const syntax::Query& query, const NearestSpec& spec,
                                      const VecCfg& cfg, const vector::VectorSet& set, VecStats& stats,
                                      bool memoised);

// Up to k nodes (or rows) per anchor node, groups in first-appearance order,
// each group nearest first; rows beyond the distances are dropped.
IntermediateResult select_per_anchor(NearestHost& host, IntermediateResult rows,
                                     const std::vector<std::optional<float>>& distances, const NearestSpec& spec,
                                     VecStats& stats);

}  // namespace kelvra::runtime::vsearch::in_ltj
