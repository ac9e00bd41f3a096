// Correlated NEAREST: a TO expression that reads variables of the MATCH part
// besides the NEAREST variable has a query vector per matched row, so the
// rows are grouped by their anchor bindings and every group gets its own
// query vector and its own top k.
#pragma once

#include <string>
#include <vector>

#include "runtime/result_row.hpp"
#include "runtime/vsearch/host.hpp"
#include "runtime/vsearch/settings.hpp"
#include "syntax/query.hpp"

namespace kelvra::runtime::vsearch::correlated {

// The variables the TO expression reads, without the NEAREST variable,
// ascending in byte order.
std::vector<std::string> anchor_vars(const syntax::NearestClause& clause);

// The rows of a correlated clause; the statistics end in the host.
IntermediateResult run_correlated(NearestHost& host, const syntax::Query& query, const syntax::NearestClause& clause,
                                  const std::vector<std::string>& anchors, const VecCfg& cfg);

}  // namespace kelvra::runtime::vsearch::correlated
