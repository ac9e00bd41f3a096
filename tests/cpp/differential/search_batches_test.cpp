// Differential test of the join engine's search handing its rows to the
// consumers that take node batches (the typed fold, top-k and projection)
// a batch at a time: chains of two and three edge patterns, a triangle with
// a condition over two of its nodes, ends read alone or together, a cut by
// LIMIT on the consumer. Each statement runs on seeded random graphs of
// directed edges with self-loops, once without and once with parallel edges,
// and again with KELVRA_DISABLE_NODE_SETS, where the search hands the
// rows over one at a time; the tables must be equal, rows and groups in the
// same order, and hold the rows the matcher gives with the join engine off.
// Again after unsaved inserts and deletes (the index then carries its
// changes on top), and after save and reopen.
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
#include <string_view>
#include <vector>

#include "../common/rng.hpp"
#include "../lazy_store/lazy_fixture.hpp"
#include "compile.hpp"
#include "parser/statement_grammar.hpp"
#include "runtime/dm/execute.hpp"
#include "runtime/dm/runtime_parts.hpp"
#include "runtime/driver/runtime.hpp"
#include "runtime/ltj/triple_index.hpp"
#include "store/lazy_graph_store.hpp"

namespace kelvra::testing::search_batches_diff {
namespace {

using store::LazyGraphStore;

const char* const kStatements[] = {
    // Two edges: both ends read with a condition over them the fold tests,
    // both ends grouped (groups in the order first met), one end alone, the
    // middle node alone, DISTINCT nodes.
    "MATCH (a:P)-[:R]->(b:P)-[:S]->(c:P) WHERE a.a = c.a RETURN count(*)",
    "MATCH (a:P)-[:R]->(b:P)-[:R]->(c:P) RETURN a.s, c.s, count(*), sum(c.a) GROUP BY a.s, c.s",
    "MATCH (a:P)-[:R]->(b:Q)-[:R]->(c:P) RETURN c.k, count(*) GROUP BY c.k",
    "MATCH (a:P)-[:S]->(b:P)<-[:R]-(c:Q) RETURN b.k, min(a.a), count(*) GROUP BY b.k",
    "MATCH (a:P)-[:R]->(b:P)-[:R]->(c:P) RETURN count(DISTINCT c), count(DISTINCT a), count(*)",
    // Three edges, the ends compared.
    "MATCH (a:P)-[:R]->(b:P)-[:S]->(c:P)-[:R]->(d:P) WHERE a.a < d.a RETURN a.s, d.s, count(*) GROUP BY a.s, d.s",
    "MATCH (a:P)-[:R]->(b:P)-[:R]->(c:Q)-[:R]->(d:P) RETURN b.k, c.k, count(*) GROUP BY b.k, c.k",
    // A triangle: a condition over two of its nodes, and a node read alone.
    "MATCH (a:P)-[:R]->(b:P)-[:R]->(c:P)-[:R]->(a) WHERE a.a <> c.a RETURN a.k, c.k, count(*) GROUP BY a.k, c.k",
    "MATCH (a:P)-[:R]->(b:P)-[:S]->(c:P)-[:R]->(a) RETURN b.k, count(*) GROUP BY b.k",
    // A node pinned by its key.
    "MATCH (a:P {k: 3})-[:R]->(b:P)-[:R]->(c:P) RETURN c.s, count(*) GROUP BY c.s",
    // A top-k whose keys tie keeps the stream's order.
    "MATCH (a:P)-[:R]->(b:P)-[:S]->(c:P) RETURN a.k, c.k ORDER BY c.s DESC LIMIT 7",
    // Projections cut by LIMIT: the first rows in the stream's order.
    "MATCH (a:P)-[:R]->(b:P)-[:R]->(c:P) RETURN a.k, c.k LIMIT 5",
    "MATCH (a:P)-[:R]->(b:P)-[:R]->(c:P) WHERE a.a > c.a RETURN a.k, b.k, c.k LIMIT 11",
    "MATCH (a:P)-[:R]->(b:P)-[:R]->(c:P) RETURN c.k + a.k AS x",
    // An edge variable read keeps the row route.
    "MATCH (a:P)-[e:R]->(b:P)-[:R]->(c:P) RETURN a.k, count(e) GROUP BY a.k",
};

std::vector<std::uint32_t> seed_list() {
    if (const char* one = std::getenv("KELVRA_DIFFTEST_SEED")) return {static_cast<std::uint32_t>(std::atoi(one))};
    std::uint32_t count = 6;
    if (const char* n = std::getenv("KELVRA_DIFFTEST_SEEDS")) count = static_cast<std::uint32_t>(std::atoi(n));
    std::vector<std::uint32_t> out;
    for (std::uint32_t s = 1; s <= count; ++s) out.push_back(s);
    return out;
}

// Directed edges only; with `parallel`, some pairs have several edges of a label.
void write_graph(std::uint32_t seed, bool parallel, const std::string& path) {
    Rng rng(seed);
    const std::vector<std::vector<std::string>> labels = {{"P"}, {"P"}, {"P"}, {"P", "Q"}, {"Q"}, {}};
    GraphBuilder g;
    const std::uint32_t nodes = 20 + rng.below(30);
    for (std::uint32_t n = 0; n < nodes; ++n) {
        PropertyMap props{{"k", Value(static_cast<std::int64_t>(n))}};
        if (rng.below(4) != 0) props.insert_or_assign("a", Value(static_cast<std::int64_t>(rng.below(5))));
        if (rng.below(3) != 0) props.insert_or_assign("s", Value(rng.chance(50) ? "x" : "y"));
        const auto& l = rng.pick(labels);
        g.node("n" + std::to_string(n), l.empty() ? LabelType::star() : LabelType::from_list(std::span<const std::string>(l)),
               std::move(props));
    }
    const std::vector<std::vector<std::string>> edge_labels = {{"R"}, {"S"}};
    std::vector<std::uint64_t> seen;
    const std::uint32_t edges = 2 * nodes + rng.below(3 * nodes);
    for (std::uint32_t e = 0; e < edges; ++e) {
        const std::uint32_t src = rng.below(nodes);
        const std::uint32_t tgt = rng.below(8) == 0 ? src : rng.below(nodes);
        const std::uint32_t label = rng.below(3) == 0 ? 1 : 0;
        const std::uint64_t key = (std::uint64_t{src} * nodes + tgt) * 2 + label;
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
            if (!parallel) continue;
        } else {
            seen.push_back(key);
        }
        const LabelType type = LabelType::from_list(std::span<const std::string>(edge_labels[label]));
        g.edge("e" + std::to_string(e), src, tgt, true, type);
        if (parallel && rng.below(5) == 0) g.edge("d" + std::to_string(e), src, tgt, true, type);
    }
    g.write(path);
}

class SearchBatchesDifferential : public ::testing::Test {
protected:
    // The rows the statement gives, each as text: with the batches on or
    // off, or by the matcher with the join engine off.
    std::vector<std::string> rows(const char* text, bool on, bool engine = true) {
        std::optional<EnvGuard> off;
        if (!on) off.emplace("KELVRA_DISABLE_NODE_SETS", "1");
        auto compiled = compile_query_with_diagnostics_with(text, store_->active_schema());
        if (!compiled) throw std::runtime_error("compile failed: " + compiled.error().message() + "\n  " + text);
        runtime::driver::Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_, index_));
        rt.set_join_engine_enabled(engine);
        std::vector<std::string> out;
        const runtime::driver::QueryOutput table = rt.run_query(compiled->query, 0);
        for (const auto& row : *table.table()) {
            std::string& line = out.emplace_back();
            for (const Value& v : row) line += v.to_string() + " ";
        }
        return out;
    }
    static std::string joined(const std::vector<std::string>& rows) {
        std::string out;
        for (const std::string& r : rows) out += r + ";";
        return out;
    }

    void open() {
        store_.reset();
        index_.reset();
        auto opened = LazyGraphStore::open(path_);
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        store_ = std::make_unique<LazyGraphStore>(std::move(*opened));
        runtime::driver::Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
        index_ = rt.warm_triple_index();
    }

    // A data-manipulation statement, left unsaved; the index carries it on top.
    void change(const std::string& text) {
        auto parsed = parser::parse_statement(text);
        ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
        auto* dm = parsed->get_if<syntax::DmStatement>();
        ASSERT_NE(dm, nullptr) << text;
        auto done = runtime::dm::execute(*store_, *dm, index_);
        ASSERT_TRUE(done.has_value()) << text << ": " << done.error();
        auto refreshed = runtime::ltj::refresh(*index_, *store_);
        ASSERT_TRUE(refreshed.has_value()) << text;
        index_ = std::make_shared<const runtime::ltj::TripleIndex>(std::move(*refreshed));
    }

    void check_all(const std::string& where, std::uint32_t seed) {
        for (const char* text : kStatements) {
            const std::string one_by_one = joined(rows(text, false));
            std::vector<std::string> batched = rows(text, true);
            if (joined(batched) != one_by_one) {
                ++failures_;
                ADD_FAILURE() << "the batched table differs from the rows'\n  seed " << seed << ", " << where
                              << "\n  " << text << "\n  batched: " << joined(batched) << "\n  rows:    " << one_by_one;
            }
            // The matcher's rows, as a multiset where no LIMIT cuts them.
            if (std::string_view(text).find("LIMIT") != std::string_view::npos) continue;
            std::vector<std::string> matched = rows(text, true, false);
            std::sort(batched.begin(), batched.end());
            std::sort(matched.begin(), matched.end());
            if (batched == matched) continue;
            ++failures_;
            ADD_FAILURE() << "the batched rows differ from the matcher's\n  seed " << seed << ", " << where << "\n  "
                          << text << "\n  batched: " << joined(batched) << "\n  matched: " << joined(matched);
        }
    }

    void run_seed(std::uint32_t seed) {
        for (const bool parallel : {false, true}) {
            const std::string kind = parallel ? "parallel edges" : "no parallel edges";
            path_ = dir_.file("batches" + std::to_string(seed) + (parallel ? "p" : ""));
            write_graph(seed, parallel, path_);
            open();
            check_all(kind + ", as written", seed);
            // New nodes and edges, a self loop among them, and deleted ones.
            change("MATCH (a:P), (b:P) WHERE a.k = 1 AND b.k = 2 "
                   "INSERT (a)-[:R]->(n:P {k: 100, a: 1, s: 'x'})-[:R]->(b), (n)-[:R]->(n), (b)-[:S]->(n)");
            change("MATCH (a:P)-[e:R]->(b) WHERE a.k = 4 DELETE e");
            change("MATCH (a) WHERE a.k = 5 DETACH DELETE a");
            if (HasFatalFailure()) return;
            check_all(kind + ", after unsaved changes", seed);
            ASSERT_TRUE(store_->save(path_).has_value());
            open();
            check_all(kind + ", after save and reopen", seed);
        }
    }

    TempDir dir_;
    std::string path_;
    int failures_ = 0;
    std::unique_ptr<LazyGraphStore> store_;
    std::shared_ptr<const runtime::ltj::TripleIndex> index_;
};

TEST_F(SearchBatchesDifferential, BatchedRowsAgreeWithTheRowsOnRandomGraphs) {
    for (const std::uint32_t seed : seed_list()) {
        run_seed(seed);
        if (HasFatalFailure() || failures_ >= 12) return;
    }
}

}  // namespace
}  // namespace kelvra::testing::search_batches_diff
