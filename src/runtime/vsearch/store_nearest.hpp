// Vector search over the stored graph: the runtime's `NearestSearch` seam
// answered by the dispatch of dispatch.hpp.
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

// Vector search over `store` and `join` (null: the in-search strategies find the
// engine declining), which must outlive it; the settings are read now.
std::unique_ptr<engine::NearestSearch> make_store_nearest(const store::LazyGraphStore& store,
                                                          ltj::StoreJoinEngine* join);

// The statistics of `search`'s last evaluation when `make_store_nearest` made
// it; null otherwise.
const VecStats* store_nearest_stats(const engine::NearestSearch* search);

}  // namespace kelvra::runtime::vsearch
