// The incremental refresh of a triple index after data manipulation: a new index
// sharing the old one's body, with a delta of the edges added and removed since.
#pragma once

#include <optional>

#include "runtime/ltj/triple_index.hpp"

namespace kelvra::store {
class LazyGraphStore;
}  // namespace kelvra::store

namespace kelvra::runtime::ltj {

// KELVRA_DISABLE_LTJ_DELTA is exactly "1" (read once per environment).
bool delta_disabled();

// The old index rebased on a delta that brings it up to the store's graph;
// absent when refreshing is off, the store's change log is unusable or does not
// continue the old delta's, or the delta would grow too large.
std::optional<TripleIndex> refresh_from(const TripleIndex& old, const EdgeSource& store);
std::optional<TripleIndex> refresh(const TripleIndex& old, const ::kelvra::store::LazyGraphStore& store);

}  // namespace kelvra::runtime::ltj
