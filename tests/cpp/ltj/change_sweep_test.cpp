// Counts by elimination over an index with unsaved changes on top of its
// body: the sweeps read the body merged with the added tuples and without
// the tuples of removed edges. Each count must equal the one the counter
// gets by walking the same edge patterns through their iterators, and the
// matcher's, in both index forms, for every kind of change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine_fixture.hpp"
#include "ltj_fixture.hpp"
#include "parser/statement_grammar.hpp"
#include "runtime/dm/execute.hpp"
#include "runtime/dm/runtime_parts.hpp"
#include "runtime/ltj/ltj_algorithm.hpp"
#include "runtime/ltj/triple_index.hpp"
#include "runtime/ltj/tree_count.hpp"

namespace kelvra::testing {
namespace {

using test::ScopedEnv;
namespace ltj = runtime::ltj;

struct SweepEdge {
    std::uint32_t s;
    std::uint32_t t;
    bool directed;
    std::vector<std::string> labels;
};

// Seven nodes with id = node number and x = id % 3 (0 to 2 carry P), node 6
// without an edge in the body; edge k has k = k.
struct SweepGraph {
    const char* name;
    std::vector<SweepEdge> edges;
    // The queries whose edge patterns the counter sweeps on this graph.
    std::vector<const char*> queries;
    bool mixed = false;
};

std::vector<SweepGraph> sweep_graphs() {
    std::vector<SweepGraph> out;
    // Directed edges under one label, parallel edges and a self-loop: every
    // directed edge pattern, with or without its label, is swept.
    out.push_back({"directed, one label",
                   {{0, 1, true, {"R"}},
                    {0, 1, true, {"R"}},
                    {1, 2, true, {"R"}},
                    {2, 0, true, {"R"}},
                    {2, 3, true, {"R"}},
                    {3, 3, true, {"R"}},
                    {3, 4, true, {"R"}},
                    {4, 5, true, {"R"}},
                    {5, 1, true, {"R"}},
                    {1, 4, true, {"R"}}},
                   {
                       "MATCH (a)-[]->(b)-[]->(c) RETURN count(*) AS c",
                       "MATCH (a)-[:R]->(b)-[:R]->(c) RETURN count(*) AS c",
                       "MATCH (a)<-[:R]-(b)-[]->(c) RETURN count(*) AS c",
                       "MATCH (a)-[]->(b)<-[:R]-(c:P) RETURN count(*) AS c",
                       "MATCH (a:P)-[:R]->(b)-[:R]->(c)-[]->(d) RETURN count(*) AS c",
                       "MATCH (a)-[]->(b)-[]->(c:P), (b)-[]->(d) RETURN count(*) AS c",
                       "MATCH ()-[:R]->() RETURN count(*) AS c",
                       "MATCH (a)-[]-(b)-[]-(c) RETURN count(*) AS c",
                   }});
    // Two labels, an edge with both, undirected edges beside directed ones:
    // any-direction edge patterns under one label are swept.
    out.push_back({"mixed labels and directions",
                   {{0, 1, true, {"R"}},
                    {1, 2, false, {"R"}},
                    {2, 2, false, {"R"}},
                    {2, 3, true, {"R", "S"}},
                    {3, 0, true, {"S"}},
                    {3, 4, false, {"R"}},
                    {4, 5, true, {"R"}},
                    {5, 5, true, {"R"}},
                    {0, 4, true, {"R"}}},
                   {
                       "MATCH (a)-[:R]-(b)-[:R]-(c) RETURN count(*) AS c",
                       "MATCH (a:P)-[:R]-(b)-[:R]-(c)-[:S]-(d) RETURN count(*) AS c",
                       "MATCH (a)-[:R]-(b), (b)-[:R]-(c:P) RETURN count(*) AS c",
                   },
                   true});
    return out;
}

struct ChangeCase {
    const char* name;
    std::vector<const char*> statements;
    // An undirected edge among directed ones makes the directed edge
    // patterns test each edge's direction: such changes go to the graph
    // that mixes them already.
    bool mixes_directions = false;
};

const ChangeCase kChanges[] = {
    {"one inserted edge", {"MATCH (a {id: 0}), (b {id: 3}) INSERT (a)-[:R]->(b)"}},
    {"parallel edge and self-loop inserted",
     {"MATCH (a {id: 0}), (b {id: 1}) INSERT (a)-[:R]->(b)", "MATCH (a {id: 4}) INSERT (a)-[:R]->(a)"}},
    {"stored edges deleted",
     {"MATCH ({id: 1})-[e]-({id: 2}) DELETE e", "MATCH ({id: 3})-[e]->({id: 3}) DELETE e"}},
    {"one of two parallel edges deleted", {"MATCH ()-[e {k: 1}]-() DELETE e"}},
    {"deleted and inserted again",
     {"MATCH ({id: 2})-[e]-({id: 3}) DELETE e", "MATCH (a {id: 2}), (b {id: 3}) INSERT (a)-[:R]->(b)"}},
    {"inserted edge deleted again",
     {"MATCH (a {id: 5}), (b {id: 2}) INSERT (a)-[:R]->(b)", "MATCH (a {id: 1}), (b {id: 5}) INSERT (a)-[:R]->(b)",
      "MATCH ({id: 5})-[e]->({id: 2}) DELETE e"}},
    {"new sources and targets",
     {"MATCH (a {id: 6}), (b {id: 0}) INSERT (a)-[:R]->(b)", "INSERT (:P {id: 7, x: 1})",
      "MATCH (a {id: 7}), (b {id: 6}) INSERT (a)-[:R]->(b)", "MATCH (a {id: 5}), (b {id: 7}) INSERT (a)-[:R]->(b)"}},
    {"every edge of a node deleted", {"MATCH ({id: 1})-[e]-() DELETE e"}},
    {"new label", {"MATCH (a {id: 4}), (b {id: 0}) INSERT (a)-[:T]->(b)"}},
    {"undirected edge and self-loop inserted",
     {"MATCH (a {id: 5}), (b {id: 0}) INSERT (a)~[:R]~(b)", "MATCH (a {id: 6}) INSERT (a)~[:R]~(a)"},
     true},
    {"many changes",
     {"MATCH (a), (b {id: 2}) WHERE a.id < 6 INSERT (a)-[:R]->(b)", "MATCH ({id: 4})-[e]->() DELETE e",
      "MATCH (a {id: 6}) INSERT (a)-[:R]->(a)", "MATCH (a {id: 2})-[e]->({id: 2}) DELETE e"}},
};

class ChangeSweepTest : public ::testing::Test {
protected:
    void open(const SweepGraph& graph, const std::string& file) {
        GraphBuilder g;
        for (std::uint32_t n = 0; n < 7; ++n) {
            g.node("n" + std::to_string(n), n < 3 ? label_set({"P"}) : label_set({}),
                   PropertyMap{{"id", Value(static_cast<std::int64_t>(n))},
                               {"x", Value(static_cast<std::int64_t>(n % 3))}});
        }
        for (std::size_t k = 0; k < graph.edges.size(); ++k) {
            const SweepEdge& e = graph.edges[k];
            g.edge("e" + std::to_string(k), e.s, e.t, e.directed,
                   LabelType::from_list(std::span<const std::string>(e.labels)),
                   PropertyMap{{"k", Value(static_cast<std::int64_t>(k))}});
        }
        store_ = write_and_open(g, file);
        ASSERT_NE(store_, nullptr);
        index_ = ltj::TripleIndex::from_graph_impl(*store_, false);
        anydir_ = ltj::TripleIndex::from_graph_impl(*store_, true);
    }

    // Runs the statements and refreshes both indexes after each.
    void change(const ChangeCase& c) {
        for (const char* text : c.statements) {
            auto parsed = parser::parse_statement(text);
            ASSERT_TRUE(parsed.has_value()) << text;
            const auto* dm = parsed->get_if<syntax::DmStatement>();
            ASSERT_NE(dm, nullptr) << text;
            const auto shared = std::make_shared<const ltj::TripleIndex>(index_);
            ASSERT_TRUE(runtime::dm::execute(*store_, *dm, shared).has_value()) << text;
            for (ltj::TripleIndex* kept : {&index_, &anydir_}) {
                std::optional<ltj::TripleIndex> refreshed = ltj::refresh(*kept, *store_);
                ASSERT_TRUE(refreshed.has_value()) << text;
                *kept = std::move(*refreshed);
            }
        }
    }

    struct Counted {
        ltj::TreeCount count;
        bool swept = false;
    };

    // The count of `text` by elimination, grouped by `key` when given, with
    // the changes swept or walked through the iterators.
    std::optional<Counted> count(const char* text, const char* key, bool sweep) {
        const syntax::Query query = testing::compile(*store_, text);
        const std::optional<ltj::Decomposition> d = ltj::decompose(query.collapsed_pattern(), index_, &anydir_);
        if (!d) return std::nullopt;
        std::optional<std::uint8_t> key_var;
        for (std::size_t v = 0; key != nullptr && v < d->names.size(); ++v) {
            if (d->names[v] == key) key_var = static_cast<std::uint8_t>(v);
        }
        if (key != nullptr && !key_var) return std::nullopt;
        auto iterators = ltj::tree_iterators(*d, index_, &anydir_);
        if (!iterators) return std::nullopt;
        const ltj::StoreEdgeKinds kinds{model::has_edges_with_direction(*store_, true),
                                        model::has_edges_with_direction(*store_, false)};
        std::optional<ltj::TreeShape> shape =
            ltj::tree_shape(*d, key_var, {}, iterators->first, iterators->second, kinds);
        if (!shape) return std::nullopt;
        Counted out;
        out.swept = std::all_of(shape->sweepable.begin(), shape->sweepable.end(), [](auto s) { return s != 0; });
        ltj::TreeCounter<store::LazyGraphStore> counter(*store_, *d, std::move(*shape), std::move(iterators->first),
                                                        std::move(iterators->second));
        counter.set_sweep_changes(sweep);
        runtime::Budget budget;
        std::optional<ltj::TreeCount> result = counter.run(key_var, budget);
        if (!result) return std::nullopt;
        out.count = std::move(*result);
        return out;
    }

    std::vector<std::string> matcher(const std::string& text) {
        Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
        rt.set_join_engine_enabled(false);
        std::vector<std::string> rows = show(rt.run_query(testing::compile(*store_, text), 0));
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    TempDir dir_;
    std::unique_ptr<store::LazyGraphStore> store_;
    ltj::TripleIndex index_;
    ltj::TripleIndex anydir_;
};

// The total and the groups by the middle variable, swept, walked and matched.
TEST_F(ChangeSweepTest, SweptCountsEqualTheWalkAndTheMatcher) {
    const std::vector<SweepGraph> graphs = sweep_graphs();
    for (const char* repr : {"compact", "array"}) {
        ScopedEnv form("KELVRA_LTJ_REPR", repr);
        for (std::size_t g = 0; g < graphs.size(); ++g) {
            for (std::size_t c = 0; c < std::size(kChanges); ++c) {
                const ChangeCase& change_case = kChanges[c];
                if (change_case.mixes_directions && !graphs[g].mixed) continue;
                open(graphs[g], dir_.file(std::string("sweep_") + repr + std::to_string(g) + "_" + std::to_string(c)));
                change(change_case);
                if (HasFatalFailure()) return;
                ASSERT_TRUE(index_.delta.in_effect());
                for (const std::string text : graphs[g].queries) {
                    const std::string where =
                        std::string(repr) + " form, " + graphs[g].name + ", " + change_case.name + ": " + text;
                    const std::optional<Counted> swept = count(text.c_str(), nullptr, true);
                    const std::optional<Counted> walked = count(text.c_str(), nullptr, false);
                    ASSERT_TRUE(swept && walked) << where;
                    EXPECT_TRUE(swept->swept) << where;
                    EXPECT_EQ(swept->count.total, walked->count.total) << where;
                    EXPECT_EQ(std::vector<std::string>{std::to_string(swept->count.total)}, matcher(text)) << where;

                    // Grouped by b: the count per node of b.
                    const std::optional<Counted> by_b = count(text.c_str(), "b", true);
                    const std::optional<Counted> by_b_walked = count(text.c_str(), "b", false);
                    if (!by_b) continue;
                    ASSERT_TRUE(by_b_walked) << where;
                    EXPECT_EQ(by_b->count.groups, by_b_walked->count.groups) << where;
                    std::vector<std::string> groups;
                    for (const auto& [node, n] : by_b->count.groups) {
                        groups.push_back(std::to_string(node) + ", " + std::to_string(n));
                    }
                    std::sort(groups.begin(), groups.end());
                    std::string grouped = text;
                    grouped.replace(grouped.find("RETURN"), std::string::npos,
                                    "RETURN b.id AS id, count(*) AS c GROUP BY b.id");
                    EXPECT_EQ(groups, matcher(grouped)) << where;
                }
            }
        }
    }
}

// The body's tuples of removed edges, found in either body form: every
// tuple of the edge (one per label, both directions of an undirected one
// and of a directed one in an any-direction index), and none of another;
// and the added tuples without those of edges removed again.
TEST_F(ChangeSweepTest, RemovedEdgesAreFoundInTheBodyWithEveryTuple) {
    const ChangeCase removals{"removals",
                              {"MATCH ({id: 2})-[e:S]->({id: 3}) DELETE e", "MATCH ({id: 1})~[e]~({id: 2}) DELETE e",
                               "MATCH ({id: 2})~[e]~({id: 2}) DELETE e"}};
    for (const char* repr : {"compact", "array"}) {
        ScopedEnv form("KELVRA_LTJ_REPR", repr);
        open(sweep_graphs()[1], dir_.file(std::string("removed_") + repr));
        change(removals);
        if (HasFatalFailure()) return;
        const auto id = [&](const char* name) { return index_.label_ids.find(std::string(name))->second; };
        const std::uint32_t r = id("R");
        const std::uint32_t s = id("S");
        // Edges 1 (1~2), 2 (2~2) and 3 (2->3 under R and S).
        const std::vector<ltj::EdgeTuple> directed{
            {{1, r, 2, 1}}, {{2, r, 1, 1}}, {{2, r, 2, 2}}, {{2, r, 3, 3}}, {{2, s, 3, 3}}};
        const std::vector<ltj::EdgeTuple> any_direction{{{1, r, 2, 1}}, {{2, r, 1, 1}}, {{2, r, 2, 2}},
                                                        {{2, r, 3, 3}}, {{2, s, 3, 3}}, {{3, r, 2, 3}},
                                                        {{3, s, 2, 3}}};
        EXPECT_EQ(ltj::SweepChanges(index_).removed(0), directed) << repr;
        EXPECT_EQ(ltj::SweepChanges(anydir_).removed(0), any_direction) << repr;

        // An added edge listed as removed as well counts for nothing.
        ltj::TripleDelta delta;
        delta.added = ltj::make_ordering_lists(std::vector<ltj::EdgeTuple>{{{4, r, 6, 20}}, {{5, r, 6, 21}}});
        delta.removed = {20, 0};
        const ltj::TripleIndex both = index_.rebased(std::move(delta), index_.label_ids, index_.labels);
        ltj::SweepChanges changes(both);
        EXPECT_EQ(changes.added(0), (std::vector<ltj::EdgeTuple>{{{5, r, 6, 21}}})) << repr;
        EXPECT_EQ(changes.removed(0), (std::vector<ltj::EdgeTuple>{{{0, r, 1, 0}}})) << repr;
    }
}

}  // namespace
}  // namespace kelvra::testing
