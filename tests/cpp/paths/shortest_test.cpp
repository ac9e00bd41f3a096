// Best-first shortest-path search, breadth-first search from one source, and
// the breadth-first shortcut, which must give the rows of the general search.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>

#include "path_fixture.hpp"
#include "runtime/engine/joins.hpp"

namespace kelvra::paths_test {
namespace {

using runtime::engine::EdgeDir;
using runtime::engine::run_repetition_shortest;
using runtime::engine::try_shortest_bfs;
using syntax::PathMode;
using syntax::PathPrefix;
using syntax::PathSearch;

using Texts = std::vector<std::string>;

// A seeded linear congruential generator: the same graphs on every run.
struct SeededRandom {
    std::uint64_t state;
    // A number below `n`.
    std::uint32_t operator()(std::uint32_t n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>((state >> 33) % n);
    }
};

Graph three_cycle() {
    Graph g;
    g.nodes_n(3);
    g.edge(0, 1);
    g.edge(1, 2);
    g.edge(2, 0);
    return g;
}

TEST(ShortestSearch, BestFirstOrderOnTheThreeCycle) {
    const Graph g = three_cycle();
    Host host(g);
    const PathPattern step = edge_p(K::EdgeRight);
    // The zero-length rows hold each node's own pair, so no cycle is admitted.
    EXPECT_EQ(texts(run_repetition_shortest(host, step, 0, 1, false, 0)),
              (Texts{"0", "1", "2", "0-1", "1-2", "2-0", "0-1-2", "1-2-0", "2-0-1"}));
    EXPECT_EQ(texts(run_repetition_shortest(host, step, 1, 1, false, 0)),
              (Texts{"0-1", "1-2", "2-0", "0-1-2", "1-2-0", "2-0-1", "0-1-2-0", "1-2-0-1", "2-0-1-2"}));
    EXPECT_EQ(texts(run_repetition_shortest(host, step, 0, 1, false, 4)), (Texts{"0", "1", "2", "0-1"}));
    EXPECT_EQ(texts(run_repetition_shortest(host, step, 0, 0, true, 0)), (Texts{"0", "1", "2"}));
    EXPECT_TRUE(run_repetition_shortest(host, step, 1, 0, false, 0).empty());
    // An inner pattern without matches.
    const PathPattern none = edge_p(K::EdgeUndirected);
    EXPECT_EQ(texts(run_repetition_shortest(host, none, 0, 1, false, 0)), (Texts{"0", "1", "2"}));
    EXPECT_TRUE(run_repetition_shortest(host, none, 1, 1, false, 0).empty());
}

TEST(ShortestSearch, AdmissionPerEndpointPair) {
    // 0 -> 1 directly; 0 -> 2 -> 1 over two parallel edges; 0 -> 3 -> 4 -> 1.
    Graph g;
    g.nodes_n(5);
    g.edge(0, 1);     // e0
    g.edge(0, 2);     // e1
    g.edge(2, 1);     // e2
    g.edge(2, 1);     // e3
    g.edge(0, 3);     // e4
    g.edge(3, 4);     // e5
    g.edge(4, 1);     // e6
    Host host(g);
    auto pair_rows = [&](std::size_t k, bool groups) {
        Texts out;
        for (const ResultRow& row : run_repetition_shortest(host, edge_p(K::EdgeRight), 1, k, groups, 0)) {
            const auto& el = row.path().elements;
            if (el.front() == PathValue::node(0) && el.back() == PathValue::node(1))
                out.push_back(nodes_text(row.path(), true));
        }
        return out;
    };
    EXPECT_EQ(pair_rows(1, false), (Texts{"0-[0]-1"}));
    EXPECT_EQ(pair_rows(2, false), (Texts{"0-[0]-1", "0-[1]-2-[2]-1"}));
    EXPECT_EQ(pair_rows(1, true), (Texts{"0-[0]-1"}));
    EXPECT_EQ(pair_rows(2, true), (Texts{"0-[0]-1", "0-[1]-2-[2]-1", "0-[1]-2-[3]-1"}));
    EXPECT_EQ(pair_rows(3, true).size(), 4u);
}

TEST(ShortestSearch, SeededFromTheLeftRowsItGivesTheJoinOfTheWholeSearch) {
    // Two S nodes (0 and 3) in a graph of cycles and parallel edges.
    Graph g;
    g.node({"S"});
    g.node();
    g.node();
    g.node({"S"});
    g.edge(0, 1);
    g.edge(1, 2);
    g.edge(1, 2);
    g.edge(2, 0);
    g.edge(2, 3);
    g.edge(3, 1);
    g.edge(0, 2);
    const PathPattern step = edge_p(K::EdgeRight);
    for (bool groups : {false, true})
        for (std::size_t lb : {0, 1})
            for (std::size_t k : {1, 2, 3}) {
                SCOPED_TRACE(testing::Message() << "groups=" << groups << " lb=" << lb << " k=" << k);
                EnvGuard off("KELVRA_DISABLE_SHORTEST_BFS", "");
                Host host(g);
                const PathSearch search = groups ? PathSearch::shortest_groups(k) : PathSearch::shortest_paths(k);
                const PathPattern p = PathPattern::selected(
                    PathPrefix{PathMode::Walk, search},
                    PathPattern::concat(node_p("a", "S"), PathPattern::repeat(step.clone(), lb, std::nullopt)));
                const IntermediateResult left = host.run_path_pattern(node_p("a", "S"), 0);
                const IntermediateResult whole =
                    runtime::engine::hash_join(left, run_repetition_shortest(host, step, lb, k, groups, 0), 0);
                EXPECT_EQ(texts(host.run_path_pattern(p, 0), true), texts(whole, true));
            }
}

// A bounded repetition under a SHORTEST selector is searched, not expanded:
// the selected rows, in order, are those of the full level-by-level
// expansion (the repetition outside a path search) after the selection, also
// from the left rows, for every bound, selector and kind of step, on random
// graphs with cycles, parallel edges and self-loops.
TEST(ShortestSearch, BoundedSearchGivesTheSelectionOfTheFullExpansion) {
    EnvGuard off("KELVRA_DISABLE_SHORTEST_BFS", "1");
    SeededRandom rnd{11};
    for (int round = 0; round < 6; ++round) {
        Graph g;
        const std::uint32_t n = 3 + rnd(5);
        g.nodes_n(n);
        for (std::uint32_t i = 0, m = n + rnd(2 * n); i < m; ++i) g.edge(rnd(n), rnd(n), rnd(3) != 0);
        g.node({"S"});
        g.edge(n, rnd(n));
        g.edge(rnd(n), n);
        Host host(g);
        std::vector<PathPattern> steps;
        steps.push_back(edge_p(K::EdgeRight));
        steps.push_back(edge_p(K::EdgeUndirected, "e"));
        steps.push_back(edge_p(K::EdgeAnyDirection));
        steps.push_back(PathPattern::concat(PathPattern::concat(node_p("x"), edge_p(K::EdgeRight)), node_p()));
        for (const PathPattern& step : steps)
            for (const auto& [lb, ub] : {std::pair<std::size_t, std::size_t>{0, 3}, {1, 3}, {2, 4}, {3, 3}, {2, 1}})
                for (const bool groups : {false, true})
                    for (const std::size_t k : {1, 2}) {
                        SCOPED_TRACE(testing::Message() << "round " << round << " step " << step << " {" << lb << ","
                                                        << ub << "} groups=" << groups << " k=" << k);
                        const PathPrefix prefix{PathMode::Walk, groups ? PathSearch::shortest_groups(k)
                                                                       : PathSearch::shortest_paths(k)};
                        for (const bool seeded : {false, true}) {
                            const PathPattern repeat = PathPattern::repeat(step.clone(), lb, ub);
                            const PathPattern whole =
                                seeded ? PathPattern::concat(node_p("a", "S"), repeat.clone()) : repeat.clone();
                            const IntermediateResult expected =
                                runtime::engine::apply_path_prefix(host.run_path_pattern(whole, 0), prefix);
                            const IntermediateResult searched =
                                host.run_path_pattern(PathPattern::selected(prefix, whole.clone()), 0);
                            EXPECT_EQ(texts(searched, true), texts(expected, true)) << "seeded " << seeded;
                        }
                    }
    }
}

// Which bounded repetitions the search may take over: every iteration of the
// same length, and nothing outside a repetition reading its variables.
TEST(ShortestSearch, WhenABoundedRepetitionIsSearched) {
    using runtime::engine::bounded_repeats_searchable;
    using runtime::engine::fixed_edge_count;
    const auto rep = [](PathPattern p, std::size_t lb, std::optional<std::size_t> ub) {
        return PathPattern::repeat(std::move(p), lb, ub);
    };
    const auto cat = [](PathPattern a, PathPattern b) { return PathPattern::concat(std::move(a), std::move(b)); };
    const auto reads = [](PathPattern p, const char* var) {
        return PathPattern::filter(std::move(p), syntax::Expr::is_null(syntax::Expr::var(var), true));
    };
    EXPECT_EQ(fixed_edge_count(edge_p(K::EdgeAnyDirection)), 1u);
    EXPECT_EQ(fixed_edge_count(cat(cat(node_p(), edge_p(K::EdgeRight)), node_p())), 1u);
    EXPECT_EQ(fixed_edge_count(rep(edge_p(K::EdgeRight), 3, 3)), 3u);
    EXPECT_EQ(fixed_edge_count(rep(edge_p(K::EdgeRight), 1, 3)), std::nullopt);
    EXPECT_EQ(fixed_edge_count(PathPattern::union_(edge_p(K::EdgeRight), cat(edge_p(K::EdgeRight), edge_p(K::EdgeLeft)))),
              std::nullopt);
    EXPECT_EQ(fixed_edge_count(PathPattern::questioned(edge_p(K::EdgeRight))), std::nullopt);
    EXPECT_EQ(fixed_edge_count(PathPattern::join(edge_p(K::EdgeRight), edge_p(K::EdgeRight))), std::nullopt);

    // (a) (-[e]->){1,3} (b), with conditions in several places.
    const auto body = [&] { return cat(cat(node_p("a"), rep(edge_p(K::EdgeRight, "e"), 1, 3)), node_p("b")); };
    EXPECT_TRUE(bounded_repeats_searchable(body()));
    EXPECT_TRUE(bounded_repeats_searchable(reads(body(), "a")));
    EXPECT_FALSE(bounded_repeats_searchable(reads(body(), "e")));
    // A condition over one iteration reads that iteration's own binding.
    EXPECT_TRUE(bounded_repeats_searchable(
        cat(node_p("a"), rep(reads(cat(edge_p(K::EdgeRight, "e"), node_p()), "e"), 1, 3))));
    // ... but not a nested repetition's.
    EXPECT_FALSE(bounded_repeats_searchable(
        cat(node_p("a"), rep(reads(cat(rep(edge_p(K::EdgeRight, "e"), 1, 2), node_p()), "e"), 1, 3))));
    // A path variable inside, read by a condition.
    EXPECT_FALSE(bounded_repeats_searchable(reads(PathPattern::named("p", body()), "p")));
    // A variable bound under the repetition and again outside it.
    EXPECT_FALSE(bounded_repeats_searchable(cat(body(), edge_p(K::EdgeRight, "e"))));
}

// SHORTEST 1 over (A)-[E]-{lb,ub}(B).
PathPattern shortest_one(bool groups, PathPattern a, PathPattern e, std::size_t lb, std::optional<std::size_t> ub,
                         PathPattern b, PathMode mode = PathMode::Walk, std::size_t k = 1) {
    const PathSearch search = groups ? PathSearch::shortest_groups(k) : PathSearch::shortest_paths(k);
    return PathPattern::selected(
        PathPrefix{mode, search},
        PathPattern::concat(PathPattern::concat(std::move(a), PathPattern::repeat(std::move(e), lb, ub)),
                            std::move(b)));
}

TEST(ShortestSearch, BreadthFirstFromOneSource) {
    // Diamond 0 -> 1 -> 3, 0 -> 2 -> 3, and 3 -> 0; 0 alone carries S, 3
    // alone U, every other node T.
    Graph g;
    g.node({"S"});
    g.node({"T"});
    g.node({"T"});
    g.node({"T", "U"});
    g.edge(0, 1);  // e0
    g.edge(0, 2);  // e1
    g.edge(1, 3);  // e2
    g.edge(2, 3);  // e3
    g.edge(3, 0);  // e4
    Host host(g);
    auto search = [&](bool groups, PathPattern a, K kind, std::size_t lb, std::optional<std::size_t> ub,
                      PathPattern b) {
        const auto rows = try_shortest_bfs(host, shortest_one(groups, std::move(a), edge_p(kind), lb, ub, std::move(b)), 0);
        EXPECT_TRUE(rows);
        return rows ? texts(*rows, true) : Texts{};
    };
    // From 0 to the T nodes: the first way into each, or every equally short one.
    EXPECT_EQ(search(false, node_p("a", "S"), K::EdgeRight, 1, std::nullopt, node_p("b", "T")),
              (Texts{"0-[0]-1", "0-[1]-2", "0-[0]-1-[2]-3"}));
    EXPECT_EQ(search(true, node_p("a", "S"), K::EdgeRight, 1, std::nullopt, node_p("b", "T")),
              (Texts{"0-[0]-1", "0-[1]-2", "0-[0]-1-[2]-3", "0-[1]-2-[3]-3"}));
    EXPECT_EQ(search(true, node_p("a", "S"), K::EdgeRight, 1, 1, node_p("b", "T")), (Texts{"0-[0]-1", "0-[1]-2"}));
    EXPECT_TRUE(search(true, node_p("a", "S"), K::EdgeRight, 0, 0, node_p("b", "T")).empty());
    // Driven from the narrower far endpoint over incoming edges, the paths
    // still run from the near endpoint's nodes to 3; 3 is a near node too,
    // with its shortest cycles.
    EXPECT_EQ(search(true, node_p("a", "T"), K::EdgeRight, 1, std::nullopt, node_p("b", "U")),
              (Texts{"1-[2]-3", "2-[3]-3", "3-[4]-0-[0]-1-[2]-3", "3-[4]-0-[1]-2-[3]-3"}));
    // A left-pointing pattern from 3 follows incoming edges forward.
    EXPECT_EQ(search(false, node_p("a", "U"), K::EdgeLeft, 1, 1, node_p("b", "T")), (Texts{"3-[2]-1", "3-[3]-2"}));
}

TEST(ShortestSearch, AllShortestPathsAreCappedPerNode) {
    // 0 => 1 => 2 over 317 parallel edges each: 100489 shortest paths to 2,
    // of which 100000 are kept.
    Graph g;
    g.node({"S"});
    g.node();
    g.node({"T"});
    for (int i = 0; i < 317; ++i) g.edge(0, 1);
    for (int i = 0; i < 317; ++i) g.edge(1, 2);
    Host host(g);
    const auto out = try_shortest_bfs(
        host, shortest_one(true, node_p("a", "S"), edge_p(K::EdgeRight), 1, std::nullopt, node_p("b", "T")), 0);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 100000u);
    EXPECT_EQ(out->front().path(), path_of({0, 0, 1, 317, 2}));
    // Paths of 2 go parent by parent (the edges into 2), each after every path
    // of 1: 100000 = 315 * 317 + 145 ends at the 316th edge into 2 after the
    // 145th path of 1.
    EXPECT_EQ(out->back().path(), path_of({0, 144, 1, 317 + 315, 2}));
}


TEST(ShortestShortcut, AnswersOnlyItsShapes) {
    Graph g;
    g.nodes_n(3);
    g.node({"S"});
    g.node({"T"});
    g.edge(3, 0, true, {"R"});
    g.edge(0, 4, true, {"R"});
    Host host(g);
    auto answers = [&](const PathPattern& p) {
        return try_shortest_bfs(host, p, 0).has_value();
    };
    auto labelled = [](K kind = K::EdgeRight) { return edge_p(kind, std::nullopt, "R"); };
    EXPECT_TRUE(answers(shortest_one(false, node_p("a", "S"), labelled(), 1, 5, node_p("b", "T"))));
    EXPECT_TRUE(answers(shortest_one(true, node_p("a", "S"), labelled(), 0, std::nullopt, node_p())));
    EXPECT_FALSE(
        answers(shortest_one(false, node_p("a", "S"), edge_p(K::EdgeRight, "e", "R"), 1, 5, node_p("b", "T"))));
    EXPECT_FALSE(answers(shortest_one(false, node_p("a", "S"), labelled(), 1, 5, node_p("b", "T"), PathMode::Walk, 2)));
    EXPECT_FALSE(answers(shortest_one(false, node_p("a", "S"), labelled(), 1, 5, node_p("b", "T"), PathMode::Trail)));
    EXPECT_FALSE(answers(shortest_one(false, node_p("a", "S"), labelled(K::EdgeAnyDirection), 1, 5, node_p("b", "T"))));
    EXPECT_FALSE(answers(shortest_one(false, node_p("a", "S"), labelled(), 2, 5, node_p("b", "T"))));
    EXPECT_FALSE(answers(shortest_one(false, node_p("a"), labelled(), 1, 5, node_p("b"))));
    // A directed cycle back to a node both endpoints admit is found as a
    // return to the search's source.
    EXPECT_TRUE(answers(shortest_one(false, node_p("a", "S"), labelled(), 1, 5, node_p("b"))));
    const PathPattern any_selector = PathPattern::selected(
        PathPrefix{PathMode::Walk, PathSearch::any(1)},
        PathPattern::concat(PathPattern::concat(node_p("a", "S"), PathPattern::repeat(labelled(), 1, 5)),
                            node_p("b", "T")));
    EXPECT_FALSE(answers(any_selector));
    {
        EnvGuard off("KELVRA_DISABLE_SHORTEST_BFS", "1");
        EXPECT_FALSE(answers(shortest_one(false, node_p("a", "S"), labelled(), 1, 5, node_p("b", "T"))));
    }
    {
        EnvGuard invalid("KELVRA_DISABLE_SHORTEST_BFS", "\xff");
        EXPECT_TRUE(answers(shortest_one(false, node_p("a", "S"), labelled(), 1, 5, node_p("b", "T"))));
    }
}

TEST(ShortestShortcut, PathsFromANodeToItself) {
    // 0 has a self-loop; 1 - 2 over two parallel edges; 3 - 4 once.
    Graph g;
    g.node({"S"});
    g.node({"S"});
    g.node();
    g.node({"S"});
    g.node();
    g.und(0, 0);  // e0
    g.und(1, 2);  // e1
    g.und(2, 1);  // e2
    g.und(3, 4);  // e3
    Host host(g);
    auto cycles = [&](bool groups, std::size_t lb, std::optional<std::size_t> ub) {
        const PathPattern p = shortest_one(groups, node_p("a", "S"), edge_p(K::EdgeUndirected), lb, ub, node_p("a"));
        auto rows = try_shortest_bfs(host, p, 0);
        EXPECT_TRUE(rows);
        return rows ? texts(*rows, true) : Texts{};
    };
    EXPECT_EQ(cycles(false, 0, std::nullopt), (Texts{"0", "1", "3"}));
    EXPECT_EQ(cycles(false, 1, std::nullopt), (Texts{"0-[0]-0", "1-[1]-2-[1]-1", "3-[3]-4-[3]-3"}));
    EXPECT_EQ(cycles(false, 1, 2), (Texts{"0-[0]-0", "1-[1]-2-[1]-1", "3-[3]-4-[3]-3"}));
    EXPECT_EQ(cycles(false, 1, 1), (Texts{"0-[0]-0"}));
    // With groups the self-loop is taken once, though the store lists it
    // twice, and both parallel edges may be the way back.
    EXPECT_EQ(cycles(true, 1, std::nullopt), (Texts{"0-[0]-0", "1-[1]-2-[1]-1", "1-[1]-2-[2]-1", "1-[2]-2-[1]-1",
                                                    "1-[2]-2-[2]-1", "3-[3]-4-[3]-3"}));
}

TEST(ShortestShortcut, AFilteredEndpointKeepsItsCondition) {
    // 0 -> 1 -> 2; 0 and 1 carry S; only node 2 has x > 1.
    Graph g;
    g.node({"S"}, {{"x", model::Value(std::int64_t{1})}});
    g.node({"S"}, {{"x", model::Value(std::int64_t{1})}});
    g.node({}, {{"x", model::Value(std::int64_t{5})}});
    g.edge(0, 1);
    g.edge(1, 2);
    Host host(g);
    PathPattern far = PathPattern::filter(
        node_p("b"), syntax::Expr::binop(syntax::BinOp::Gt, syntax::Expr::attr("b", "x"),
                                         syntax::Expr::constant(model::Value(std::int64_t{1}))));
    const PathPattern p = shortest_one(false, node_p("a", "S"), edge_p(K::EdgeRight), 0, std::nullopt, std::move(far));
    const auto rows = try_shortest_bfs(host, p, 0);
    ASSERT_TRUE(rows);
    EXPECT_EQ(texts(*rows), (Texts{"0-1-2", "1-2"}));
    EnvGuard off("KELVRA_DISABLE_SHORTEST_BFS", "");
    Host general(g);
    EXPECT_EQ(texts(general.run_path_pattern(p, 0)), (Texts{"0-1-2", "1-2"}));
}

// A row as text: the path with edges, then the endpoint bindings.
std::string row_text(Host& host, const ResultRow& row) {
    std::string s = nodes_text(row.path(), true);
    for (const char* var : {"a", "b"}) {
        if (const PathValue* v = row.assignment.get(host.var_id(var)))
            s += std::string(" ") + var + "=" + std::to_string(v->id());
    }
    if (row.paths.size() != 1) s += " paths=" + std::to_string(row.paths.size());
    return s;
}

Texts ordered_rows(Host& host, const IntermediateResult& rows) {
    Texts out;
    for (const ResultRow& r : rows) out.push_back(row_text(host, r));
    return out;
}

Texts sorted_rows(Host& host, const IntermediateResult& rows) {
    Texts out;
    for (const ResultRow& r : rows) out.push_back(row_text(host, r));
    std::sort(out.begin(), out.end());
    return out;
}

struct GraphCase {
    const char* name;
    std::function<void(Graph&)> edges;
};

// Nodes 0 and 1 carry S, 2 and 3 carry T, 4 carries nothing.
Graph agreement_base() {
    Graph g;
    g.node({"S"});
    g.node({"S"});
    g.node({"T"});
    g.node({"T"});
    g.node();
    return g;
}

// Small graphs with cycles, equally short ways, parallel edges and self-loops.
std::vector<GraphCase> agreement_graphs() {
    return {
        {"directed cycle with a chord",
         [](Graph& g) {
             g.edge(0, 1);
             g.edge(1, 2);
             g.edge(2, 0);
             g.edge(0, 2);
             g.edge(2, 3);
         }},
        {"diamonds with equally short ways",
         [](Graph& g) {
             g.edge(0, 1);
             g.edge(0, 4);
             g.edge(1, 2);
             g.edge(4, 2);
             g.edge(2, 3);
             g.edge(3, 0);
         }},
        {"parallel directed edges and a directed self-loop",
         [](Graph& g) {
             g.edge(0, 4);
             g.edge(0, 4);
             g.edge(4, 2);
             g.edge(4, 4);
             g.edge(2, 0);
             g.edge(2, 0);
             g.edge(1, 3);
         }},
        {"undirected parallel edges and self-loops",
         [](Graph& g) {
             g.und(0, 4);
             g.und(4, 0);
             g.und(4, 2);
             g.und(2, 2);
             g.und(0, 0);
             g.und(1, 3);
             g.und(3, 1);
             g.und(3, 3);
         }},
        {"mixed directions",
         [](Graph& g) {
             g.edge(0, 4);
             g.und(4, 2);
             g.edge(2, 3);
             g.und(3, 3);
             g.und(0, 3);
             g.edge(1, 1);
         }},
    };
}

// Takes streamed rows, reading what `reads` says, until it holds `stop_at`
// (0: never stops).
struct StreamedRows final : runtime::engine::RowConsumer {
    StreamedRows(Content r, std::size_t stop, IntermediateResult kept) : reads(r), stop_at(stop), rows(std::move(kept)) {}
    Content reads = Content::Paths;
    std::size_t stop_at = 0;
    IntermediateResult rows;
    Content content() const override { return reads; }
    bool accept(ResultRow& row) override {
        rows.push_back(std::move(row));
        return stop_at == 0 || rows.size() < stop_at;
    }
};

// Per row: its first node, last node and edge count.
Texts ends_of(const IntermediateResult& rows) {
    Texts out;
    for (const ResultRow& r : rows) {
        const auto& el = r.path().elements;
        out.push_back(std::to_string(el.front().id()) + "-" + std::to_string(el.back().id()) + " " +
                      std::to_string(el.size() / 2));
    }
    return out;
}

// The same read from the shortcut that hands over ends only, stopping
// after `stop_at` rows (0: never).
Texts streamed_ends(Host& host, const PathPattern& p, std::size_t stop_at) {
    Texts out;
    struct Take final : runtime::engine::ShortestEndsTaker {
        Texts& out;
        std::size_t stop_at;
        Take(Texts& o, std::size_t s) : out(o), stop_at(s) {}
        bool take(std::uint32_t from, std::uint32_t to, std::uint32_t len) override {
            out.push_back(std::to_string(from) + "-" + std::to_string(to) + " " + std::to_string(len));
            return stop_at == 0 || out.size() < stop_at;
        }
    } take(out, stop_at);
    EXPECT_TRUE(runtime::engine::stream_shortest_ends(host, p, take));
    return out;
}

// The streamed shortcut hands over the rows it collects, in order, and only
// what the consumer reads: bindings without paths (unless a path variable
// needs them), or empty rows to count.
void expect_streamed_rows_match(Host& host, const PathPattern& p, const IntermediateResult& fast) {
    using C = StreamedRows::Content;
    for (C reads : {C::Nothing, C::Bindings, C::Paths}) {
        StreamedRows s{reads, 0, {}};
        ASSERT_TRUE(runtime::engine::stream_shortest_bfs(host, p, s));
        ASSERT_EQ(s.rows.size(), fast.size());
        for (std::size_t i = 0; i < fast.size(); ++i) {
            const ResultRow& r = s.rows[i];
            if (reads == C::Nothing) {
                EXPECT_TRUE(r.paths.empty() && r.assignment == Assignment());
            } else {
                EXPECT_EQ(r.assignment, fast[i].assignment);
                EXPECT_EQ(r.paths.size(), reads == C::Paths ? 1u : 0u);
                if (reads == C::Paths) {
                    EXPECT_EQ(r.path(), fast[i].path());
                }
            }
        }
    }
    // A path variable read through the bindings gets the row's path.
    const PathPattern named = PathPattern::named("p", p.clone());
    StreamedRows s{C::Bindings, 0, {}};
    ASSERT_TRUE(runtime::engine::stream_shortest_bfs(host, named, s));
    const IntermediateResult whole = host.run_path_pattern(named, 0);
    ASSERT_EQ(s.rows.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(s.rows[i].assignment, whole[i].assignment);
        EXPECT_TRUE(s.rows[i].paths.empty());
    }
    // A consumer that stops after two rows gets the first two.
    if (fast.size() > 2) {
        StreamedRows two{C::Paths, 2, {}};
        ASSERT_TRUE(runtime::engine::stream_shortest_bfs(host, p, two));
        ASSERT_EQ(two.rows.size(), 2u);
        EXPECT_EQ(two.rows[1].path(), fast[1].path());
    }
    // One that reads only the ends and the edge count gets those of the
    // same rows, in order, and may stop early too.
    const Texts ends = ends_of(fast);
    for (const PathPattern* q : {&p, &named}) {
        EXPECT_EQ(streamed_ends(host, *q, 0), ends);
    }
    if (fast.size() > 2) {
        EXPECT_EQ(streamed_ends(host, p, 2), Texts(ends.begin(), ends.begin() + 2));
    }
}

struct End {
    const char* var;
    std::optional<std::string> label;
};

// Calls `fn(p)` with SHORTEST 1 over every pair of ends, each direction,
// lb 0 and 1, each of `ubs`, with paths and with groups.
template <class F>
void for_each_shortest_one(std::span<const End> lefts, std::span<const End> rights,
                           std::span<const std::optional<std::size_t>> ubs, F&& fn) {
    for (const End& l : lefts)
        for (const End& r : rights)
            for (K dir : {K::EdgeRight, K::EdgeLeft, K::EdgeUndirected})
                for (std::size_t lb : {0, 1})
                    for (const auto& ub : ubs)
                        for (bool groups : {false, true})
                            fn(shortest_one(groups, node_p(l.var, l.label), edge_p(dir), lb, ub,
                                            node_p(r.var, r.label)));
}

TEST(ShortestShortcut, GivesTheRowsOfTheGeneralSearch) {
    const std::vector<GraphCase> graphs = agreement_graphs();
    const End lefts[] = {{"a", "S"}, {"a", std::nullopt}};
    const End rights[] = {{"b", "T"}, {"b", std::nullopt}, {"b", "S"}, {"a", std::nullopt}};
    const std::optional<std::size_t> ubs[] = {std::nullopt, 1, 2, 3};

    std::size_t answered = 0;
    for (const GraphCase& gc : graphs) {
        Graph g = agreement_base();
        gc.edges(g);
        for_each_shortest_one(lefts, rights, ubs, [&](const PathPattern& p) {
            SCOPED_TRACE(testing::Message() << gc.name << ": " << p.to_string());
            Host shortcut(g);
            const IntermediateResult fast = shortcut.run_path_pattern(p, 0);
            answered += shortcut.shortcut_answers;
            if (shortcut.shortcut_answers != 0) expect_streamed_rows_match(shortcut, p, fast);
            {
                // Endpoints matched as patterns rather than taken from the label's carriers.
                Graph unscanned = g;
                unscanned.label_scans = false;
                Host matched(unscanned);
                const IntermediateResult rows = matched.run_path_pattern(p, 0);
                EXPECT_EQ(ordered_rows(matched, rows), ordered_rows(shortcut, fast));
            }
            {
                // Searched from the source side only, the same rows in the same order.
                EnvGuard one_sided("KELVRA_DISABLE_SHORTEST_MEET", "");
                Host one(g);
                const IntermediateResult single = one.run_path_pattern(p, 0);
                EXPECT_EQ(ordered_rows(one, single), ordered_rows(shortcut, fast));
            }
            EnvGuard off("KELVRA_DISABLE_SHORTEST_BFS", "");
            Host general(g);
            const IntermediateResult slow = general.run_path_pattern(p, 0);
            ASSERT_EQ(general.shortcut_answers, 0u);
            EXPECT_EQ(sorted_rows(shortcut, fast), sorted_rows(general, slow));
        });
    }
    EXPECT_GT(answered, 300u);
}

TEST(ShortestShortcut, EndsFixedByACommaJoinArePinned) {
    // `(a:S), p = SHORTEST (a)-...-(b)` and `(a:S), (b:T), p = SHORTEST
    // (a)-...-(b)`: the search runs between the bound nodes only and the
    // join gives the rows it gives with the whole search.
    const K dirs[] = {K::EdgeRight, K::EdgeLeft, K::EdgeUndirected};
    const std::optional<std::size_t> ubs[] = {std::nullopt, 2};
    std::size_t pinned = 0;
    for (const GraphCase& gc : agreement_graphs()) {
        Graph g = agreement_base();
        gc.edges(g);
        for (bool both : {false, true})
            for (K dir : dirs)
                for (std::size_t lb : {0, 1})
                    for (const auto& ub : ubs)
                        for (bool groups : {false, true}) {
                            PathPattern left = both ? PathPattern::join(node_p("a", "S"), node_p("b", "T")) : node_p("a", "S");
                            const PathPattern p = PathPattern::join(
                                std::move(left),
                                PathPattern::named("p", shortest_one(groups, node_p("a"), edge_p(dir), lb, ub,
                                                                     node_p("b"))));
                            SCOPED_TRACE(testing::Message() << gc.name << ": " << p.to_string());
                            Host fast(g);
                            const IntermediateResult rows = fast.run_path_pattern(p, 0);
                            pinned += fast.pinned_answers;
                            EnvGuard off("KELVRA_DISABLE_SHORTEST_BFS", "");
                            Host general(g);
                            const IntermediateResult slow = general.run_path_pattern(p, 0);
                            ASSERT_EQ(general.pinned_answers, 0u);
                            EXPECT_EQ(sorted_rows(fast, rows), sorted_rows(general, slow));
                            for (std::size_t i = 0; i < rows.size() && i < slow.size(); ++i)
                                EXPECT_EQ(rows[i].assignment.get(fast.var_id("p"))->items(),
                                          rows[i].path().elements);
                        }
    }
    EXPECT_GT(pinned, 100u);
}

TEST(ShortestShortcut, SearchFromBothEndsGivesThePathsOfTheSearchFromTheSource) {
    // Seeded random graphs dense enough for many equally short ways: between
    // a few labelled sources and targets, the search from both ends must pick
    // the same first path (and list all of them in the same order) as the
    // search from the source side alone, over every direction and bound.
    SeededRandom rnd{12345};
    std::size_t paths = 0;
    for (int round = 0; round < 12; ++round) {
        const std::uint32_t n = 40 + rnd(40);
        Graph g;
        for (std::uint32_t i = 0; i < n; ++i) {
            std::vector<std::string> labels;
            if (rnd(8) == 0) labels.push_back("S");
            if (rnd(8) == 0) labels.push_back("T");
            g.node(std::move(labels));
        }
        const std::uint32_t m = n * (2 + rnd(3));
        for (std::uint32_t i = 0; i < m; ++i) {
            const std::uint32_t a = rnd(n);
            const std::uint32_t b = rnd(20) == 0 ? a : rnd(n);
            g.edge(a, b, round % 3 != 2);
        }
        for (K dir : {K::EdgeRight, K::EdgeLeft, K::EdgeUndirected})
            for (std::size_t lb : {0, 1})
                for (const std::optional<std::size_t> ub : {std::optional<std::size_t>{}, std::optional<std::size_t>{3}})
                    for (bool groups : {false, true}) {
                        const PathPattern p =
                            shortest_one(groups, node_p("a", "S"), edge_p(dir), lb, ub, node_p("b", "T"));
                        SCOPED_TRACE(testing::Message() << "round " << round << ": " << p.to_string());
                        Host both(g);
                        const IntermediateResult met = both.run_path_pattern(p, 0);
                        EnvGuard one_sided("KELVRA_DISABLE_SHORTEST_MEET", "");
                        Host one(g);
                        const IntermediateResult single = one.run_path_pattern(p, 0);
                        ASSERT_EQ(ordered_rows(both, met), ordered_rows(one, single));
                        paths += met.size();
                    }
    }
    EXPECT_GT(paths, 500u);
}

// The rows of the search with paths, counted and read as ends and lengths
// by the streamed search (the shortest cycle back to a source keeps its
// length); answers how many there are.
std::size_t expect_count_and_ends_of_the_paths(const Graph& g, const PathPattern& p) {
    Host host(g);
    const IntermediateResult rows = host.run_path_pattern(p, 0);
    StreamedRows s{StreamedRows::Content::Nothing, 0, {}};
    EXPECT_TRUE(runtime::engine::stream_shortest_bfs(host, p, s));
    EXPECT_EQ(s.rows.size(), rows.size());
    EXPECT_EQ(streamed_ends(host, p, 0), ends_of(rows));
    return rows.size();
}

TEST(ShortestShortcut, ACountReachesTheNodesThatThePathsReach) {
    // A count from a few sources may take its wide levels bottom-up; it must
    // count the rows the search with paths gives, the shortest cycle back to
    // a source included, over seeded random graphs from sparse to dense.
    SeededRandom rnd{777};
    std::size_t counted = 0;
    for (int round = 0; round < 8; ++round) {
        const std::uint32_t n = round < 6 ? 30 + rnd(60) : 300;
        Graph g;
        for (std::uint32_t i = 0; i < n; ++i) g.node(rnd(12) == 0 ? std::vector<std::string>{"S"} : std::vector<std::string>{});
        const std::uint32_t m = n * (1 + rnd(4));
        for (std::uint32_t i = 0; i < m; ++i) {
            const std::uint32_t a = rnd(n);
            g.edge(a, rnd(25) == 0 ? a : rnd(n));
        }
        for (K dir : {K::EdgeRight, K::EdgeLeft})
            for (std::size_t lb : {0, 1})
                for (const std::optional<std::size_t> ub : {std::optional<std::size_t>{}, std::optional<std::size_t>{2}})
                    for (int ends = 0; ends < 3; ++ends) {
                        // The source side labelled, the target side, or both
                        // (the targets then end the search).
                        const PathPattern p = shortest_one(false, node_p("a", ends != 1 ? std::optional<std::string>("S") : std::nullopt),
                                                           edge_p(dir), lb, ub,
                                                           node_p("b", ends != 0 ? std::optional<std::string>("S") : std::nullopt));
                        SCOPED_TRACE(testing::Message() << "round " << round << ": " << p.to_string());
                        counted += expect_count_and_ends_of_the_paths(g, p);
                    }
    }
    EXPECT_GT(counted, 10000u);
}

TEST(ShortestShortcut, ABottomUpLevelSeesPredecessorsPastItsFrontier) {
    // Source 0 reaches 1..60 at once, so the next level is taken bottom-up
    // with a frontier whose highest id (60) is far below the graph's last
    // one. Nodes past it: 65 lists a predecessor not reached yet (69) before
    // a frontier one, 66 only that one, 67 a self-loop and parallel edges
    // from the frontier, 68 and 70 no edges at all; 61 leads back to the
    // source, 69 is reached from the node at the last id.
    Graph g;
    for (std::uint32_t i = 0; i < 72; ++i) g.node(i == 0 ? std::vector<std::string>{"S"} : std::vector<std::string>{});
    for (std::uint32_t i = 1; i <= 60; ++i) g.edge(0, i);
    g.edge(69, 65);
    g.edge(3, 65);
    g.edge(69, 66);
    g.edge(67, 67);
    g.edge(60, 67);
    g.edge(60, 67);
    g.edge(60, 61);
    g.edge(61, 0);
    g.edge(67, 71);
    g.edge(71, 69);
    for (const std::optional<std::size_t> ub : {std::optional<std::size_t>{}, std::optional<std::size_t>{2}}) {
        const PathPattern p = shortest_one(false, node_p("a", "S"), edge_p(K::EdgeRight), 1, ub, node_p("b"));
        SCOPED_TRACE(p.to_string());
        // 1..60; 61, 65, 67; 71 and the cycle back to 0; 69; 66.
        EXPECT_EQ(expect_count_and_ends_of_the_paths(g, p), ub ? 63u : 67u);
    }
}

TEST(ShortestShortcut, EndpointConditionsOfATrailingFilterGiveTheFilteredRows) {
    // 0 -> 1 -> 2 -> 0 and 1 -> 3; node n has x = n % 2, so x = 0 at 0 and 2.
    Graph g;
    for (std::int64_t n = 0; n < 4; ++n) g.node({"S"}, {{"x", model::Value(n % 2)}});
    g.edge(0, 1);
    g.edge(1, 2);
    g.edge(2, 0);
    g.edge(1, 3);
    using syntax::BinOp;
    using syntax::Expr;
    auto x_is = [](const char* var, std::int64_t v) {
        return Expr::binop(BinOp::Eq, Expr::attr(var, "x"), Expr::constant(model::Value(v)));
    };
    auto x_of = [](std::uint32_t n) { return static_cast<std::int64_t>(n % 2); };
    struct Case {
        const char* name;
        std::function<Expr()> cond;
        std::function<bool(std::uint32_t, std::uint32_t)> keeps;  // on (first node, last node)
    };
    const Case cases[] = {
        {"first end", [&] { return x_is("a", 0); }, [&](auto a, auto) { return x_of(a) == 0; }},
        {"last end", [&] { return x_is("b", 1); }, [&](auto, auto b) { return x_of(b) == 1; }},
        {"both ends and a pair condition",
         [&] {
             return Expr::binop(BinOp::And, x_is("a", 0),
                                Expr::binop(BinOp::And, Expr::binop(BinOp::Ne, Expr::attr("a", "x"), Expr::attr("b", "x")),
                                            x_is("b", 1)));
         },
         [&](auto a, auto b) { return x_of(a) == 0 && x_of(b) == 1; }},
    };
    for (const Case& c : cases)
        for (bool groups : {false, true})
            for (std::size_t lb : {0, 1})
                for (bool disabled : {false, true}) {
                    SCOPED_TRACE(testing::Message() << c.name << " groups=" << groups << " lb=" << lb
                                                    << " shortcut off=" << disabled);
                    std::optional<EnvGuard> off;
                    if (disabled) off.emplace("KELVRA_DISABLE_SHORTEST_BFS", "");
                    const PathPattern search = shortest_one(groups, node_p("a", "S"), edge_p(K::EdgeRight), lb,
                                                            std::nullopt, node_p("b", "S"));
                    Host host(g);
                    Texts expected;
                    for (const ResultRow& row : host.run_path_pattern(search, 0)) {
                        const auto& el = row.path().elements;
                        if (c.keeps(el.front().id(), el.back().id())) expected.push_back(row_text(host, row));
                    }
                    const PathPattern filtered = PathPattern::filter(search.clone(), c.cond());
                    Texts got;
                    for (const ResultRow& row : host.run_path_pattern(filtered, 0)) got.push_back(row_text(host, row));
                    if (!disabled) {
                        // The shortcut's order across sources is free.
                        std::sort(expected.begin(), expected.end());
                        std::sort(got.begin(), got.end());
                    }
                    EXPECT_FALSE(got.empty());
                    EXPECT_EQ(got, expected);
                    // A limit cuts the filtered rows.
                    EXPECT_EQ(host.run_path_pattern(filtered, 1).size(), 1u);
                }
}

template <class... E>
std::vector<syntax::Expr> exprs(E&&... e) {
    std::vector<syntax::Expr> out;
    (out.push_back(std::forward<E>(e)), ...);
    return out;
}

TEST(ShortestShortcut, ConditionsOverTheWholeSearchOnOneEndMoveOntoThatEnd) {
    // Conditions that filter the whole `A (E){lb,ub} B` inside the selector,
    // reading one end and the binding `o` of an enclosing query (node 2):
    // the shortcut answers those on one end with the general search's rows
    // and declines the others. Node 4 has no x, so conditions on its x are
    // null there.
    using syntax::BinOp;
    using syntax::Expr;
    const std::optional<std::string> labels[] = {"S", "S", "T", "T", std::nullopt};
    Graph base;
    for (std::int64_t n = 0; n < 5; ++n) {
        std::vector<std::string> ls;
        if (labels[n]) ls.push_back(*labels[n]);
        if (n == 4) {
            base.node(ls);
        } else {
            base.node(ls, {{"x", model::Value(n)}});
        }
    }
    auto x = [](const char* var) { return Expr::attr(var, "x"); };
    auto num = [](std::int64_t v) { return Expr::constant(model::Value(v)); };
    struct Case {
        const char* name;
        // Outermost first.
        std::function<std::vector<Expr>()> conds;
        bool answered;
    };
    const Case cases[] = {
        {"first end is the outer node", [&] { return exprs(Expr::binop(BinOp::Eq, Expr::var("a"), Expr::var("o"))); },
         true},
        {"last end below the outer node, null without x",
         [&] { return exprs(Expr::binop(BinOp::Lt, x("b"), x("o"))); }, true},
        {"a range on the first end", [&] { return exprs(Expr::binop(BinOp::Ge, x("a"), num(1))); }, true},
        {"only the outer node", [&] { return exprs(Expr::binop(BinOp::Gt, x("o"), num(1))); }, true},
        {"one filter per end",
         [&] {
             return exprs(Expr::binop(BinOp::Ne, x("b"), x("o")),
                              Expr::binop(BinOp::Le, x("a"), Expr::binop(BinOp::Add, x("o"), num(-1))));
         },
         true},
        {"a conjunction of a condition per end",
         [&] {
             return exprs(Expr::binop(BinOp::And, Expr::binop(BinOp::Ne, x("b"), num(3)),
                                      Expr::binop(BinOp::Eq, Expr::var("a"), Expr::var("o"))));
         },
         true},
        {"both ends", [&] { return exprs(Expr::binop(BinOp::Lt, x("a"), Expr::binop(BinOp::Add, x("b"), x("o")))); },
         false},
        {"one end and then both",
         [&] {
             return exprs(Expr::binop(BinOp::Ne, Expr::var("a"), Expr::var("b")),
                              Expr::binop(BinOp::Eq, Expr::var("a"), Expr::var("o")));
         },
         false},
    };
    const End lefts[] = {{"a", "S"}, {"a", std::nullopt}};
    const End rights[] = {{"b", "T"}, {"b", std::nullopt}};
    const std::optional<std::size_t> ubs[] = {std::nullopt, 2};
    std::size_t answered = 0;
    std::size_t rows_seen = 0;
    for (const GraphCase& gc : agreement_graphs()) {
        Graph g = base;
        gc.edges(g);
        for (const Case& c : cases)
            for_each_shortest_one(lefts, rights, ubs, [&](PathPattern p) {
                auto& sel = p.as<PathPattern::Selected>();
                std::vector<Expr> conds = c.conds();
                for (auto it = conds.rbegin(); it != conds.rend(); ++it)
                    *sel.pattern = PathPattern::filter(std::move(*sel.pattern), std::move(*it));
                SCOPED_TRACE(testing::Message() << gc.name << ", " << c.name << ": " << p.to_string());
                const auto rows_of = [&](Host& host) {
                    const auto outer = host.correlation.push(
                        Assignment::from_optional(host.var_id("o"), model::PathValue::node(2)));
                    return sorted_rows(host, host.run_path_pattern(p, 0));
                };
                Host shortcut(g);
                const Texts fast = rows_of(shortcut);
                EXPECT_EQ(shortcut.shortcut_answers != 0, c.answered);
                answered += shortcut.shortcut_answers;
                rows_seen += fast.size();
                EnvGuard off("KELVRA_DISABLE_SHORTEST_BFS", "");
                Host general(g);
                EXPECT_EQ(fast, rows_of(general));
            });
    }
    EXPECT_GT(answered, 300u);
    EXPECT_GT(rows_seen, 1000u);
}

TEST(ShortestShortcut, SingleSourceReachesEveryNodeOnceWithItsShortestCycle) {
    // From 0 over 0 -> 1 -> 2 -> 0, 0 -> 2 and 2 -> 3; the target pattern
    // admits every node, the source included, which gets its shortest cycle.
    Graph g;
    g.nodes_n(4);
    g.edge(0, 1);
    g.edge(1, 2);
    g.edge(2, 0);
    g.edge(0, 2);
    g.edge(2, 3);
    IntermediateResult zero;
    zero.emplace_back(Path{{PathValue::node(0)}}, Assignment());
    for (bool disabled : {false, true}) {
        std::optional<EnvGuard> off;
        if (disabled) off.emplace("KELVRA_DISABLE_SHORTEST_BFS", "");
        Host host(g);
        const PathPattern p = shortest_one(false, PathPattern::filter(node_p("a"), syntax::Expr::binop(
                                                                                 syntax::BinOp::Eq, syntax::Expr::var("a"),
                                                                                 syntax::Expr::var("a"))),
                                           edge_p(K::EdgeRight), 1, std::nullopt, node_p("b"));
        Texts rows;
        for (const ResultRow& row : host.run_path_pattern(p, 0))
            if (row.path().elements.front() == PathValue::node(0)) rows.push_back(nodes_text(row.path(), true));
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, (Texts{"0-[0]-1", "0-[3]-2", "0-[3]-2-[2]-0", "0-[3]-2-[4]-3"})) << disabled;
    }
}

}  // namespace
}  // namespace kelvra::paths_test
