// Differential test of the counts over one label's nodes: OPTIONAL MATCH of
// one edge step counted as a left join from the edge list, and [NOT] EXISTS
// counted from the semi join's set of nodes. Each statement runs on seeded
// random graphs (missing and mixed-kind properties, self-loops, parallel and
// undirected edges, nodes with several labels) and again with
// KELVRA_DISABLE_LEFT_JOIN and KELVRA_DISABLE_SEMI_JOIN, which count the
// head's rows one by one; the counts must be equal. Statements marked as
// planned must take the node count; the others are near misses that must
// give the same count whichever route the plan takes. Repeated over unsaved
// changes (inserted, relabelled and deleted nodes and edges) and after save
// and reopen.
//
// Reproducing a failure: KELVRA_DIFFTEST_SEED=<seed> runs that seed alone;
// KELVRA_DIFFTEST_SEEDS=<n> runs n seeds.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../common/rng.hpp"
#include "../lazy_store/lazy_fixture.hpp"
#include "compile.hpp"
#include "parser/statement_grammar.hpp"
#include "runtime/dm/execute.hpp"
#include "runtime/dm/runtime_parts.hpp"
#include "runtime/driver/runtime.hpp"
#include "runtime/plan/query_plan.hpp"
#include "store/lazy_graph_store.hpp"

namespace kelvra::testing::node_count_diff {
namespace {

using store::LazyGraphStore;
using Route = runtime::plan::StreamShape::Route;

struct Statement {
    const char* text;
    // The route the plan must take; absent: any.
    std::optional<Route> route;
};

const Statement kStatements[] = {
    // One edge step after the head, each direction, far-node tests as a
    // label, as comparisons (missing, null and incomparable values fail),
    // and none.
    {"MATCH (p:P) OPTIONAL MATCH (p)-[:R]->(q) RETURN count(*)", Route::LeftJoin},
    {"MATCH (p:P) OPTIONAL MATCH (p)-[:R]->(q) WHERE q.a > 2 RETURN count(*)", Route::LeftJoin},
    {"MATCH (p:P) OPTIONAL MATCH (p)<-[e:R]-(q:Q) RETURN count(*) AS n", Route::LeftJoin},
    {"MATCH (p:P) OPTIONAL MATCH (q:Q)-[:S]->(p) WHERE q.a >= 1 AND q.a < 5 RETURN count(*)", Route::LeftJoin},
    {"MATCH (p:Q) OPTIONAL MATCH (p)-[]->(q) WHERE q.s = 'x' RETURN count(*)", Route::LeftJoin},
    {"MATCH (p:P) OPTIONAL MATCH (p)-[:T]->(q) RETURN count(*)", Route::LeftJoin},
    {"MATCH (p:Z) OPTIONAL MATCH (p)-[:R]->(q) RETURN count(*)", Route::LeftJoin},
    // Near misses: a condition on the head, a property-map entry, a self-loop pattern, other
    // directions and label expressions, two steps, reads of the rows.
    {"MATCH (p:P) OPTIONAL MATCH (p)-[:R]->(q) WHERE q.a > p.a RETURN count(*)", std::nullopt},
    {"MATCH (p:P) OPTIONAL MATCH (p)-[:R]->(q:P {a: 3}) RETURN count(*)", std::nullopt},
    {"MATCH (p:P) OPTIONAL MATCH (p)-[:R]->(p) RETURN count(*)", std::nullopt},
    {"MATCH (p:P) OPTIONAL MATCH (p)~[:R]~(q) RETURN count(*)", std::nullopt},
    {"MATCH (p:P) OPTIONAL MATCH (p)-[:R|S]->(q:!Q) RETURN count(*)", std::nullopt},
    {"MATCH (p:P) OPTIONAL MATCH (p)-[:R]->(q)-[:S]->(r) RETURN count(*)", std::nullopt},
    {"MATCH (p:P) OPTIONAL MATCH (p)-[:R]->(q) RETURN count(q)", std::nullopt},
    {"MATCH (p:P WHERE p.a > 1) OPTIONAL MATCH (p)-[:R]->(q) RETURN count(*)", std::nullopt},
    // EXISTS and NOT EXISTS on the head's nodes.
    {"MATCH (p:P) WHERE EXISTS { MATCH (p)-[:R]->() } RETURN count(*)", Route::SemiJoin},
    {"MATCH (p:P) WHERE NOT EXISTS { MATCH (p)-[:R]->() } RETURN count(*)", Route::SemiJoin},
    {"MATCH (p:Q) WHERE EXISTS { MATCH (p)<-[:S]-(q:Q) WHERE q.a > 1 } RETURN count(*)", Route::SemiJoin},
    {"MATCH (p:P) WHERE NOT EXISTS { MATCH (p)-[:R]->(p) } RETURN count(*)", Route::SemiJoin},
    {"MATCH (p:P) WHERE NOT EXISTS { MATCH (p)-[:R]->(q)-[:S]->(r) } RETURN count(*)", Route::SemiJoin},
    {"MATCH (p:P) WHERE EXISTS { MATCH (p)~[]~(q) } RETURN count(*)", Route::SemiJoin},
    {"MATCH (p:P) WHERE EXISTS { MATCH (p)-[:R]->{1,2}(q:Q) } RETURN count(*)", Route::SemiJoin},
    {"MATCH (p:P) WHERE EXISTS { MATCH (q:Q) } RETURN count(*)", Route::SemiJoin},
    {"MATCH (p:P) WHERE NOT EXISTS { MATCH (p)-[:R]->(q) OPTIONAL MATCH (q)-[:S]->(r) } RETURN count(*)",
     Route::SemiJoin},
    {"MATCH (p:P) WHERE EXISTS { MATCH (p)-[:R]->(q) WHERE q.a > p.a } RETURN count(*)", Route::SemiJoin},
    // Near misses: another condition beside it, reads of the rows (the
    // subquery's set of nodes then answers row by row).
    {"MATCH (p) WHERE EXISTS { MATCH (p)<-[:R]-(:Q) } RETURN p.k", std::nullopt},
    {"MATCH (p:P)-[:S]->(r) WHERE NOT EXISTS { MATCH (r)-[]->() } RETURN p.k, r.k", std::nullopt},
    {"MATCH (p:P) WHERE EXISTS { MATCH (p)-[:R]->() } AND p.a > 0 RETURN count(*)", std::nullopt},
    {"MATCH (p:P) WHERE EXISTS { MATCH (p)-[:R]->() } RETURN p.s, count(*) GROUP BY p.s", std::nullopt},
};

Value property(Rng& rng) {
    switch (rng.below(6)) {
        case 0: return Value(static_cast<std::int64_t>(rng.below(6)));
        case 1: return Value(2.5);
        case 2: return Value("x");
        case 3: return Value(true);
        default: return Value(static_cast<std::int64_t>(rng.below(4)));
    }
}

void write_graph(std::uint32_t seed, const std::string& path) {
    Rng rng(seed);
    const std::vector<std::vector<std::string>> labels = {{"P"}, {"P"}, {"P", "Q"}, {"Q"}, {}};
    GraphBuilder g;
    const std::uint32_t nodes = 20 + rng.below(30);
    for (std::uint32_t n = 0; n < nodes; ++n) {
        PropertyMap props{{"k", Value(static_cast<std::int64_t>(n))}};
        if (rng.below(4) != 0) props.insert_or_assign("a", property(rng));
        if (rng.below(3) == 0) props.insert_or_assign("s", Value(rng.chance(50) ? "x" : "y"));
        const auto& l = rng.pick(labels);
        g.node("n" + std::to_string(n), l.empty() ? LabelType::star() : LabelType::from_list(std::span<const std::string>(l)),
               std::move(props));
    }
    const std::vector<std::vector<std::string>> edge_labels = {{"R"}, {"R"}, {"S"}, {"R", "S"}, {}};
    const std::uint32_t edges = nodes + rng.below(2 * nodes);
    for (std::uint32_t e = 0; e < edges; ++e) {
        const std::uint32_t src = rng.below(nodes);
        // Self-loops and parallel edges now and then.
        const std::uint32_t tgt = rng.below(8) == 0 ? src : rng.below(nodes);
        const auto& l = rng.pick(edge_labels);
        const LabelType type = l.empty() ? LabelType::star() : LabelType::from_list(std::span<const std::string>(l));
        g.edge("e" + std::to_string(e), src, tgt, rng.below(6) != 0, type,
               PropertyMap{{"k", Value(static_cast<std::int64_t>(100 + e))}});
        if (rng.below(10) == 0) g.edge("d" + std::to_string(e), src, tgt, true, type);
    }
    g.write(path);
}

// Unsaved changes: inserted nodes and edges (a self-loop, parallel edges),
// changed properties and labels, deleted edges and nodes.
std::vector<std::string> changes(std::uint32_t seed) {
    Rng rng(seed * 7919u + 5);
    const auto node = [&] { return std::to_string(rng.below(20)); };
    const auto edge = [&] { return std::to_string(100 + rng.below(20)); };
    return {
        "INSERT (:P {k: 200, a: 3})",
        "INSERT (:P&Q {k: 201, a: 1})",
        "INSERT (:Q {k: 202})",
        "MATCH (a {k: " + node() + "}), (b {k: 200}) INSERT (a)-[:R {k: 300}]->(b)",
        "MATCH (a {k: 201}), (b {k: " + node() + "}) INSERT (a)-[:S {k: 301}]->(b), (a)-[:S {k: 302}]->(b)",
        "MATCH (a {k: 201}) INSERT (a)-[:R {k: 303}]->(a)",
        "MATCH (a {k: 202}), (b {k: " + node() + "}) INSERT (a)~[:R {k: 304}]~(b)",
        "MATCH (a {k: " + node() + "}) SET a.a = 4",
        "MATCH (a {k: " + node() + "}) REMOVE a.a",
        "MATCH (a {k: " + node() + "}) SET a:Q",
        "MATCH (a {k: " + node() + "}) REMOVE a:P",
        "MATCH ()-[e {k: " + edge() + "}]-() DELETE e",
        "MATCH ()-[e {k: " + edge() + "}]-() DELETE e",
        "MATCH (a {k: " + node() + "}) DETACH DELETE a",
    };
}

class NodeCountDifferential : public ::testing::Test {
protected:
    // The count the statement gives, with the node counts on or off.
    std::string run(const Statement& s, bool on) {
        std::optional<EnvGuard> left, semi;
        if (!on) {
            left.emplace("KELVRA_DISABLE_LEFT_JOIN", "1");
            semi.emplace("KELVRA_DISABLE_SEMI_JOIN", "1");
        }
        auto compiled = compile_query_with_diagnostics_with(s.text, store_->active_schema());
        if (!compiled) throw std::runtime_error("compile failed: " + compiled.error().message() + "\n  " + s.text);
        runtime::driver::Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
        const runtime::plan::QueryPlan plan = rt.plan_query(compiled->query, 0);
        const bool counted = plan.stream && (plan.stream->route == Route::LeftJoin || plan.stream->route == Route::SemiJoin);
        if (!on) {
            EXPECT_FALSE(counted) << "counted over the nodes with the switches set: " << s.text;
        } else if (s.route) {
            EXPECT_TRUE(plan.stream && plan.stream->route == *s.route) << "not counted over the nodes: " << s.text;
        }
        std::string out;
        const runtime::driver::QueryOutput rows = rt.run_query(compiled->query, 0);
        for (const auto& row : *rows.table()) {
            for (const Value& v : row) out += v.to_string() + " ";
            out += ";";
        }
        return out;
    }

    void open() {
        store_.reset();
        auto opened = LazyGraphStore::open(path_);
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        store_ = std::make_unique<LazyGraphStore>(std::move(*opened));
    }

    void check_all(const std::string& where, std::uint32_t seed) {
        for (const Statement& s : kStatements) {
            const std::string rows = run(s, false);
            const std::string counted = run(s, true);
            if (counted == rows) continue;
            ++failures_;
            ADD_FAILURE() << "count over the nodes differs from the rows' count\n  seed " << seed << ", " << where
                          << "\n  " << s.text << "\n  node count: " << counted << "\n  head rows:  " << rows;
        }
    }

    void run_seed(std::uint32_t seed) {
        path_ = dir_.file("counts" + std::to_string(seed));
        write_graph(seed, path_);
        open();
        check_all("as written", seed);
        for (const std::string& text : changes(seed)) {
            auto parsed = parser::parse_statement(text);
            ASSERT_TRUE(parsed.has_value()) << text;
            const auto* dm = parsed->get_if<syntax::DmStatement>();
            ASSERT_NE(dm, nullptr) << text;
            auto done = runtime::dm::execute(*store_, *dm);
            ASSERT_TRUE(done.has_value()) << text << ": " << done.error();
        }
        check_all("after unsaved changes", seed);
        ASSERT_TRUE(store_->save(path_).has_value());
        open();
        check_all("after save and reopen", seed);
    }

    TempDir dir_;
    std::string path_;
    int failures_ = 0;
    std::unique_ptr<LazyGraphStore> store_;
};

std::vector<std::uint32_t> seed_list() {
    if (const char* one = std::getenv("KELVRA_DIFFTEST_SEED")) return {static_cast<std::uint32_t>(std::atoi(one))};
    std::uint32_t count = 8;
    if (const char* n = std::getenv("KELVRA_DIFFTEST_SEEDS")) count = static_cast<std::uint32_t>(std::atoi(n));
    std::vector<std::uint32_t> out;
    for (std::uint32_t s = 1; s <= count; ++s) out.push_back(s);
    return out;
}

TEST_F(NodeCountDifferential, NodeCountsAgreeWithHeadRowsOnRandomGraphs) {
    for (const std::uint32_t seed : seed_list()) {
        run_seed(seed);
        if (HasFatalFailure() || failures_ >= 12) return;
    }
}

}  // namespace
}  // namespace kelvra::testing::node_count_diff
