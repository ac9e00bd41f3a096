// How an OPTIONAL statement that a MATCH chain meets row by row with the
// earlier statements' shared variables as pins is answered, as planning
// settles it (`PinnedTailRoute`), and what its rows took in a run
// (`PinnedTailRows`), for the print of the plan.
#pragma once

#include <cstdint>

namespace kelvra::runtime::engine {

// How an OPTIONAL statement met row by row with the earlier statements'
// shared variables as pins (a pushdown, or the counted tail of a streamed
// chain) is answered: settled at planning from the join engine's planned
// offer of its pattern (`Engine`: pinned runs; `General`: the engine declines
// the pattern, every row meets the pattern's general rows), or, where
// planning could not ask the engine, by the first pinned run (`AtRun`).
enum class PinnedTailRoute : std::uint8_t { Engine, General, AtRun };

// What such a statement's rows took, for the print of the plan: rows the
// engine answered by a pinned run (or, counted, from its counts of a whole
// run), rows that met the general rows (a shared variable bound to no node,
// or the engine declined), rows a null shared variable kept with nulls; and
// whether the engine declined a pinned run planning expected it to answer.
struct PinnedTailRows {
    std::uint64_t pinned = 0;
    std::uint64_t counted = 0;
    std::uint64_t general = 0;
    std::uint64_t nulls = 0;
    std::uint64_t whole_runs = 0;
    bool declined = false;

    void add(const PinnedTailRows& o) noexcept {
        pinned += o.pinned;
        counted += o.counted;
        general += o.general;
        nulls += o.nulls;
        whole_runs += o.whole_runs;
        declined = declined || o.declined;
    }
};

}  // namespace kelvra::runtime::engine
