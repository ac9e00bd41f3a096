// The matcher instantiated once for the path search tests' graph and hooks.
#include "path_fixture.hpp"
#include "runtime/engine/match_pattern_impl.hpp"

namespace kelvra::runtime::engine {

template class PathMatcher<paths_test::Graph, paths_test::Host::Hooks>;

}  // namespace kelvra::runtime::engine
