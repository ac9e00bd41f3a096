// The node list of one label as the column scans read it (`LabelNodes`):
// its node ids in the store's order, and per node id its position in that
// list, so that the rows of a join find their nodes' values in the label's
// property columns. Kept in the column cache beside the columns, and like
// them describing the store as it was when it was made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace kelvra::runtime::columns {

struct LabelNodes {
    // The position of a node that does not carry the label.
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    std::vector<std::uint32_t> ids;
    // A list of consecutive ids from `first` on keeps no positions: a
    // node's is its distance from `first`.
    bool consecutive = true;
    std::uint32_t first = 0;
    // Otherwise indexed by node id, up to the largest id in the list.
    std::vector<std::uint32_t> position;

    static LabelNodes of(std::vector<std::uint32_t> ids) {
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
    // The position of `node`, kNone when it does not carry the label.
    std::uint32_t at(std::uint32_t node) const noexcept {
        if (consecutive) {
            const std::uint32_t r = node - first;
            return node >= first && r < ids.size() ? r : kNone;
        }
        return node < position.size() ? position[node] : kNone;
    }
    std::size_t bytes() const noexcept { return (ids.capacity() + position.capacity()) * sizeof(std::uint32_t); }
};

}  // namespace kelvra::runtime::columns
