// The change set of edges a store reports so that the join engine can refresh
// its triple index instead of rebuilding it. The graph access interface only
// hands it over.
#pragma once

#include <cstdint>
#include <vector>

#include "support/hash_map.hpp"

namespace kelvra::model {

struct AddedEdge {
    std::uint32_t id = 0;
    bool directed = true;

    friend bool operator==(const AddedEdge&, const AddedEdge&) = default;
};

struct EdgeMutations {
    // Edges inserted since the store was opened and still live, in insertion
    // (= ascending id) order.
    std::vector<AddedEdge> added;
    // Every deleted edge id, stored and inserted alike.
    support::HashSet<std::uint32_t> removed;
    // Stored edge count plus every edge inserted since open (deleted ones too):
    // every edge id the store has handed out is below it.
    std::uint32_t edge_bound = 0;
};

}  // namespace kelvra::model
