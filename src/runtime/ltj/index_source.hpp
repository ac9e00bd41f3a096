// Where a runtime's triple indexes come from: the directed index loaded or
// built once per runtime unless the connection hands one over, and the
// any-direction index built from the graph for the statement that needs it.
#pragma once

#include <memory>

#include "model/graph_access.hpp"
#include "runtime/ltj/triple_index.hpp"

namespace kelvra::runtime::ltj {

using SharedTripleIndex = std::shared_ptr<const TripleIndex>;

// The directed triple index of the store's current graph, built from it.
template <model::GraphAccess G>
SharedTripleIndex load_or_build_triple_index(const G& store) {
    return std::make_shared<const TripleIndex>(TripleIndex::from_graph_impl(store, false));
}

// The any-direction triple index of the store's current graph; never stored.
template <model::GraphAccess G>
SharedTripleIndex build_anydir_index(const G& store) {
    return std::make_shared<const TripleIndex>(TripleIndex::from_graph_impl(store, true));
}

}  // namespace kelvra::runtime::ltj
