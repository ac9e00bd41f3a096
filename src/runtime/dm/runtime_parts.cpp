/*
 * Builds the parts a runtime over the stored graph is made with, and reads the vector-search
 * statistics back from such a runtime.
 */
#include "runtime/dm/runtime_parts.hpp"

#include <memory>
#include <utility>

#include "runtime/driver/runtime.hpp"
#include "runtime/ltj/ltj_entry.hpp"

namespace kelvra::runtime::dm {

engine::RuntimeParts store_runtime_parts(const store::LazyGraphStore& store, engine::IndexHandle index,
                                         engine::IndexHandle anydir) {
    // The join engine is made first because the nearest search is given its raw pointer; moving
    // the `unique_ptr` into the parts keeps the same object, so that pointer stays valid while the
    // parts hold it.
    auto join = std::make_unique<ltj::StoreJoinEngine>(store);
    auto nearest = vsearch::make_store_nearest(store, join.get());
    return engine::RuntimeParts{std::move(join), std::move(nearest), std::move(index), std::move(anydir)};
}

// Asks the runtime's nearest search for its statistics.
const vsearch::VecStats* vec_stats(const driver::Runtime& runtime) {
    return vsearch::store_nearest_stats(runtime.nearest_search());
}

}  // namespace kelvra::runtime::dm
