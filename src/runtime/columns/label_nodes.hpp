// The node list of one label as the column scans read it (`LabelNodes`): its
// node ids in the store's order and each node's position in that list;
// describes the store as it was when made.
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
    // Consecutive ids from `first` on keep no positions; else by node id.
    bool consecutive = true;
    std::uint32_t first = 0;
    std::vector<std::uint32_t> position;

    // The list of `ids` with the positions of its nodes.
    static LabelNodes of(std::vector<std::uint32_t> ids);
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
