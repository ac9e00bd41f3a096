// The path pattern matcher instantiated for the runtime's store and hooks.
#include "runtime/driver/runtime.hpp"
#include "runtime/engine/match_pattern_impl.hpp"
#include "store/lazy_graph_store.hpp"

// Explicit instantiations are written in the namespace of their templates.
namespace kelvra::runtime::engine {

using RT = driver::Runtime<store::LazyGraphStore>;
template class PathMatcher<store::LazyGraphStore, RT::Hooks>;

}  // namespace kelvra::runtime::engine
