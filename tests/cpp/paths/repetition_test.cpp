// Zero-iteration rows, bounded levels, unbounded search under a path mode and
// the seeded edge repetition.
#include <gtest/gtest.h>

#include "path_fixture.hpp"
#include "runtime/engine/match_utilities.hpp"

namespace kelvra::paths_test {
namespace {

using runtime::engine::run_repetition_pattern;
using runtime::engine::run_repetition_unbounded_mode;
using runtime::engine::try_concat_with_edge_repetition;
using syntax::PathMode;

// The group list bound to `var` as edge ids.
std::vector<std::uint32_t> group_ids(Host& host, const ResultRow& row, const char* var) {
    const PathValue* v = row.assignment.get(host.var_id(var));
    if (!v) ADD_FAILURE() << var << " unbound";
    std::vector<std::uint32_t> ids;
    if (v)
        for (const PathValue& item : v->items()) ids.push_back(item.id());
    return ids;
}

TEST(Repetition, ZeroIterationRowsBindEveryVariableToAnEmptyList) {
    Graph g;
    g.nodes_n(3);
    Host host(g);
    const PathPattern inner = PathPattern::concat(edge_p(K::EdgeRight, "e"), node_p("m"));
    const IntermediateResult rows = run_repetition_pattern(host, inner);
    EXPECT_EQ(texts(rows), (std::vector<std::string>{"0", "1", "2"}));
    for (const ResultRow& row : rows) {
        EXPECT_EQ(*row.assignment.get(host.var_id("e")), PathValue::list({}));
        EXPECT_EQ(*row.assignment.get(host.var_id("m")), PathValue::list({}));
    }
    Graph empty;
    Host none(empty);
    EXPECT_TRUE(run_repetition_pattern(none, inner).empty());
}

TEST(Repetition, UnboundedModesOnATwoCycle) {
    // 0 -> 1 -> 0.
    Graph g;
    g.nodes_n(2);
    g.edge(0, 1);
    g.edge(1, 0);
    Host host(g);
    const PathPattern inner = edge_p(K::EdgeRight);
    // First-iteration rows in order, then depth first, the latest found first.
    EXPECT_EQ(texts(run_repetition_unbounded_mode(host, inner, 1, PathMode::Trail, 0)),
              (std::vector<std::string>{"0-1", "1-0", "1-0-1", "0-1-0"}));
    EXPECT_EQ(texts(run_repetition_unbounded_mode(host, inner, 1, PathMode::Acyclic, 0)),
              (std::vector<std::string>{"0-1", "1-0"}));
    EXPECT_EQ(texts(run_repetition_unbounded_mode(host, inner, 1, PathMode::Simple, 0)),
              (std::vector<std::string>{"0-1", "1-0", "1-0-1", "0-1-0"}));
    EXPECT_EQ(texts(run_repetition_unbounded_mode(host, inner, 2, PathMode::Trail, 0)),
              (std::vector<std::string>{"1-0-1", "0-1-0"}));
    // Through the matcher under a restrictive prefix.
    const PathPattern trail = PathPattern::selected({PathMode::Trail, syntax::PathSearch::all()},
                                                    PathPattern::repeat(edge_p(K::EdgeRight), 0, std::nullopt));
    EXPECT_EQ(host.run_path_pattern(trail, 0).size(), 2u + 4u);
}

TEST(Repetition, UnboundedModeLimitAndBudget) {
    Graph g;
    g.complete(g.nodes_n(5));
    Host host(g);
    const IntermediateResult cut = run_repetition_unbounded_mode(host, edge_p(K::EdgeRight), 0, PathMode::Trail, 2);
    EXPECT_EQ(texts(cut), (std::vector<std::string>{"0", "1"}));

    // 320 acyclic paths, and more trails than a budget of 100 polls lets the search find
    // (the edge scan and the step index take 40 of them).
    const std::size_t all = run_repetition_unbounded_mode(host, edge_p(K::EdgeRight), 1, PathMode::Acyclic, 0).size();
    EXPECT_EQ(all, 20u + 60u + 120u + 120u);
    host.expire_after(100);
    const IntermediateResult part = run_repetition_unbounded_mode(host, edge_p(K::EdgeRight), 1, PathMode::Trail, 0);
    EXPECT_GE(part.size(), 20u);
    EXPECT_LT(part.size(), all);
}

TEST(Repetition, UndirectedSelfLoopIsOneIteration) {
    // 0 with a self-loop (listed twice by the store), 0 - 1.
    Graph g;
    g.nodes_n(2);
    const std::uint32_t loop = g.und(0, 0);
    g.und(0, 1);
    Host host(g);
    const IntermediateResult trails =
        run_repetition_unbounded_mode(host, edge_p(K::EdgeUndirected, "e"), 1, PathMode::Trail, 0);
    EXPECT_EQ(texts(trails, true),
              (std::vector<std::string>{"0-[0]-0", "0-[1]-1", "1-[1]-0", "1-[1]-0-[0]-0", "0-[0]-0-[1]-1"}));
    EXPECT_EQ(group_ids(host, trails[0], "e"), std::vector<std::uint32_t>{loop});
}

TEST(Repetition, SeededEdgeRepetition) {
    // 0 -> 1 -> 2, 0 - 3 undirected, 3 with an undirected self-loop.
    Graph g;
    g.nodes_n(4);
    g.edge(0, 1);
    g.edge(1, 2);
    g.und(0, 3);
    g.und(3, 3);
    Host host(g);
    const IntermediateResult left = host.run_path_pattern(node_p("a"), 0);
    const PathPattern right = edge_p(K::EdgeRight, "e");

    EXPECT_FALSE(try_concat_with_edge_repetition(host, left, right, 1, std::nullopt, 0));
    EXPECT_FALSE(try_concat_with_edge_repetition(host, left, node_p(), 1, 2, 0));
    const auto empty = try_concat_with_edge_repetition(host, left, right, 3, 2, 0);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    {
        EnvGuard off("KELVRA_DISABLE_SEEDED_REPEAT", "");
        EXPECT_FALSE(try_concat_with_edge_repetition(host, left, right, 1, 2, 0));
    }
    // A left side that already binds the edge variable.
    const IntermediateResult bound = host.run_path_pattern(PathPattern::concat(node_p(), edge_p(K::EdgeRight, "e")), 0);
    EXPECT_FALSE(try_concat_with_edge_repetition(host, bound, right, 1, 3, 0));

    // lb = 0: the left rows first with e = [], then level by level.
    const auto rows = try_concat_with_edge_repetition(host, left, right, 0, 2, 0);
    ASSERT_TRUE(rows);
    EXPECT_EQ(texts(*rows), (std::vector<std::string>{"0", "1", "2", "3", "0-1", "1-2", "0-1-2"}));
    EXPECT_EQ((*rows)[0].assignment.get(host.var_id("e"))->items().size(), 0u);
    EXPECT_EQ(group_ids(host, rows->back(), "e"), (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(*(*rows)[4].assignment.get(host.var_id("a")), PathValue::node(0));
    const auto cut = try_concat_with_edge_repetition(host, left, right, 0, 2, 5);
    EXPECT_EQ(texts(*cut), (std::vector<std::string>{"0", "1", "2", "3", "0-1"}));

    // Any direction: per level the forward steps, the backward steps, then the
    // undirected ones; the self-loop is stepped over once.
    const auto any = try_concat_with_edge_repetition(host, left, edge_p(K::EdgeAnyDirection), 1, 1, 0);
    EXPECT_EQ(texts(*any, true), (std::vector<std::string>{"0-[0]-1", "1-[1]-2", "1-[0]-0", "2-[1]-1", "0-[2]-3",
                                                           "3-[2]-0", "3-[3]-3"}));
}

// Adding a list of nodes at once keeps the order and the positions of
// adding them one by one, repeats dropped, whether the set scans a few
// nodes or holds its table, and whatever it held before.
TEST(NodeMarksTest, AddingManyAtOnceEqualsAddingOneByOne) {
    using runtime::engine::NodeMarks;
    std::vector<std::uint32_t> many;
    for (std::uint32_t i = 0; i < 40; ++i) many.push_back((i * 7919) % 53);
    many.push_back(many.front());
    const std::vector<std::vector<std::uint32_t>> befores = {{}, {5}, {90, 2}, many};
    const std::vector<std::vector<std::uint32_t>> adds = {{}, {3, 3, 1}, many, {200, 5, 0}};
    for (const auto& before : befores) {
        for (const auto& add : adds) {
            NodeMarks one, all;
            for (std::uint32_t n : before) {
                one.add(n);
                all.add(n);
            }
            for (std::uint32_t n : add) one.add(n);
            all.add_all(add);
            EXPECT_EQ(all.nodes(), one.nodes());
            for (std::uint32_t n = 0; n <= 210; ++n) EXPECT_EQ(all.position(n), one.position(n)) << n;
            EXPECT_FALSE(all.contains(1000));
        }
    }
}

}  // namespace
}  // namespace kelvra::paths_test
