// The post-filter strategy: match the whole MATCH part, bucket the rows by
// the node bound to the NEAREST variable, and rank the buckets nearest first
// until the collector can no longer improve.
#pragma once

#include <cstdint>

#include "model/vector_set_fwd.hpp"
#include "runtime/result_row.hpp"
#include "runtime/vsearch/host.hpp"
#include "runtime/vsearch/settings.hpp"
#include "runtime/vsearch/nearest_clause.hpp"
#include "runtime/vsearch/stats.hpp"
#include "runtime/vsearch/topk.hpp"
#include "support/hash_map.hpp"
#include "syntax/query.hpp"

namespace kelvra::runtime::vsearch::post_filter {

// Rows by the node bound to the NEAREST variable, rows in match order.
using Buckets = support::HashMap<std::uint32_t, IntermediateResult>;

// The rows bucketed by `row_node`; rows without a node binding are dropped.
Buckets bucket_rows(IntermediateResult rows, std::optional<VarId> var);

// The source a set can serve: Hnsw becomes GlobalSort without a graph.
VecSource effective_source(VecSource source, const vector::VectorSet& set);

// Ranks the buckets into the collector, nearest first, taking each bucket
// out of the map; stops when the collector can no longer improve, the
// candidates run out or the budget expires.
void rank_buckets(NearestHost& host, const vector::VectorSet& set, const NearestSpec& spec, VecSource source,
                  Buckets& buckets, TopK& collector, VecStats& stats);

// The whole strategy for an uncorrelated clause.
IntermediateResult run(NearestHost& host, const syntax::Query& query, const NearestSpec& spec, VecSource source,
                       const vector::VectorSet& set, VecStats& stats);

}  // namespace kelvra::runtime::vsearch::post_filter
