// NEAREST ranked inside the join (interleaved and memoised strategies) over a
// stored graph: their rows match the post-filter's under every candidate
// source and placement level, anchored or not, per node or per row; the
// pre-filter keeps the pattern's label.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/dm/runtime_parts.hpp"
#include "../runtime_driver/driver_fixture.hpp"
#include "vector/sidecar_writer.hpp"

namespace kelvra::testing {
namespace {

// Docs n0..n5 and n8 (n8 without a vector), a Tag t6 and an Other o7.
//   squared distances to [0, 0]: o7 0, n1 1, n3 1, n5 2, n2 4, n4 8, n0 9
//   edges  t6->n0, t6->n1 (twice), t6->n3, t6->n5 :T
//          n0->n1, n0->n2, n4->n3, n5->n2, n5->n4, o7->n2, n8->n1 :K
class InSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        GraphBuilder g;
        for (int i = 0; i < 6; ++i) g.node("n" + std::to_string(i), label_set({"Doc"}), PropertyMap{{"x", Value(i)}});
        g.node("t6", label_set({"Tag"}));
        g.node("o7", label_set({"Other"}), PropertyMap{{"x", Value(7)}});
        g.node("n8", label_set({"Doc"}), PropertyMap{{"x", Value(8)}});
        const std::pair<int, int> tagged[] = {{6, 0}, {6, 1}, {6, 1}, {6, 3}, {6, 5}};
        const std::pair<int, int> linked[] = {{0, 1}, {0, 2}, {4, 3}, {5, 2}, {5, 4}, {7, 2}, {8, 1}};
        int e = 0;
        for (const auto& [s, t] : tagged) g.edge("e" + std::to_string(e++), s, t, true, label_set({"T"}));
        for (const auto& [s, t] : linked) g.edge("e" + std::to_string(e++), s, t, true, label_set({"K"}));
        g.write(dir_.file("db"));

        vector::Sidecar s;
        s.attr = "emb";
        s.dim = 2;
        s.fingerprint = store::graph_fingerprint(9, 12);
        s.ids = {0, 1, 2, 3, 4, 5, 7};
        s.vectors = {3, 0, 1, 0, 0, 2, 0, 1, 2, 2, 1, 1, 0, 0};
        s.hnsw = vector::build_hnsw(s.vectors, 2, s.metric, 4);
        ASSERT_TRUE(vector::write_sidecar(dir_.file("db") + ".vec.emb", s));

        auto opened = store::LazyGraphStore::open(dir_.file("db"));
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        store_ = std::make_unique<store::LazyGraphStore>(std::move(*opened));
        ASSERT_NE(store_->vectors("emb"), nullptr);
    }

    std::vector<std::string> table(std::string_view text) {
        Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
        auto out = show(rt.run_query(testing::compile(*store_, text), 0));
        arm_ = runtime::dm::vec_stats(rt)->arm;
        line_ = runtime::dm::vec_stats(rt)->line();
        return out;
    }

    TempDir dir_;
    std::unique_ptr<store::LazyGraphStore> store_;
    std::string arm_;
    std::string line_;
};

using Lines = std::vector<std::string>;

TEST_F(InSearchTest, RowsEqualThePostFiltersForEverySourceAndLevel) {
    const char* const queries[] = {
        // Per node: n1 comes back with both of its rows.
        "MATCH (t:Tag)-[e:T]->(n) NEAREST 2 n.emb TO [0, 0] AS d RETURN n.x, d",
        // ROWS with a tie at the cut: the earlier row stays.
        "MATCH (t:Tag)-[e:T]->(n) NEAREST 2 ROWS n.emb TO [0, 0] AS d RETURN n.x, d",
        "MATCH (a:Doc)-[e:K]->(m) NEAREST 2 m.emb TO [0, 0] AS d RETURN a.x, m.x, d",
        // The NEAREST variable on the source side, a non-Doc node nearest.
        "MATCH (a)-[e:K]->(m) NEAREST 2 a.emb TO [0, 0] AS d RETURN a.x, m.x, d",
        "MATCH (t:Tag)-[e:T]->(n)-[f:K]->(m) NEAREST 1 m.emb TO [0, 0] AS d RETURN n.x, m.x, d",
        "MATCH (t:Tag)-[e:T]->(n)-[f:K]->(m) NEAREST 3 ROWS n.emb TO [1, 1] AS d RETURN n.x, m.x, d",
        "MATCH (a)-[e:K]->(m) NEAREST 0 m.emb TO [0, 0] RETURN m.x",
        // Anchored: the query vector is each anchor node's own; n8 has none.
        "MATCH (a:Doc)-[e:K]->(m) NEAREST 1 m.emb TO VECTOR(a, 'emb') AS d RETURN a.x, m.x, d",
        "MATCH (a)-[e:K]->(m) NEAREST 1 ROWS m.emb TO VECTOR(a, 'emb') AS d RETURN a.x, m.x, d",
        // n5's targets n2 and n4 tie at 2: the lower id wins.
        "MATCH (t:Tag)-[e:T]->(a)-[f:K]->(m) NEAREST 1 m.emb TO VECTOR(a, 'emb') AS d RETURN a.x, m.x, d",
        "MATCH (t:Tag)-[e:T]->(a)-[f:K]->(m) NEAREST 2 m.emb TO VECTOR(a, 'emb') AS d RETURN a.x, m.x, d",
    };
    for (const char* query : queries) {
        Lines expected;
        std::string post_arm;
        {
            EnvGuard strategy("KELVRA_VEC_STRATEGY", "post");
            expected = table(query);
            post_arm = arm_;
        }
        // With k = 0 no strategy runs.
        const bool runs = post_arm != "none";
        for (const char* strategy : {"interleave", "memo"}) {
            for (const char* source : {"hnsw", "localsort", "globalsort"}) {
                for (const char* level : {"free", "0", "1", "2"}) {
                    EnvGuard s("KELVRA_VEC_STRATEGY", strategy);
                    EnvGuard src("KELVRA_VEC_SOURCE", source);
                    EnvGuard lvl("KELVRA_VEC_LEVEL", level);
                    EXPECT_EQ(table(query), expected) << query << " / " << strategy << " " << source << " " << level;
                    EXPECT_EQ(arm_, runs ? std::string(strategy) + "+" + source : "none")
                        << query << " / " << level << ": " << line_;
                }
            }
        }
    }
}

TEST_F(InSearchTest, RankingStopsAtTheDistanceBound) {
    // Four T targets, k = 1: the stream stops at the first candidate beyond
    // the best distance, so only part of it is pulled.
    const char* query = "MATCH (t:Tag)-[e:T]->(n) NEAREST 1 n.emb TO [0, 0] RETURN n.x";
    for (const char* strategy : {"interleave", "memo"}) {
        EnvGuard s("KELVRA_VEC_STRATEGY", strategy);
        EnvGuard src("KELVRA_VEC_SOURCE", "globalsort");
        EXPECT_EQ(table(query), (Lines{"1", "1"})) << strategy;
        // o7 (not a target), n1, then n3 at the same distance with memo cuts
        // off only in interleave; n5 is beyond the bound.
        const std::string pops = std::string(strategy) == "memo" ? " nn_pops=2 " : " nn_pops=4 ";
        EXPECT_NE(line_.find(pops), std::string::npos) << line_;
    }
    {
        // Without memo cuts the walk reads on to the bound like the
        // interleaved search.
        EnvGuard s("KELVRA_VEC_STRATEGY", "memo");
        EnvGuard src("KELVRA_VEC_SOURCE", "globalsort");
        EnvGuard cuts("KELVRA_DISABLE_MEMO_CUTS", "1");
        EXPECT_EQ(table(query), (Lines{"1", "1"}));
        EXPECT_NE(line_.find(" nn_pops=4 "), std::string::npos) << line_;
    }
    {
        // A slack of 1 lets n5 (2 <= 1 * 2) through the bound.
        EnvGuard s("KELVRA_VEC_STRATEGY", "interleave");
        EnvGuard src("KELVRA_VEC_SOURCE", "globalsort");
        EnvGuard tau("KELVRA_VEC_TAU_EPS", "1");
        EXPECT_EQ(table(query), (Lines{"1", "1"}));
        EXPECT_NE(line_.find(" nn_pops=5 "), std::string::npos) << line_;
    }
}

TEST_F(InSearchTest, AnyOtherAnchoredQueryVectorIsEvaluatedPerAnchor) {
    // The search could only rank against a's own emb row, which here is not
    // the query vector: the clause goes to the per-anchor evaluation.
    const char* query =
        "MATCH (a)-[e:K]->(m) NEAREST 1 m.emb TO COALESCE(VECTOR(a, 'emb'), [0, 0]) AS d RETURN a.x, m.x, d";
    const Lines expected = table(query);
    EXPECT_EQ(expected, (Lines{"0, 1, 4.0", "4, 3, 5.0", "5, 2, 2.0", "7, 2, 4.0", "8, 1, 1.0"}));
    EnvGuard s("KELVRA_VEC_STRATEGY", "interleave");
    EXPECT_EQ(table(query), expected);
    EXPECT_TRUE(line_.ends_with(" fallback=interleave ranks only against VECTOR(a, 'emb') of each anchor node"))
        << line_;
}

TEST_F(InSearchTest, AnyDirectionEdgesAreLeftToThePostFilter) {
    // The search walks only the directed index, which would miss the reverse
    // orientation of the edges.
    const char* query = "MATCH (a:Tag)-[e]-(m) NEAREST 2 m.emb TO [0, 0] RETURN m.x";
    const Lines expected = table(query);
    EnvGuard s("KELVRA_VEC_STRATEGY", "memo");
    EXPECT_EQ(table(query), expected);
    EXPECT_TRUE(line_.ends_with(" fallback=the pattern does not decompose with `m` at a variable-elimination level"))
        << line_;
}

TEST_F(InSearchTest, AnAnchorWithoutAVectorYieldsNoRows) {
    for (const char* strategy : {"interleave", "memo"}) {
        EnvGuard s("KELVRA_VEC_STRATEGY", strategy);
        EXPECT_TRUE(table("MATCH (a)-[e:K]->(m) WHERE a.x > 7 NEAREST 1 m.emb TO VECTOR(a, 'emb') RETURN m").empty())
            << strategy;
        EXPECT_TRUE(arm_.starts_with(strategy)) << line_;
        EXPECT_NE(line_.find(" anchor_groups=0"), std::string::npos) << line_;
    }
}

TEST_F(InSearchTest, PreFilterKeepsOnlyNodesOfThePatternsLabel) {
    // o7 is nearer than every Doc but is no Doc; n5 has two rows.
    for (const char* strategy : {"pre", "post", "interleave", "memo"}) {
        EnvGuard s("KELVRA_VEC_STRATEGY", strategy);
        EXPECT_EQ(table("MATCH (n:Doc)-[]->(m) NEAREST 2 n.emb TO [0, 0] RETURN n.x"), (Lines{"5", "5", "4"}))
            << strategy;
        EXPECT_TRUE(arm_.starts_with(strategy)) << line_;
    }
}

}  // namespace
}  // namespace kelvra::testing
