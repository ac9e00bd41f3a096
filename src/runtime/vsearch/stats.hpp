// Vector search over the stored graph, the runtime's `NearestSearch` seam
// (`make_store_nearest`), and what its last evaluation did (`VecStats`).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvra::store { class LazyGraphStore; }
namespace kelvra::runtime::ltj { class StoreJoinEngine; }
namespace kelvra::runtime::engine { class NearestSearch; }

namespace kelvra::runtime::vsearch {

// What the last NEAREST evaluation did (KELVRA_DEBUG_VEC prints it).
struct VecStats {
    std::string_view arm = "none";        // the strategy and source that ran, or "none"
    std::optional<std::string> fallback;  // why a strategy was not used or nothing ran
    std::uint64_t accepted = 0;       // rows returned
    std::uint64_t nn_pops = 0;        // candidates taken from cursors
    std::uint64_t nn_expanded = 0;    // the cursors' work
    std::uint64_t pattern_runs = 0;   // runs of the MATCH part or a pinned pattern
    std::uint64_t ltj_visits = 0;     // search steps of the join engine's vector context
    std::uint64_t candidates = 0;     // distinct candidate nodes considered
    std::uint64_t resumes = 0;        // resumptions of the vector context
    std::uint64_t replays = 0;        // candidate pairs served from streams
    std::uint64_t extends = 0;        // pairs pulled into streams
    std::uint64_t buffered = 0;       // rows taken into per-node collectors
    std::uint64_t evicted = 0;        // entries pushed out of collectors
    std::uint64_t anchor_groups = 0;  // anchor groups of a correlated evaluation
    // "vsearch arm=... anchor_groups=N" and " fallback=..." when set (no newline).
    std::string line() const;
    void print() const;  // the line on standard error
};


// Vector search over `store` and `join` (null: the in-search strategies find the
// engine declining), which must outlive it; the settings are read now.
std::unique_ptr<engine::NearestSearch> make_store_nearest(const store::LazyGraphStore& store,
                                                          ltj::StoreJoinEngine* join);
// The statistics of `search`'s last evaluation when `make_store_nearest` made
// it; null otherwise.
const VecStats* store_nearest_stats(const engine::NearestSearch* search);
}  // namespace kelvra::runtime::vsearch
