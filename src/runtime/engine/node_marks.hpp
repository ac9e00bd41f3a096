// An ordered set of node ids (`NodeMarks`), as the path searches keep their
// endpoints and pins.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kelvra::runtime::engine {

// A set of node ids that remembers the order nodes were added in. A few
// nodes are looked up by scanning; more get a flat table indexed by node id,
// so that a lookup during a search is one load.
class NodeMarks {
public:
    // Adds `n` unless it is present; whether it was added.
    bool add(std::uint32_t n);
    // Adds each of `ids` in order, as `add` would one by one.
    void add_all(std::span<const std::uint32_t> ids);
    bool contains(std::uint32_t n) const { return position(n) != none; }
    // The position of `n` in insertion order, or `none`.
    std::uint32_t position(std::uint32_t n) const {
        if (slot_.empty()) {
            const auto it = std::find(nodes_.begin(), nodes_.end(), n);
            return it == nodes_.end() ? none : static_cast<std::uint32_t>(it - nodes_.begin());
        }
        return n < slot_.size() ? slot_[n] : none;
    }
    std::size_t size() const noexcept { return nodes_.size(); }
    const std::vector<std::uint32_t>& nodes() const noexcept { return nodes_; }

    static constexpr std::uint32_t none = UINT32_MAX;

private:
    static constexpr std::size_t scan_limit = 16;
    std::vector<std::uint32_t> nodes_;
    std::vector<std::uint32_t> slot_;  // node id -> position; empty while scanning
};

}  // namespace kelvra::runtime::engine
