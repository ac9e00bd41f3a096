// How an OPTIONAL statement met row by row with the earlier statements' shared
// variables as pins is answered, and what its rows took, for the print of the plan.
#pragma once

#include <cstdint>

namespace kelvra::runtime::engine {

// Settled at planning from the join engine's offer of the pattern (`Engine`:
// pinned runs; `General`: every row meets the pattern's general rows), or by
// the first pinned run where planning could not ask the engine (`AtRun`).
enum class PinnedTailRoute : std::uint8_t { Engine, General, AtRun };

// Rows answered by a pinned run or counted from a whole run's counts, rows
// that met the general rows, rows kept with nulls; `declined`: the engine
// declined a pinned run that planning expected it to answer.
struct PinnedTailRows {
    std::uint64_t pinned = 0, counted = 0, general = 0, nulls = 0, whole_runs = 0;
    bool declined = false;
    void add(const PinnedTailRows& o) noexcept;
};

}  // namespace kelvra::runtime::engine
