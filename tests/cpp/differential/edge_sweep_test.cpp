// Differential test of the sweep of one edge pattern off the triple index
// for the consumers that take node batches: the typed fold and top-k
// reading both ends, the end the search binds first (once per node with its
// count of rows), or the end it binds second (a row per pair), with ends
// tested on their node sets, and counts that read no end. Each
// statement runs on seeded random graphs of directed edges only (the sweep
// declines any other store) with self-loops, once without and once with
// parallel edges (the index is then walked by its source-first trie, else by
// its label-first ones), and again with KELVRA_DISABLE_NODE_SETS, where the
// search (or its count by elimination) hands the rows over; the tables must
// be equal, rows and groups in the same order. After save and reopen too.
//
// Reproducing a failure: KELVRA_DIFFTEST_SEED=<seed> runs that seed alone;
// KELVRA_DIFFTEST_SEEDS=<n> runs n seeds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../common/rng.hpp"
#include "../lazy_store/lazy_fixture.hpp"
#include "compile.hpp"
#include "runtime/dm/runtime_parts.hpp"
#include "runtime/driver/runtime.hpp"
#include "store/lazy_graph_store.hpp"

namespace kelvra::testing::edge_sweep_diff {
namespace {

using store::LazyGraphStore;

const char* const kStatements[] = {
    // The end bound first: the far end unlabelled (the node's degree) or
    // tested for its label.
    "MATCH (a:P)-[:R]->(b) RETURN a.k, count(*) GROUP BY a.k",
    "MATCH (a:P)-[:R]->(b:Q) RETURN a.s, count(*), sum(a.a) GROUP BY a.s",
    "MATCH (b:Q)<-[:S]-(a) RETURN b.k, count(*) GROUP BY b.k",
    // The end bound second, whichever way the pattern is written.
    "MATCH (a:P)-[:R]->(b:Q) RETURN b.k, count(*), max(b.a) GROUP BY b.k",
    "MATCH (b:Q)<-[:R]-(a:P) RETURN a.k, count(*) GROUP BY a.k",
    // DISTINCT ends, which parallel edges and self-loops meet more than once.
    "MATCH (a:P)-[:R]->(b) RETURN count(DISTINCT b), count(*)",
    "MATCH (a)-[:S]->(b:P) RETURN count(DISTINCT a), count(*)",
    // A top-k of one end and of both: ties in the stream's order, a node's
    // rows as copies.
    "MATCH (a:P)-[:R]->(b) RETURN a.k ORDER BY a.s LIMIT 7",
    "MATCH (a:P)-[:R]->(b:P) RETURN a.k, b.k ORDER BY b.s DESC LIMIT 9",
    // Every row ordered by keys of both ends, sorted on key columns
    // projected beside the items.
    "MATCH (a:P)-[:R]->(b) RETURN a.k, b.k ORDER BY b.s DESC, a.a, b.k",
    "MATCH (a:P)-[:R]->(b:P) WHERE a.s <> 'y' AND b.a >= 2 RETURN a.k, b.k ORDER BY b.a, a.s DESC",
    // Both ends folded.
    "MATCH (a:P)-[:S]->(b:P) RETURN a.s, b.s, count(*) GROUP BY a.s, b.s",
    // Ends tested on their node sets (a property missing on some nodes):
    // the end read alone below a tested end once per node in the order the
    // walk first meets it, both ends, a comparison of both, counts of no end.
    "MATCH (a:P)-[:R]->(b:Q) WHERE a.a > 1 RETURN b.k, count(*), sum(b.a) GROUP BY b.k",
    "MATCH (a:P)-[:R]->(b) WHERE b.a < 3 RETURN a.k, count(*) GROUP BY a.k",
    "MATCH (b:Q)<-[:S]-(a:P) WHERE b.s = 'x' RETURN a.k, count(*), sum(a.a) GROUP BY a.k",
    "MATCH (a:P)-[:R]->(b:P) WHERE a.s <> 'y' AND b.a >= 2 RETURN a.k, b.k ORDER BY a.s LIMIT 9",
    "MATCH (a:P)-[:R]->(b:Q) WHERE a.a > 0 AND a.a < b.a RETURN a.s, count(*) GROUP BY a.s",
    "MATCH (a)-[:S]->(b:P) WHERE a.a = 2 AND b.a <> 2 RETURN count(DISTINCT a), count(*)",
    "MATCH (a:P)-[:R]->(b) WHERE a.a <= 3 AND b.s = 'y' RETURN count(*)",
    "MATCH (a)-[:T]->(b) WHERE b.a > 0 RETURN count(*)",
    "MATCH (b:Q)<-[:R]-(a) WHERE a.a >= 2 AND b.s <> 'x' RETURN count(*)",
};

std::vector<std::uint32_t> seed_list() {
    if (const char* one = std::getenv("KELVRA_DIFFTEST_SEED")) return {static_cast<std::uint32_t>(std::atoi(one))};
    std::uint32_t count = 8;
    if (const char* n = std::getenv("KELVRA_DIFFTEST_SEEDS")) count = static_cast<std::uint32_t>(std::atoi(n));
    std::vector<std::uint32_t> out;
    for (std::uint32_t s = 1; s <= count; ++s) out.push_back(s);
    return out;
}

// Directed edges only; with `parallel`, some pairs have several edges of a label.
void write_graph(std::uint32_t seed, bool parallel, const std::string& path) {
    Rng rng(seed);
    const std::vector<std::vector<std::string>> labels = {{"P"}, {"P"}, {"P", "Q"}, {"Q"}, {}};
    GraphBuilder g;
    const std::uint32_t nodes = 30 + rng.below(40);
    for (std::uint32_t n = 0; n < nodes; ++n) {
        PropertyMap props{{"k", Value(static_cast<std::int64_t>(n))}};
        if (rng.below(4) != 0) props.insert_or_assign("a", Value(static_cast<std::int64_t>(rng.below(5))));
        if (rng.below(3) != 0) props.insert_or_assign("s", Value(rng.chance(50) ? "x" : "y"));
        const auto& l = rng.pick(labels);
        g.node("n" + std::to_string(n), l.empty() ? LabelType::star() : LabelType::from_list(std::span<const std::string>(l)),
               std::move(props));
    }
    const std::vector<std::vector<std::string>> edge_labels = {{"R"}, {"S"}, {"T"}};
    std::vector<std::uint64_t> seen;
    const std::uint32_t edges = 2 * nodes + rng.below(4 * nodes);
    for (std::uint32_t e = 0; e < edges; ++e) {
        const std::uint32_t src = rng.below(nodes);
        const std::uint32_t tgt = rng.below(8) == 0 ? src : rng.below(nodes);
        // R half the time.
        const auto pick = static_cast<std::uint32_t>(rng.below(4));
        const std::uint32_t label = pick < 2 ? 0 : pick - 1;
        const std::uint64_t key = (std::uint64_t{src} * nodes + tgt) * 3 + label;
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
            if (!parallel) continue;
        } else {
            seen.push_back(key);
        }
        const LabelType type = LabelType::from_list(std::span<const std::string>(edge_labels[label]));
        g.edge("e" + std::to_string(e), src, tgt, true, type);
        if (parallel && rng.below(6) == 0) g.edge("d" + std::to_string(e), src, tgt, true, type);
    }
    g.write(path);
}

class EdgeSweepDifferential : public ::testing::Test {
protected:
    // The table the statement gives, with the sweep on or off.
    std::string run(const char* text, bool on) {
        std::optional<EnvGuard> off;
        if (!on) off.emplace("KELVRA_DISABLE_NODE_SETS", "1");
        auto compiled = compile_query_with_diagnostics_with(text, store_->active_schema());
        if (!compiled) throw std::runtime_error("compile failed: " + compiled.error().message() + "\n  " + text);
        runtime::driver::Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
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
        for (const char* text : kStatements) {
            const std::string searched = run(text, false);
            const std::string swept = run(text, true);
            if (swept == searched) continue;
            ++failures_;
            ADD_FAILURE() << "the swept table differs from the search's\n  seed " << seed << ", " << where << "\n  "
                          << text << "\n  swept:    " << swept << "\n  searched: " << searched;
        }
    }

    void run_seed(std::uint32_t seed) {
        for (const bool parallel : {false, true}) {
            const std::string kind = parallel ? "parallel edges" : "no parallel edges";
            path_ = dir_.file("sweep" + std::to_string(seed) + (parallel ? "p" : ""));
            write_graph(seed, parallel, path_);
            open();
            check_all(kind + ", as written", seed);
            ASSERT_TRUE(store_->save(path_).has_value());
            open();
            check_all(kind + ", after save and reopen", seed);
        }
    }

    TempDir dir_;
    std::string path_;
    int failures_ = 0;
    std::unique_ptr<LazyGraphStore> store_;
};

TEST_F(EdgeSweepDifferential, SweptRowsAgreeWithTheSearchsOnRandomGraphs) {
    for (const std::uint32_t seed : seed_list()) {
        run_seed(seed);
        if (HasFatalFailure() || failures_ >= 12) return;
    }
}

}  // namespace
}  // namespace kelvra::testing::edge_sweep_diff
