// The ends and the edge count of one path (`PathEnds`): all that a search
// that builds no path hands on of a row that reads nothing else.
#pragma once

#include <cstdint>

namespace kelvra::runtime::engine {

struct PathEnds {
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    std::uint32_t length = 0;
};

}  // namespace kelvra::runtime::engine
