// The ends and edge count of one path: all a search that builds no path hands
// on of a row that reads nothing else.
#pragma once

#include <cstdint>

namespace kelvra::runtime::engine {

struct PathEnds {
    std::uint32_t from = 0, to = 0, length = 0;
};

}  // namespace kelvra::runtime::engine
