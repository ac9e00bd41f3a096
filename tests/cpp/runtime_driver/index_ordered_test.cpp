// Merging index-ordered cursors: which label's node comes next.
#include "runtime/engine/index_ordered.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace kelvra::runtime::engine {
namespace {

using model::Value;

// Every cursor is on label "L" over the one-node list {7}; a live cursor passes 0 as the last
// field and a dead one passes 1, which the second test shows makes node() throw.
BtreeMergeCursor cursor(std::optional<Value> key, bool live = true) {
    return BtreeMergeCursor{"L", {7}, std::move(key), live ? 0u : 1u};
}

TEST(IndexOrderedMerge, PicksTheSmallestKeyAndKeepsTheEarlierCursorOnTies) {
    struct Case {
        std::vector<BtreeMergeCursor> cursors;
        bool ascending;
        std::optional<std::size_t> expected;
    };
    std::vector<Case> cases;
    cases.push_back({{cursor(Value(3)), cursor(Value(1)), cursor(Value(2))}, true, 1});
    cases.push_back({{cursor(Value(3)), cursor(Value(1)), cursor(Value(2))}, false, 0});
    cases.push_back({{cursor(Value(1)), cursor(Value(1.0))}, true, 0});               // a tie keeps the first
    cases.push_back({{cursor(std::nullopt), cursor(Value(9))}, true, 1});             // a key beats none
    cases.push_back({{cursor(Value(9)), cursor(std::nullopt)}, true, 0});             // none never replaces
    cases.push_back({{cursor(Value(1), false), cursor(Value(5))}, true, 1});          // dead cursors skipped
    cases.push_back({{cursor(Value("a")), cursor(Value(1))}, true, 0});               // no common order: no swap
    // With every cursor dead there is no candidate, so the answer is empty rather than an index.
    cases.push_back({{cursor(Value(1), false), cursor(Value(2), false)}, true, std::nullopt});
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The case index is streamed into the failure message, since all cases share this one
        // assertion line.
        EXPECT_EQ(pick_best_cursor(cases[i].cursors, cases[i].ascending), cases[i].expected) << "case " << i;
    }
}

TEST(IndexOrderedMerge, ReadingPastTheEndIsAnInternalFault) {
    const BtreeMergeCursor dead = cursor(Value(1), false);
    // The cast discards node()'s result so the call can stand as a plain expression inside
    // EXPECT_THROW.
    EXPECT_THROW((void)dead.node(), support::InternalError);
}

}  // namespace
}  // namespace kelvra::runtime::engine
