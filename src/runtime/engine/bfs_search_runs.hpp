// The searches the breadth-first shortest-path shortcut ran, for the print of a plan.
#pragma once

#include <cstdint>

namespace kelvra::runtime::engine {

// By the choice made from the far end's nodes: from both ends towards each of
// a few targets (`met`), or from each source alone (`one_sided`).
struct BfsSearchRuns {
    std::uint64_t met = 0, one_sided = 0;
    void add(const BfsSearchRuns& o) noexcept { met += o.met; one_sided += o.one_sided; }
};

}  // namespace kelvra::runtime::engine
