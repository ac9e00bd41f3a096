/*
 * Checks that RecordLocs, a list of page-and-slot record locations, gives back every location as
 * stored. This must hold whether from_list keeps the list compactly as runs or whole, and as_runs
 * reports which form each list is expected to take. Each location is also checked through its run,
 * and the list is rebuilt by chunked append, which must pick the same form and give the same list.
 */
#include "store/record_locs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using kelvra::store::RecordLoc;
using kelvra::store::RecordLocs;

// `pages` records per page, pages numbered from `first_page`: slots 0, 1, ...
std::vector<RecordLoc> runs_of(std::vector<std::uint16_t> per_page, std::uint32_t first_page = 7) {
    std::vector<RecordLoc> out;
    std::uint32_t page = first_page;
    for (const std::uint16_t n : per_page) {
        // Slots count from 0 on each page, and pages are numbered one after another from
        // first_page (7 by default). For example, {2, 1} gives (7, 0), (7, 1), (8, 0).
        for (std::uint16_t slot = 0; slot < n; ++slot) out.push_back({page, slot});
        ++page;
    }
    return out;
}

// Inserts one location before index at, which breaks the pattern runs_of produced.
std::vector<RecordLoc> with(std::vector<RecordLoc> locs, std::size_t at, RecordLoc loc) {
    locs.insert(locs.begin() + static_cast<std::ptrdiff_t>(at), loc);
    return locs;
}

TEST(RecordLocs, EveryListReadsBackAsStoredWhetherKeptAsRunsOrWhole) {
    std::vector<std::uint16_t> singles(100, 1);     // one record a page: many runs per directory step
    std::vector<std::uint16_t> mixed{40, 1, 1, 70, 3, 1, 1, 1, 1, 33, 200};
    std::vector<RecordLoc> same_page_twice = runs_of({5});
    // Page 7, slots 0 to 4, followed by page 7 again, slots 0 to 3.
    for (const RecordLoc loc : runs_of({4})) same_page_twice.push_back(loc);
    const struct {
        std::string what;
        std::vector<RecordLoc> locs;
        bool runs;
    } cases[] = {
        {"empty", {}, true},
        {"one page", runs_of({300}), true},
        {"pages of one record", runs_of(singles), true},
        {"runs of mixed length", runs_of(mixed), true},
        {"a page started again from slot 0", same_page_twice, true},
        {"a full page", runs_of({65535, 2}), true},
        {"a skipped slot", with(runs_of({3}), 3, {7, 4}), false},
        {"a new page not at slot 0", with(runs_of({3}), 3, {9, 1}), false},
        {"a slot back on the same page", with(runs_of(mixed), 45, {8, 0}), false},
        {"a break after many runs", with(runs_of(mixed), 300, {1, 9}), false},
        {"the first record not at slot 0", with(runs_of({3}), 0, {2, 5}), false},
    };
    for (const auto& c : cases) {
        // from_list decides the form, and the cases say which form each list must get.
        const RecordLocs locs = RecordLocs::from_list(c.locs);
        EXPECT_EQ(locs.as_runs(), c.runs) << c.what;
        ASSERT_EQ(locs.size(), c.locs.size()) << c.what;
        for (std::size_t i = 0; i < c.locs.size(); ++i) {
            ASSERT_EQ(locs[i], c.locs[i]) << c.what << " at " << i;
            // The run of a record gives the location of each record it holds.
            const RecordLocs::Run run = locs.run_of(i);
            // run_of(i) gives the half-open range [first, end) that holds i, and that range must
            // lie within the list. The run is indexed by positions in the whole list and checked
            // at its first element, at i, and at its last element.
            ASSERT_TRUE(run.first <= i && i < run.end && run.end <= c.locs.size()) << c.what << " at " << i;
            for (const std::size_t j : {run.first, i, run.end - 1}) ASSERT_EQ(run[j], c.locs[j]) << c.what << " at " << j;
        }
        EXPECT_EQ(locs.list(), c.locs) << c.what;
        // Appended a chunk at a time, as a reader of pages does, the list is
        // kept the same way and reads back the same.
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{272}}) {
            RecordLocs appended;
            // The last chunk takes whatever remains. The callback maps k within the chunk to index
            // at + k of the whole list.
            for (std::size_t at = 0; at < c.locs.size(); at += chunk) {
                appended.append(std::min(chunk, c.locs.size() - at), [&](std::size_t k) { return c.locs[at + k]; });
            }
            EXPECT_EQ(appended.as_runs(), c.runs) << c.what << " in chunks of " << chunk;
            EXPECT_EQ(appended.list(), c.locs) << c.what << " in chunks of " << chunk;
        }
    }
}

}  // namespace
