// Vector search as the runtime reaches it over the stored graph: the
// runtime's `NearestSearch` seam answered by the dispatch of dispatch.hpp,
// with the store's vector sets, its node tests and the join engine's
// in-search NEAREST. The NEAREST settings are read once, when it is made; it
// keeps the statistics of its last evaluation.
#pragma once

#include <memory>

#include "runtime/engine/join_engine.hpp"
#include "runtime/vsearch/stats.hpp"

namespace kelvra::store {
class LazyGraphStore;
}  // namespace kelvra::store

namespace kelvra::runtime::ltj {
class StoreJoinEngine;
}  // namespace kelvra::runtime::ltj

namespace kelvra::runtime::vsearch {

// Vector search over `store`, which must outlive it, and `join` (null: the
// in-search strategies find the engine declining) too.
std::unique_ptr<engine::NearestSearch> make_store_nearest(const store::LazyGraphStore& store,
                                                          ltj::StoreJoinEngine* join);

// The statistics of the last NEAREST evaluation of `search` when it was made
// by `make_store_nearest`; null otherwise.
const VecStats* store_nearest_stats(const engine::NearestSearch* search);

}  // namespace kelvra::runtime::vsearch
