// A list of ascending 64-bit offsets (into a file or a buffer) at 32 bits
// each: the bits above them grow at a few places only, kept apart.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/error.hpp"

namespace kelvra::support {

class AscendingOffsets {
public:
    void reserve(std::size_t n) { low_.reserve(n); }
    // `offset` must not be below the last one.
    void push_back(std::uint64_t offset) {
        const std::uint64_t high = offset >> 32;
        KELVRA_CHECK(high >= high_starts_.size(), "offsets out of order");
        while (high_starts_.size() < high) high_starts_.push_back(low_.size());
        low_.push_back(static_cast<std::uint32_t>(offset));
    }
    std::uint64_t operator[](std::size_t i) const {
        // Mostly empty: offsets stay below 4 GiB.
        const auto high = static_cast<std::uint64_t>(
            std::upper_bound(high_starts_.begin(), high_starts_.end(), i) - high_starts_.begin());
        return high << 32 | low_[i];
    }
    std::size_t size() const { return low_.size(); }

private:
    std::vector<std::uint32_t> low_;
    std::vector<std::size_t> high_starts_;  // [h - 1]: the first index whose offset is at least h << 32
};

}  // namespace kelvra::support
