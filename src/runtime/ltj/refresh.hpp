// The incremental refresh of a triple index after data manipulation
// (`refresh`): a new index that shares the old one's body and carries a delta
// of the tuples of edges added since the body was built and the ids of edges
// removed since then. Each refresh carries the old index's delta forward by
// the changes logged since it was made.
#pragma once

#include <optional>

#include "runtime/ltj/triple_index.hpp"

namespace kelvra::store {
class LazyGraphStore;
}  // namespace kelvra::store

namespace kelvra::runtime::ltj {

// KELVRA_DISABLE_LTJ_DELTA is exactly "1"; parsed once and kept until the
// environment changes (support::env_cached).
bool delta_disabled();

// The old index rebased on a delta that brings it up to the store's graph;
// absent when refreshing is switched off, the store has no usable change log,
// the log no longer continues the one the old delta was made from, or the
// delta would hold more than 200000 added tuples. The delta's tuples are those
// a build of the old index's direction kind makes for the edges added since
// the body was built and still live.
//
// The old delta is carried forward: only the edges logged at or above its
// `edge_bound` are looked up and their tuples merged into its sorted lists,
// and the tuples of its edges deleted since are dropped, so that the work
// follows the change since the old delta, plus one pass over the log and one
// copy of the kept lists, instead of sorting every added edge again.
//
// The stored graph's changes are read without a call through an EdgeSource
// per edge.
std::optional<TripleIndex> refresh_from(const TripleIndex& old, const EdgeSource& store);
std::optional<TripleIndex> refresh(const TripleIndex& old, const ::kelvra::store::LazyGraphStore& store);

}  // namespace kelvra::runtime::ltj
