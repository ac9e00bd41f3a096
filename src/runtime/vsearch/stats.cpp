// The NEAREST statistics line: the arm that produced the rows (strategy and
// candidate source actually used, "none" when nothing ran), why a strategy was
// not used or nothing ran, and the work counters.
#include "runtime/vsearch/stats.hpp"

#include <cstdio>

#include "support/format.hpp"

namespace kelvra::runtime::vsearch {

std::string VecStats::line() const {
    std::string out = support::format(
        "vsearch arm={} accepted={} nn_pops={} nn_expanded={} pattern_runs={} ltj_visits={} candidates={} "
        "resumes={} replays={} extends={} buffered={} evicted={} anchor_groups={}",
        arm, accepted, nn_pops, nn_expanded, pattern_runs, ltj_visits, candidates, resumes, replays, extends,
        buffered, evicted, anchor_groups);
    if (fallback) out.append(" fallback=").append(*fallback);
    return out;
}

void VecStats::print() const {
    const std::string text = line() + "\n";
    std::fputs(text.c_str(), stderr);
}

}  // namespace kelvra::runtime::vsearch
