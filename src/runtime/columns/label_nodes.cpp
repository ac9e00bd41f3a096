// The node list of a label with the position of each of its nodes.
#include "runtime/columns/label_nodes.hpp"

#include <utility>

// The node list of one label as the column scans read it (`LabelNodes`):
// its node ids in the store's order, and per node id its position in that
// list, so that the rows of a join find their nodes' values in the label's
// property columns. Kept in the column cache beside the columns, and like
// them describing the store as it was when it was made.
//
// A list of consecutive ids keeps no positions: a node's is its distance
// from `first`; otherwise `position` is indexed by node id, up to the
// largest id in the list.

namespace kelvra::runtime::columns {

LabelNodes LabelNodes::of(std::vector<std::uint32_t> ids) {
    LabelNodes out;
    out.first = ids.empty() ? 0 : ids.front();
    for (std::size_t r = 0; r < ids.size() && out.consecutive; ++r) {
        out.consecutive = ids[r] == out.first + r;
    }
    if (!out.consecutive) {
        std::uint32_t top = 0;
        for (const std::uint32_t n : ids) top = n > top ? n : top;
        out.position.assign(std::size_t{top} + 1, kNone);
        for (std::size_t r = 0; r < ids.size(); ++r) out.position[ids[r]] = static_cast<std::uint32_t>(r);
    }
    out.ids = std::move(ids);
    return out;
}

}  // namespace kelvra::runtime::columns
