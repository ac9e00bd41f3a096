// One edge step read node by node from a store's adjacency (`NodeSteps`):
// the matches of `(v)-[e]->(f)` or `(v)<-[e]-(f)` from one node of v, in
// the order the matcher's step from that node visits them: the node's
// outgoing (or incoming) directed edges as its adjacency lists them, with
// the unsaved changes of the store's overlay, each kept when the edge passes
// the edge's descriptor and its far end the far node's. A self-loop is among
// its node's outgoing edges once and among its incoming ones once; parallel
// edges give a match each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "syntax/descriptor.hpp"

namespace kelvra::runtime::columns {

struct StepMatch {
    std::uint32_t edge = 0;
    std::uint32_t far = 0;
};

class NodeSteps {
public:
    virtual ~NodeSteps() = default;
    // The matches of the step from `node` appended to `out`; a null
    // descriptor accepts every edge (every far node).
    virtual void matches(std::uint32_t node, bool outgoing, const syntax::Descriptor* edge,
                         const syntax::Descriptor* far, std::vector<StepMatch>& out) = 0;
    // The number of the store's edges: what a run over every edge reads.
    virtual std::size_t edge_count() = 0;
};

}  // namespace kelvra::runtime::columns
