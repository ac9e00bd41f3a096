// See graph_view.hpp.
#include "runtime/engine/graph_view.hpp"

#include "support/error.hpp"
#include "support/format.hpp"

namespace kelvra::runtime::engine {

void GraphView::not_offered(const char* what) {
    support::internal_error(support::format("the store behind this graph view has no {}", what));
}

}  // namespace kelvra::runtime::engine
