// NEAREST dispatch: the hand-off of a query with a NEAREST clause, the
// strategies it chooses among and the routines they share. NEAREST never fails
// a query: a problem ends in another strategy or in no rows, its reason the
// statistics' fallback text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/value.hpp"
#include "model/vector_set_fwd.hpp"
#include "runtime/result_row.hpp"
#include "runtime/vsearch/host.hpp"
#include "runtime/vsearch/stats.hpp"
#include "support/hash_map.hpp"
#include "syntax/query.hpp"

namespace kelvra::runtime::vsearch {
// The NEAREST settings (`VecCfg`), read from the environment once per runtime; a
// variable that is absent, not valid UTF-8 or not understood leaves its default.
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

// A NEAREST clause resolved for execution, owned by the strategy that runs it.
struct NearestSpec {
    std::string var;                      // the NEAREST node variable
    std::string attr;                     // the vector attribute
    std::optional<std::string> dist_var;  // receives the distance
    std::vector<float> query;             // the query vector; empty when anchored
    std::optional<std::string> anchor;    // the anchor variable of an anchored search
    std::uint32_t k = 0;
    bool rows = false;  // ROWS: k rows instead of k distinct nodes
};

// The rows of a query with a NEAREST clause, by the route `route_text` names.
// Replaces the host's statistics and prints them under `cfg.debug`.
IntermediateResult evaluate(NearestHost& host, const syntax::Query& query, const VecCfg& cfg);
// The clause's parts with the given query vector and anchor.
NearestSpec spec_of(const syntax::NearestClause& clause, std::vector<float> query,
                    std::optional<std::string> anchor = std::nullopt);
// The plan print of the route a query's NEAREST clause runs under, settled from
// the switches and the query alone, with what the run may still fall back on.
std::string route_text(const syntax::Query& query, const VecCfg& cfg);
// No OPTIONAL MATCH and no path selector: what the strategies other than the
// post-filter take, as they see the MATCH part as one pattern.
bool plain_match(const syntax::Query& query);
// The fallback text of a strategy that needs a plain match.
std::string needs_plain_match(Strategy strategy);
// A list of integers and floats as 32-bit floats (nearest); none otherwise.
std::optional<std::vector<float>> value_to_vector(const model::Value& value);
// How a TO value that is not a vector is named.
std::string short_value(const model::Value& value);
// The node bound to `var` in the row; none when unbound or not a node.
std::optional<std::uint32_t> row_node(const ResultRow& row, std::optional<VarId> var);
// Binds the distance, widened to double, to the distance variable.
void bind_distance(Assignment& assignment, std::optional<VarId> dist_var, float distance);
// The distance variable's id, interned; none without one.
std::optional<VarId> dist_var_id(NearestHost& host, const NearestSpec& spec);
// Drains the collector into rows (or onto `out`) with their distances bound;
// its counts go to the statistics.
IntermediateResult finish(TopK&& collector, std::optional<VarId> dist_var, VecStats& stats);
void drain_into(TopK&& collector, std::optional<VarId> dist_var, VecStats& stats, IntermediateResult& out);
// Ends an evaluation: prints the statistics under `debug`, stores them.
void publish(NearestHost& host, VecStats stats, const VecCfg& cfg);

// Correlated NEAREST: a query vector and a top k per group of rows that agree
// on the variables the TO expression reads.
namespace correlated {
// Those variables but the NEAREST one, ascending in byte order.
std::vector<std::string> anchor_vars(const syntax::NearestClause& clause);
IntermediateResult run_correlated(NearestHost& host, const syntax::Query& query, const syntax::NearestClause& clause,
                                  const std::vector<std::string>& anchors, const VecCfg& cfg);
}  // namespace correlated

// The post-filter: the whole MATCH part, its rows bucketed by the NEAREST node,
// the buckets ranked nearest first until the collector can improve no more.
namespace post_filter {
using Buckets = support::HashMap<std::uint32_t, IntermediateResult>;
// Rows without a node binding are dropped.
Buckets bucket_rows(IntermediateResult rows, std::optional<VarId> var);
// The source a set can serve: Hnsw becomes GlobalSort without a graph.
VecSource effective_source(VecSource source, const vector::VectorSet& set);
// Takes the buckets out into the collector; stops as the collector can improve
// no more, the candidates run out or the budget expires.
void rank_buckets(NearestHost& host, const vector::VectorSet& set, const NearestSpec& spec, VecSource source,
                  Buckets& buckets, TopK& collector, VecStats& stats);
IntermediateResult run(NearestHost& host, const syntax::Query& query, const NearestSpec& spec, VecSource source,
                       const vector::VectorSet& set, VecStats& stats);
}  // namespace post_filter

// The strategies below decline (none) with their reason as the fallback text.
// The pre-filter: the attribute's nodes nearest first, the pattern run once per
// candidate with the NEAREST variable pinned, until no candidate can enter.
namespace pre_filter {
std::optional<IntermediateResult> run(NearestHost& host, const syntax::Query& query, const NearestSpec& spec,
                                      VecSource source, const vector::VectorSet& set, float tau_eps,
                                      VecStats& stats);
}  // namespace pre_filter

// The in-search strategies (interleaved, memoised): the join engine's search
// takes the NEAREST variable's candidates nearest first at its level.
namespace in_ltj {
std::optional<IntermediateResult> run(NearestHost& host, const syntax::Query& query, const NearestSpec& spec,
                                      const VecCfg& cfg, const vector::VectorSet& set, VecStats& stats,
                                      bool memoised);
// Up to k nodes (or rows) per anchor node, groups in first-appearance order,
// each nearest first; rows beyond the distances are dropped.
IntermediateResult select_per_anchor(NearestHost& host, IntermediateResult rows,
                                     const std::vector<std::optional<float>>& distances, const NearestSpec& spec,
                                     VecStats& stats);
}  // namespace in_ltj
}  // namespace kelvra::runtime::vsearch
