// NEAREST dispatch: the hand-off of a query with a NEAREST clause
// (`evaluate`), the resolution of the clause (`resolve_spec`), the choice of
// strategy with its fallbacks (`run_nearest`), and the small routines every
// strategy shares. NEAREST never fails a query: every problem ends in another
// strategy or in no rows, with the reason recorded as the statistics'
// fallback text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/value.hpp"
#include "runtime/result_row.hpp"
#include "runtime/vsearch/host.hpp"
#include "runtime/vsearch/settings.hpp"
#include "runtime/vsearch/nearest_clause.hpp"
#include "runtime/vsearch/stats.hpp"
#include "runtime/vsearch/topk.hpp"
#include "syntax/query.hpp"

namespace kelvra::runtime::vsearch {

// The rows of a query with a NEAREST clause: correlated per anchor when the
// TO expression reads variables of the MATCH part other than the NEAREST
// variable, else resolved and run by the chosen strategy. Replaces the host's
// statistics and prints them under `cfg.debug`.
IntermediateResult evaluate(NearestHost& host, const syntax::Query& query, const VecCfg& cfg);

// The clause's variable, attribute, distance variable, k and ROWS flag with
// the given query vector and anchor.
NearestSpec spec_of(const syntax::NearestClause& clause, std::vector<float> query,
                    std::optional<std::string> anchor = std::nullopt);

// The print of the route a query's NEAREST clause runs under, settled from
// the switches and the query alone: correlated per anchor when the TO
// expression reads variables of the MATCH part other than the NEAREST
// variable, else the configured strategy, or the post-filter in its place
// when it needs a plain match the query does not have; with what the run
// may still fall back on.
std::string route_text(const syntax::Query& query, const VecCfg& cfg);

// Whether the query's MATCH part is one plain match: no OPTIONAL MATCH and no
// path selector. The strategies other than the post-filter take only such
// queries, since they see the MATCH part as one collapsed pattern.
bool plain_match(const syntax::Query& query);
// The fallback text of a strategy that needs a plain match.
std::string needs_plain_match(Strategy strategy);

// A list of integers and floats as 32-bit floats (nearest); none otherwise.
std::optional<std::vector<float>> value_to_vector(const model::Value& value);
// How a TO value that is not a vector is named: "null", "a list containing
// non-numbers", or its debug form.
std::string short_value(const model::Value& value);
// The node bound to `var` in the row; none when unbound or not a node.
std::optional<std::uint32_t> row_node(const ResultRow& row, std::optional<VarId> var);
// Binds the distance, widened to double, to the clause's distance variable (AS d).
void bind_distance(Assignment& assignment, std::optional<VarId> dist_var, float distance);
// The distance variable's id, interned; none without one.
std::optional<VarId> dist_var_id(NearestHost& host, const NearestSpec& spec);
// Drains the collector into rows with their distances bound; its counts go
// to the statistics.
IntermediateResult finish(TopK&& collector, std::optional<VarId> dist_var, VecStats& stats);
// The same, appending to `out`.
void drain_into(TopK&& collector, std::optional<VarId> dist_var, VecStats& stats, IntermediateResult& out);
// Ends an evaluation: prints the statistics under `debug`, stores them.
void publish(NearestHost& host, VecStats stats, const VecCfg& cfg);

}  // namespace kelvra::runtime::vsearch
