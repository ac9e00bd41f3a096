// Path modes and the selections of a path search prefix.
#include <gtest/gtest.h>

#include "path_fixture.hpp"
#include "runtime/engine/path_modes.hpp"

namespace kelvra::paths_test {
namespace {

using runtime::engine::apply_path_prefix;
using runtime::engine::path_satisfies_mode;
using syntax::PathMode;
using syntax::PathPrefix;
using syntax::PathSearch;

// Walk admits every path, and each case gives the expected answer for the other three modes. The
// rows show that a closed path may return to its first node and still be simple, though never
// acyclic. They also show that a trail rules out only a repeated edge id.
TEST(PathModes, ModeTable) {
    struct Case {
        const char* name;
        Path path;
        bool trail, simple, acyclic;
    };
    // Edge 7 is taken twice, there and back, so this is no trail. Its nodes 0, 1, 0 only close the
    // path, so it stays simple.
    const Path undirected_back = path_of({0, 7, 1, 7, 0}, true);
    // Forty nodes: long enough to leave the pairwise comparison of short paths.
    Path long_cycle;
    // Each node is followed by an edge, with ids 100 to 139, so the path ends on an edge until a
    // final node is appended below.
    for (std::uint32_t i = 0; i < 40; ++i) {
        long_cycle.elements.push_back(PathValue::node(i));
        long_cycle.elements.push_back(PathValue::directed_edge(100 + i));
    }
    Path long_closed = long_cycle;
    long_closed.elements.push_back(PathValue::node(0));
    // Appending node 17 repeats a middle node while every edge stays distinct, which makes a trail
    // that is neither simple nor acyclic.
    Path long_repeat = long_cycle;
    long_repeat.elements.push_back(PathValue::node(17));
    // In the case with edge 4 taken once directed and once undirected, trail is false: the shared
    // id alone counts as a repeat.
    const Case cases[] = {
        {"one node", path_of({0}), true, true, true},
        {"self-loop", path_of({0, 5, 0}), true, true, false},
        {"closed two-cycle", path_of({0, 1, 1, 2, 0}), true, true, false},
        {"closed then onwards", path_of({0, 1, 1, 2, 0, 3, 2}), true, false, false},
        {"undirected edge there and back", undirected_back, false, true, false},
        {"directed and undirected edge with one id", Path{{PathValue::node(0), PathValue::directed_edge(4),
                                                           PathValue::node(1), PathValue::undirected_edge(4),
                                                           PathValue::node(2)}},
         false, true, true},
        {"long closed path", long_closed, true, true, false},
        {"long path repeating a middle node", long_repeat, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(path_satisfies_mode(c.path, PathMode::Walk));
        EXPECT_EQ(path_satisfies_mode(c.path, PathMode::Trail), c.trail);
        EXPECT_EQ(path_satisfies_mode(c.path, PathMode::Simple), c.simple);
        EXPECT_EQ(path_satisfies_mode(c.path, PathMode::Acyclic), c.acyclic);
    }
}

// Rows over node ids, a path each; edge ids are numbered apart from nodes.
IntermediateResult rows_of(std::initializer_list<std::vector<std::uint32_t>> node_lists) {
    // The edge counter is shared by all rows, so no edge id repeats across rows, and none below
    // 100 is used, keeping them apart from the small node ids. For example, {{0, 1}, {0, 2, 1}}
    // gets edge 100, then edges 101 and 102.
    IntermediateResult rows;
    std::uint32_t edge = 100;
    for (const auto& nodes : node_lists) {
        Path p;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (i > 0) p.elements.push_back(PathValue::directed_edge(edge++));
            p.elements.push_back(PathValue::node(nodes[i]));
        }
        rows.emplace_back(std::move(p), Assignment());
    }
    return rows;
}

TEST(PathModes, SelectorsKeepInputOrderPerEndpointPair) {
    // Nodes: a=0, b=1, c=2, d=3, x=4, y=5, z=6.
    struct Case {
        const char* name;
        PathPrefix prefix;
        IntermediateResult rows;
        std::vector<std::string> kept;
    };
    const PathMode walk = PathMode::Walk;
    // In the second shortest-2 case, the lengths for pair (0, 1) are 3, 2 and 1. The two shortest
    // are kept but listed in input order, 0-6-1 before 0-1. Groups count distinct lengths: lengths
    // 3, 2, 2 and 4 give one group of two rows at length 2.
    Case cases[] = {
        {"any 1", {walk, PathSearch::any(1)}, rows_of({{0, 1}, {0, 2, 1}, {0, 3}}), {"0-1", "0-3"}},
        {"any 2 counts per pair", {walk, PathSearch::any(2)}, rows_of({{0, 1}, {0, 2, 1}, {0, 4, 1}, {0, 3}}),
         {"0-1", "0-2-1", "0-3"}},
        {"shortest 1 paths", {walk, PathSearch::shortest_paths(1)}, rows_of({{0, 4, 5, 1}, {0, 1}, {0, 6, 1}}),
         {"0-1"}},
        {"shortest 2 paths in input order", {walk, PathSearch::shortest_paths(2)},
         rows_of({{0, 4, 5, 1}, {0, 6, 1}, {0, 1}}), {"0-6-1", "0-1"}},
        {"shortest 2 paths ties keep row order", {walk, PathSearch::shortest_paths(2)},
         rows_of({{0, 4, 1}, {0, 5, 1}, {0, 6, 1}}), {"0-4-1", "0-5-1"}},
        {"shortest 1 groups", {walk, PathSearch::shortest_groups(1)},
         rows_of({{0, 4, 5, 1}, {0, 4, 1}, {0, 5, 1}, {0, 4, 5, 6, 1}}), {"0-4-1", "0-5-1"}},
        {"shortest 2 groups", {walk, PathSearch::shortest_groups(2)},
         rows_of({{0, 4, 5, 1}, {0, 4, 1}, {0, 5, 1}, {0, 4, 5, 6, 1}}), {"0-4-5-1", "0-4-1", "0-5-1"}},
        {"shortest 3 groups with fewer lengths", {walk, PathSearch::shortest_groups(3)},
         rows_of({{0, 4, 1}, {0, 1}}), {"0-4-1", "0-1"}},
        {"any 0", {walk, PathSearch::any(0)}, rows_of({{0, 1}, {2, 3}}), {}},
        {"shortest 0 paths", {walk, PathSearch::shortest_paths(0)}, rows_of({{0, 1}, {2, 3}}), {}},
        {"shortest 0 groups", {walk, PathSearch::shortest_groups(0)}, rows_of({{0, 1}, {2, 3}}), {}},
        {"trail all drops repeated edges only", {PathMode::Trail, PathSearch::all()},
         [] {
             IntermediateResult rows = rows_of({{0, 1}, {2, 3}});
             // A there-and-back over undirected edge 9 is placed between the two plain rows, and
             // Trail drops only this row.
             rows.emplace(rows.begin() + 1, path_of({0, 9, 1, 9, 0}, true), Assignment());
             return rows;
         }(),
         {"0-1", "2-3"}},
        {"acyclic then any 1 sees only admitted rows", {PathMode::Acyclic, PathSearch::any(1)},
         rows_of({{0, 2, 0, 1}, {0, 3, 1}}), {"0-3-1"}},
    };
    // The loop variable is non-const so each case's rows can be moved into apply_path_prefix,
    // which takes them by value.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(texts(apply_path_prefix(std::move(c.rows), c.prefix)), c.kept);
    }
}

TEST(PathModes, RowsWithSeveralPathsPartitionByOuterEndsAndCountEveryEdge) {
    // Row 1: [0-1] joined with [5-2]: key (0, 2), length 2.
    // Row 2: [0-2]: key (0, 2), length 1. Row 3: [0-1-7] joined with [2]: key (0, 2), length 2.
    IntermediateResult rows = rows_of({{0, 1}, {0, 2}, {0, 1, 7}});
    rows[0].paths.push_back(path_of({5, 50, 2}));
    rows[2].paths.push_back(path_of({2}));
    // The three rows share key (0, 2) with lengths 2, 1 and 2, so shortest 1 keeps only the middle
    // row.
    const PathPrefix shortest{PathMode::Walk, PathSearch::shortest_paths(1)};
    IntermediateResult kept = apply_path_prefix(std::move(rows), shortest);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(nodes_text(kept[0].path()), "0-2");

    // A mode applies to every path of a row: the second path repeats node 3.
    IntermediateResult two = rows_of({{0, 1}});
    // The first path, 0-1, would pass Simple on its own, but node 3 recurring in the second path
    // rejects the whole row.
    two[0].paths.push_back(path_of({3, 60, 4, 61, 3, 62, 5}));
    EXPECT_TRUE(apply_path_prefix(std::move(two), {PathMode::Simple, PathSearch::all()}).empty());

    // Rows without paths share the partition (absent, absent).
    IntermediateResult pathless(3);
    // Any 2 over the one shared partition keeps two of the three default-constructed rows.
    EXPECT_EQ(apply_path_prefix(std::move(pathless), {PathMode::Walk, PathSearch::any(2)}).size(), 2u);
}

}  // namespace
}  // namespace kelvra::paths_test
