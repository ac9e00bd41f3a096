// NEAREST through the runtime over a stored graph with a vector sidecar:
// strategies and their fallbacks, per-node and ROWS results, the distance
// variable, correlated groups, the VECTOR built-in and the store's rules for
// handing out vector attributes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/dm/runtime_parts.hpp"
#include "../runtime_driver/driver_fixture.hpp"
#include "vector/sidecar_writer.hpp"

namespace kelvra::testing {
namespace {

// Docs 0..4 with 2-d vectors; node 5 (:Doc) has none; node 6 is a :Tag.
//   distances to [0, 0] (squared): n1 1, n3 1, n2 4, n4 8, n0 9
//   edges  t6->n0, t6->n1, t6->n1 (twice), t6->n3 :T;  n0->n1, n0->n2, n4->n3 :K
class NearestTest : public ::testing::Test {
protected:
    void SetUp() override {
        GraphBuilder g;
        for (int i = 0; i < 6; ++i) g.node("n" + std::to_string(i), label_set({"Doc"}), PropertyMap{{"x", Value(i)}});
        g.node("t6", label_set({"Tag"}));
        g.edge("a", 6, 0, true, label_set({"T"}));
        g.edge("b", 6, 1, true, label_set({"T"}));
        g.edge("c", 6, 1, true, label_set({"T"}));
        g.edge("d", 6, 3, true, label_set({"T"}));
        g.edge("e", 0, 1, true, label_set({"K"}));
        g.edge("f", 0, 2, true, label_set({"K"}));
        g.edge("h", 4, 3, true, label_set({"K"}));
        g.write(dir_.file("db"));
        write_sidecar("emb", store::graph_fingerprint(7, 7), true);
        reopen();
    }

    void write_sidecar(const std::string& attr, std::uint64_t fingerprint, bool graph) {
        vector::Sidecar s;
        s.attr = attr;
        s.dim = 2;
        s.fingerprint = fingerprint;
        s.ids = {0, 1, 2, 3, 4};
        s.vectors = {3, 0, 1, 0, 0, 2, 0, 1, 2, 2};
        if (graph) s.hnsw = vector::build_hnsw(s.vectors, 2, s.metric, 4);
        ASSERT_TRUE(vector::write_sidecar(dir_.file("db") + ".vec." + attr, s));
    }

    void reopen() {
        store_.reset();
        auto opened = store::LazyGraphStore::open(dir_.file("db"));
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        store_ = std::make_unique<store::LazyGraphStore>(std::move(*opened));
    }

    // The projected rows and the statistics line of one run.
    std::vector<std::string> table(std::string_view text) {
        Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
        auto out = show(rt.run_query(testing::compile(*store_, text), 0));
        line_ = runtime::dm::vec_stats(rt)->line();
        return out;
    }

    TempDir dir_;
    std::unique_ptr<store::LazyGraphStore> store_;
    std::string line_;
};

using Lines = std::vector<std::string>;

TEST_F(NearestTest, PostFilterRanksMatchedNodesWithEverySource) {
    for (const char* source : {"hnsw", "localsort", "globalsort"}) {
        EnvGuard env("KELVRA_VEC_SOURCE", source);
        // n5 has no vector and is never returned; ties go by node id.
        EXPECT_EQ(table("MATCH (n:Doc) NEAREST 3 n.emb TO [0, 0] AS d RETURN n.x, d"),
                  (Lines{"1, 1.0", "3, 1.0", "2, 4.0"}))
            << source;
        EXPECT_TRUE(line_.starts_with(std::string("vsearch arm=post+") + source + " accepted=3 ")) << line_;
        EXPECT_NE(line_.find(" pattern_runs=1 "), std::string::npos);
        EXPECT_NE(line_.find(" candidates=6 "), std::string::npos);
    }
}

TEST_F(NearestTest, PerNodeKeepsAllRowsOfANodeAndRowsCountsRows) {
    // n1 is bound in two rows (two T edges): per node both come back.
    EXPECT_EQ(table("MATCH (t:Tag)-[e:T]->(n) NEAREST 2 n.emb TO [0, 0] AS d RETURN n.x, d"),
              (Lines{"1, 1.0", "1, 1.0", "3, 1.0"}));
    EXPECT_NE(line_.find(" buffered=3 "), std::string::npos) << line_;
    EXPECT_EQ(table("MATCH (t:Tag)-[e:T]->(n) NEAREST 2 ROWS n.emb TO [0, 0] AS d RETURN n.x, d"),
              (Lines{"1, 1.0", "1, 1.0"}));
}

TEST_F(NearestTest, ResultsFeedOrderingAggregationAndLimits) {
    EXPECT_EQ(table("MATCH (n:Doc) NEAREST 4 n.emb TO [0, 0] AS d RETURN n.x ORDER BY n.x DESC LIMIT 2"),
              (Lines{"4", "3"}));
    EXPECT_EQ(table("MATCH (n:Doc) NEAREST 4 n.emb TO [0, 0] RETURN COUNT(*) AS c"), (Lines{"4"}));
    EXPECT_EQ(table("MATCH (n:Doc) NEAREST 1 n.emb TO [3, 0.0] AS d RETURN n.x, d"), (Lines{"0, 0.0"}));
    // The distance is a float value.
    EXPECT_EQ(table("MATCH (n:Doc) NEAREST 1 n.emb TO [0, 0] AS d RETURN d + 1"), (Lines{"2.0"}));
}

TEST_F(NearestTest, ProblemsEndInNoRowsWithTheirReason) {
    struct Case {
        const char* query;
        const char* fallback;  // empty: none
    };
    const Case cases[] = {
        {"MATCH (n:Doc) NEAREST 2 n.emb TO [0, 0, 1] RETURN n",
         "vector attribute `emb` has dimension 2, query vector has 3"},
        {"MATCH (n:Doc) NEAREST 2 n.other TO [0, 0] RETURN n", "no vector attribute `other` loaded"},
        {"MATCH (n:Doc) NEAREST 0 n.emb TO [0, 0] RETURN n", ""},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(table(c.query).empty()) << c.query;
        EXPECT_TRUE(line_.starts_with("vsearch arm=none accepted=0 nn_pops=0")) << line_;
        if (*c.fallback) {
            EXPECT_TRUE(line_.ends_with(std::string(" fallback=") + c.fallback)) << line_;
        } else {
            EXPECT_EQ(line_.find("fallback"), std::string::npos) << line_;
        }
    }
}

TEST_F(NearestTest, OtherStrategiesFallBackToThePostFilter) {
    struct Case {
        const char* strategy;
        const char* query;
        const char* fallback;
    };
    const Case cases[] = {
        // The join engine declines the pinned probe.
        {"pre", "MATCH (n:Doc) NEAREST 2 n.emb TO [0, 0]",
         "the join engine does not take the pattern, so pre cannot run it pinned to `n`"},
        {"interleave", "MATCH (n:Doc) NEAREST 2 n.emb TO [0, 0]",
         "the pattern does not decompose with `n` at a variable-elimination level"},
        {"Memo", "MATCH (n:Doc) WHERE n.x > 0 OR n.x < 0 NEAREST 2 n.emb TO [0, 0]",
         "the query has a WHERE the in-LTJ arms cannot evaluate inside the search"},
        {"memo", "MATCH (n:Doc) OPTIONAL MATCH (n)-[e:K]->(m) NEAREST 2 n.emb TO [0, 0]",
         "memo needs a single non-optional, non-selective match"},
    };
    for (const Case& c : cases) {
        EnvGuard env("KELVRA_VEC_STRATEGY", c.strategy);
        Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
        const auto out = rt.run_query(testing::compile(*store_, c.query), 0);
        EXPECT_EQ(out.size(), 2u) << c.query;
        EXPECT_EQ(runtime::dm::vec_stats(rt)->arm, "post+hnsw") << c.query;
        EXPECT_EQ(runtime::dm::vec_stats(rt)->fallback, c.fallback ? std::optional<std::string>(c.fallback) : std::nullopt)
            << c.query;
    }
}

TEST_F(NearestTest, CorrelatedClausesRankPerAnchorGroup) {
    // Per anchor a (n0 and n4 have K edges), the nearest targets to a's own vector.
    EXPECT_EQ(table("MATCH (a:Doc)-[e:K]->(m) NEAREST 1 m.emb TO VECTOR(a, 'emb') AS d RETURN a.x, m.x, d"),
              (Lines{"0, 1, 4.0", "4, 3, 5.0"}));
    EXPECT_TRUE(line_.starts_with("vsearch arm=correlated+hnsw accepted=2 ")) << line_;
    EXPECT_NE(line_.find(" anchor_groups=2"), std::string::npos) << line_;

    // An anchor without a vector gives no query vector: that group is skipped.
    EXPECT_EQ(table("MATCH (a:Doc), (m:Doc) WHERE a.x = 5 OR a.x = 1 NEAREST 1 m.emb TO VECTOR(a, 'emb') "
                    "RETURN a.x, m.x"),
              (Lines{"1, 1"}));

    {
        EnvGuard env("KELVRA_VEC_STRATEGY", "interleave");
        table("MATCH (a:Doc)-[e:K]->(m:Doc), (b:Doc) "
              "NEAREST 1 m.emb TO COALESCE(VECTOR(a, 'emb'), VECTOR(b, 'emb')) RETURN m");
        EXPECT_TRUE(line_.ends_with(" fallback=interleave needs exactly one anchor variable; this query vector "
                                    "depends on 2"))
            << line_;
    }
    {
        EnvGuard env("KELVRA_VEC_STRATEGY", "pre");
        table("MATCH (a:Doc)-[e:K]->(m) NEAREST 1 m.emb TO VECTOR(a, 'emb') RETURN m");
        EXPECT_TRUE(line_.ends_with(
            " fallback=pre has no correlated form: the anchors are not known until the pattern has run"))
            << line_;
    }
    {
        EnvGuard env("KELVRA_VEC_STRATEGY", "memo");
        EXPECT_EQ(table("MATCH (a:Doc)-[e:K]->(m) NEAREST 1 m.emb TO VECTOR(a, 'emb') RETURN m.x"),
                  (Lines{"1", "3"}));
        EXPECT_TRUE(line_.starts_with("vsearch arm=memo+hnsw accepted=2 ")) << line_;
        EXPECT_TRUE(line_.ends_with(" anchor_groups=2")) << line_;
        // The equality on a:Doc pins the anchor, which the search then declines.
        EXPECT_EQ(table("MATCH (a:Doc)-[e:K]->(m) WHERE a.x = 4 NEAREST 1 m.emb TO VECTOR(a, 'emb') RETURN m.x"),
                  (Lines{"3"}));
        EXPECT_TRUE(line_.ends_with(" fallback=the pattern does not decompose with `m` at a variable-elimination "
                                    "level below `a`"))
            << line_;
    }
}

TEST_F(NearestTest, VectorBuiltinReadsRows) {
    EXPECT_EQ(table("MATCH (n:Doc) WHERE n.x = 2 RETURN VECTOR(n, 'emb'), VECTOR(5, 'emb'), VECTOR(3, 'emb')"),
              (Lines{"[0.0, 2.0], NULL, [0.0, 1.0]"}));
}

// A runtime made without a join engine or vector search: the matcher answers
// every pattern with the rows the engine gives, NEAREST finds nothing, and
// VECTOR reads no attribute.
TEST_F(NearestTest, RuntimeWithoutEngineOrVectorSearchStillAnswers) {
    const auto bare = [&](std::string_view text) {
        Runtime rt(*store_, {});
        return show(rt.run_query(testing::compile(*store_, text), 0));
    };
    for (const char* query : {
             "MATCH (t:Tag)-[e:T]->(n)-[k:K]->(m) RETURN t.x, n.x, m.x",
             "MATCH (n:Doc) OPTIONAL MATCH (n)-[k:K]->(m) RETURN n.x, count(m) GROUP BY n.x",
             "MATCH (a)-[]-(b) WHERE a.x < b.x RETURN count(*)",
             "MATCH (n:Doc)-[k]->(m) WHERE NOT EXISTS { MATCH (m)-[j]->(n) } RETURN count(*)",
             "MATCH (n:Doc) RETURN n.x ORDER BY n.x DESC LIMIT 2",
         }) {
        EXPECT_EQ(bare(query), table(query)) << query;
    }
    EXPECT_TRUE(bare("MATCH (n:Doc) NEAREST 2 n.emb TO [0, 0] RETURN n").empty());
    EXPECT_EQ(bare("MATCH (n:Doc) WHERE n.x = 2 RETURN VECTOR(n, 'emb'), n.x"), (Lines{"NULL, 2"}));
}

TEST_F(NearestTest, StaleMisnamedAndSwitchedOffSidecarsHandOutNothing) {
    EXPECT_NE(store_->vectors("emb"), nullptr);
    {
        EnvGuard off("KELVRA_DISABLE_VECTORS", "1");
        reopen();
        EXPECT_EQ(store_->vectors("emb"), nullptr);
    }
    write_sidecar("emb", store::graph_fingerprint(7, 8), false);
    ::testing::internal::CaptureStderr();
    reopen();
    const std::string warnings = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(store_->vectors("emb"), nullptr);
    EXPECT_NE(warnings.find("warning: vector sidecar `"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("was built for a different graph"), std::string::npos) << warnings;

    write_sidecar("emb", store::graph_fingerprint(7, 7), false);
    reopen();
    ASSERT_NE(store_->vectors("emb"), nullptr);
    // An inserted node hides every vector attribute from then on.
    store_->insert_node({}, {});
    EXPECT_EQ(store_->vectors("emb"), nullptr);
    EXPECT_TRUE(table("MATCH (n:Doc) NEAREST 2 n.emb TO [0, 0] RETURN n").empty());
    EXPECT_TRUE(line_.ends_with(" fallback=no vector attribute `emb` loaded"));
}

}  // namespace
}  // namespace kelvra::testing
