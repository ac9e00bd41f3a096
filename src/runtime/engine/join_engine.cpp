// See join_engine.hpp.
#include "runtime/engine/join_engine.hpp"

namespace kelvra::runtime::engine {

std::string NearestSearch::plan_route(const syntax::Query&) const { return {}; }

}  // namespace kelvra::runtime::engine
