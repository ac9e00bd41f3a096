// An ordered set of node ids. Up to `scan_limit` nodes are looked up by
// scanning; more get a flat table indexed by node id, so that a lookup during
// a search is one load.
#include "runtime/engine/match_utilities.hpp"

namespace kelvra::runtime::engine {

bool NodeMarks::add(std::uint32_t n) {
    if (contains(n)) return false;
    const auto pos = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back(n);
    if (slot_.empty() && nodes_.size() > scan_limit) {
        for (std::uint32_t i = 0; i < nodes_.size(); ++i) {
            const std::uint32_t m = nodes_[i];
            if (m >= slot_.size()) slot_.resize(std::size_t{m} + 1, none);
            slot_[m] = i;
        }
    } else if (!slot_.empty()) {
        if (n >= slot_.size()) slot_.resize(std::max(std::size_t{n} + 1, slot_.size() * 2), none);
        slot_[n] = pos;
    }
    return true;
}

void NodeMarks::add_all(std::span<const std::uint32_t> ids) {
    if (slot_.empty() && nodes_.size() + ids.size() <= scan_limit) {
        for (const std::uint32_t n : ids) add(n);
        return;
    }
    // The table is sized once, for the largest id of both.
    std::uint32_t top = 0;
    for (const std::uint32_t n : ids) top = std::max(top, n);
    for (const std::uint32_t n : nodes_) top = std::max(top, n);
    if (slot_.size() <= top) slot_.resize(std::size_t{top} + 1, none);
    for (std::uint32_t i = 0; i < nodes_.size(); ++i) slot_[nodes_[i]] = i;
    nodes_.reserve(nodes_.size() + ids.size());
    for (const std::uint32_t n : ids) {
        if (slot_[n] != none) continue;
        slot_[n] = static_cast<std::uint32_t>(nodes_.size());
        nodes_.push_back(n);
    }
}

}  // namespace kelvra::runtime::engine
