// The matcher instantiated once for the fake stores and hooks of these tests.
#include "match_support.hpp"
#include "runtime/engine/match_pattern_impl.hpp"

namespace kelvra::runtime::engine {

template class PathMatcher<test::FakeGraph, test::FakeHooks>;
template class PathMatcher<test::SingleReadGraph, test::FakeHooksT<test::SingleReadGraph>>;

}  // namespace kelvra::runtime::engine
