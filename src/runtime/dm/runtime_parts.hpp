// The parts the connection layer makes each query runtime with over the stored
// graph: the join engine, vector search, and the indexes for the runtime's slots.
#pragma once

#include "runtime/engine/join_engine.hpp"
#include "runtime/vsearch/stats.hpp"

namespace kelvra::store { class LazyGraphStore; }
namespace kelvra::runtime::driver { class Runtime; }

namespace kelvra::runtime::dm {
// The parts of a runtime over `store` (which must outlive them); a null index
// leaves its slot to be filled on first use.
engine::RuntimeParts store_runtime_parts(const store::LazyGraphStore& store, engine::IndexHandle index = nullptr,
                                         engine::IndexHandle anydir = nullptr);
// The statistics of the last NEAREST evaluation of a runtime made with these
// parts; null for a runtime without that vector search.
const vsearch::VecStats* vec_stats(const driver::Runtime& runtime);
}  // namespace kelvra::runtime::dm
