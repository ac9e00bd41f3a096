// The path pattern matcher instantiated for the runtime's store and hooks.
#include "runtime/engine/match_pattern_impl.hpp"

#include "runtime/engine/runtime.hpp"
#include "store/lazy_graph_store.hpp"

namespace kelvra::runtime::engine {

template class PathMatcher<store::LazyGraphStore, Runtime<store::LazyGraphStore>::Hooks>;

}  // namespace kelvra::runtime::engine
