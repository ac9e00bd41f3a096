// Differential test of OPTIONAL as a left join over the head's nodes and of
// grouping over the rows of a pattern read as property columns. Each
// statement runs on seeded random graphs (missing and mixed-kind
// properties, integers near the ends of their range, self-loops, parallel
// and undirected edges, nodes with several labels) and again with
// KELVRA_DISABLE_LEFT_JOIN and KELVRA_DISABLE_COLUMN_SCAN, which take the
// rows one by one through the general fold; the tables must be equal, rows
// and groups in the same order. The left join runs three ways: its own
// choice between the heads' adjacency and one run of the whole body, and
// each of the two forced (KELVRA_LEFT_JOIN_ADJACENCY). Statements marked as planned must take the
// left join; the others are near misses that must give the same table
// whichever route the plan takes. Repeated over unsaved changes (inserted,
// relabelled and deleted nodes and edges) and after save and reopen.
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

namespace kelvra::testing::left_join_diff {
namespace {

using store::LazyGraphStore;

struct Statement {
    const char* text;
    // Whether the plan must take the left join over the head's nodes.
    bool left_join;
};

const Statement kStatements[] = {
    // Left joins: heads with conditions, grouped by the head's properties,
    // COUNT of the body's variables, set functions of the head's
    // properties (each head row folded as often as it has matches).
    {"MATCH (p:P WHERE p.a > 1) OPTIONAL MATCH (p)-[:R]->(q) RETURN count(*)", true},
    {"MATCH (p:P) WHERE p.a < 3 OPTIONAL MATCH (p)-[:R]->(q) WHERE q.a > 2 RETURN count(*), count(q)", true},
    {"MATCH (p:P) OPTIONAL MATCH (p)-[:R]->(q) RETURN p.s, count(q) GROUP BY p.s", true},
    {"MATCH (p:P) OPTIONAL MATCH (p)-[:R]->(q) RETURN p.a AS a, count(q) AS n GROUP BY p.a ORDER BY a DESC", true},
    {"MATCH (p:P) OPTIONAL MATCH (p)<-[e:R]-(q:Q) RETURN p.s, count(e), count(*), count(p), sum(p.a), avg(p.a), "
     "min(p.a), max(p.a), count(p.a) GROUP BY p.s",
     true},
    {"MATCH (p:Q) OPTIONAL MATCH (p)-[:R]->(q)-[:S]->(r) RETURN p.a, count(r) GROUP BY p.a", true},
    {"MATCH (p:P) OPTIONAL MATCH (p)-[:R]->(p) RETURN p.s, count(*) GROUP BY p.s", true},
    {"MATCH (p:P) OPTIONAL MATCH (p)-[:R]->(q) WHERE q.a > p.a RETURN p.k, count(q) GROUP BY p.k", true},
    {"MATCH (p:P) OPTIONAL MATCH (p)~[:R]~(q) RETURN p.s, count(*), count(q) GROUP BY p.s", true},
    {"MATCH (p:P) OPTIONAL MATCH (p)-[:R|S]->(q:!Q) RETURN p.s, p.a, count(q) GROUP BY p.s, p.a", true},
    {"MATCH (p:Z) OPTIONAL MATCH (p)-[:R]->(q) RETURN p.s, count(q) GROUP BY p.s", true},
    {"MATCH (p:Z) OPTIONAL MATCH (p)-[:R]->(q) RETURN count(q), sum(p.a)", true},
    {"MATCH (p:P WHERE p.a <> 2) OPTIONAL MATCH (p)-[:R]->(q:P {a: 3}) RETURN DISTINCT count(*) AS n", true},
    // Rows collected for an order over them: each head node's matches in
    // the order the body gives them, or its row with nulls; parallel edges
    // and self-loops, a named edge, conditions on the far node.
    {"MATCH (p:P WHERE p.a > 1) OPTIONAL MATCH (p)-[:R]->(q) RETURN p.k, q.k ORDER BY p.k", true},
    {"MATCH (p:P) OPTIONAL MATCH (p)-[e:R]->(q:Q) RETURN p.k, e.k, q.k ORDER BY p.s", true},
    {"MATCH (p:Q) OPTIONAL MATCH (p)<-[:S]-(q) WHERE q.a >= 1 RETURN p.k, q.k, q.a ORDER BY q.a", true},
    {"MATCH (p:P) OPTIONAL MATCH (p)-[]->(q) WHERE q.a > p.a RETURN p.k, q ORDER BY p.a DESC", true},
    {"MATCH (p:P WHERE p.s = 'x') OPTIONAL MATCH (p)-[:R]->(q:P) RETURN DISTINCT p.s, q.s ORDER BY q.s", true},
    {"MATCH (p:Z) OPTIONAL MATCH (p)-[:R]->(q) RETURN p.k, q.k ORDER BY q.k", true},
    // Few heads (their adjacency chosen by the counts) and many; incoming
    // steps, a named edge and far node, the far node's comparisons and
    // label, conditions over both ends and the edge, a step written towards
    // the head.
    {"MATCH (p:P WHERE p.k < 4) OPTIONAL MATCH (p)-[:R]->(q) RETURN p.k, q.k ORDER BY p.k", true},
    {"MATCH (p:P WHERE p.k < 40) OPTIONAL MATCH (p)-[:R]->(q) RETURN p.k, q.k ORDER BY p.s", true},
    {"MATCH (p:Q WHERE p.k < 6) OPTIONAL MATCH (p)<-[e:R]-(q:P) WHERE e.k > 105 RETURN p.k, e.k, q.k ORDER BY p.a",
     true},
    {"MATCH (p:Q WHERE p.k < 6) OPTIONAL MATCH (p)<-[e:R]-(q:P {a: 1}) RETURN p.k, e.k, q.k ORDER BY p.a", false},
    {"MATCH (p:P WHERE p.k < 8) OPTIONAL MATCH (p)-[e]->(q) WHERE e.k > 110 AND q.k <> p.k RETURN p.k, e.k, q.k "
     "ORDER BY p.s",
     true},
    {"MATCH (p:P WHERE p.k < 8) OPTIONAL MATCH (q:Q)-[:S]->(p) RETURN p.k, q.k ORDER BY p.k", true},
    {"MATCH (p:P WHERE p.k < 8) OPTIONAL MATCH (p)-[:S]->(q) RETURN p.k, q.k ORDER BY p.k LIMIT 3", false},
    // Rows that stream are no left join of the plan's; two steps are none
    // either. Under few heads (or forced) the streamed rows come by
    // adjacency, in the order of the stream and stopping at the cut.
    {"MATCH (p:P) OPTIONAL MATCH (p)-[:R]->(q) RETURN p.k, q.k", false},
    {"MATCH (p:P WHERE p.k < 6) OPTIONAL MATCH (p)-[:R]->(q) RETURN p.k, q.k", false},
    {"MATCH (p:P WHERE p.k < 30) OPTIONAL MATCH (p)<-[e:S]-(q:Q) WHERE q.a <> 2 RETURN p.k, e.k, q.k LIMIT 7", false},
    {"MATCH (p:P WHERE p.k < 9) OPTIONAL MATCH (p)-[:R]->(q) RETURN p.k, q.k ORDER BY q.k DESC LIMIT 4", false},
    {"MATCH (p:P) OPTIONAL MATCH (p)-[:R]->(q:Q) RETURN DISTINCT q.s", false},
    {"MATCH (p:P) OPTIONAL MATCH (p)-[:R]->(q)-[:S]->(r) RETURN p.k, r.k ORDER BY p.k", false},
    // Near misses: DISTINCT set functions, reads of the body's properties,
    // a second shared variable, a head that is not one node.
    {"MATCH (p:P) OPTIONAL MATCH (p)-[:R]->(q) RETURN count(DISTINCT p.s)", false},
    {"MATCH (p:P) OPTIONAL MATCH (p)-[:R]->(q) RETURN p.s, sum(q.a) GROUP BY p.s", false},
    {"MATCH (p:P)-[:S]->(r) OPTIONAL MATCH (p)-[:R]->(r) RETURN p.s, count(*) GROUP BY p.s", false},
    {"MATCH (p:P) OPTIONAL MATCH (p)-[:R]->(q) RETURN p.s, count(q.a) GROUP BY p.s", false},
    // Grouping over the rows of a pattern: keys and arguments read as
    // columns of labelled nodes; mixed kinds, nulls, no rows.
    {"MATCH (a:P)-[:R]->(b:Q) RETURN b.s, count(*), avg(a.a) GROUP BY b.s", false},
    {"MATCH (a:P)-[:R]->(b:P) RETURN a.a, count(*), sum(b.a), min(b.a), max(b.s), count(b.a), count(b) GROUP BY a.a", false},
    {"MATCH (a:P)-[e:R]->(b:Q) WHERE a.a > 1 RETURN a.s, b.s, count(e), max(b.k) GROUP BY a.s, b.s", false},
    {"MATCH (a:P), (b:Q) WHERE a.k < b.k RETURN b.s, count(*), max(a.k), sum(a.a) GROUP BY b.s", false},
    {"MATCH (a:P)-[:R]->(b)-[:S]->(c:Q) RETURN c.a, count(*), sum(a.a), avg(c.a) GROUP BY c.a", false},
    {"MATCH (a:P)-[:R]->(a) RETURN a.s, count(*) GROUP BY a.s", false},
    {"MATCH (a:P)-[:R]->(b:P) RETURN sum(a.a), avg(b.a), min(a.s), max(a.a)", false},
    {"MATCH (a:Z)-[:R]->(b:P) RETURN sum(a.a), count(*), avg(b.a)", false},
    {"MATCH (a:P)~[:R]~(b:P) RETURN a.k, b.s, count(*) GROUP BY a.k, b.s ORDER BY a.k", false},
    // Past one batch of rows the labels' whole columns are read.
    {"MATCH (a:P), (b:P), (c:Q) RETURN a.s, count(*), sum(b.a), avg(c.a), max(c.k), min(b.a) GROUP BY a.s", false},
};

Value property(Rng& rng) {
    switch (rng.below(6)) {
        case 0: return Value(static_cast<std::int64_t>(rng.below(6)));
        case 1: return rng.chance(50) ? Value(2.5) : Value(static_cast<std::int64_t>(INT64_MAX - rng.below(3)));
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
        "INSERT (:P {k: 204, a: 9223372036854775807, s: 'y'})",
        "INSERT (:P {k: 205, a: 0.0 / 0.0, s: 'x'})",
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

class LeftJoinDifferential : public ::testing::Test {
protected:
    // The table the statement gives, with the left join and the columns on or off.
    std::string run(const Statement& s, bool on, const char* adjacency = nullptr) {
        std::optional<EnvGuard> left, columns, steps;
        if (adjacency != nullptr) steps.emplace("KELVRA_LEFT_JOIN_ADJACENCY", adjacency);
        if (!on) {
            left.emplace("KELVRA_DISABLE_LEFT_JOIN", "1");
            columns.emplace("KELVRA_DISABLE_COLUMN_SCAN", "1");
        }
        auto compiled = compile_query_with_diagnostics_with(s.text, store_->active_schema());
        if (!compiled) throw std::runtime_error("compile failed: " + compiled.error().message() + "\n  " + s.text);
        runtime::driver::Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
        const runtime::plan::QueryPlan plan = rt.plan_query(compiled->query, 0);
        if (!on) {
            EXPECT_FALSE(plan.left_join.has_value()) << "a left join with the switches set: " << s.text;
        } else {
            EXPECT_EQ(plan.left_join.has_value(), s.left_join) << "planned left join: " << s.text;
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
            for (const char* adjacency : {static_cast<const char*>(nullptr), "always", "never"}) {
                const std::string counted = run(s, true, adjacency);
                if (counted == rows) continue;
                ++failures_;
                ADD_FAILURE() << "the table differs from the general fold's\n  seed " << seed << ", " << where
                              << ", adjacency " << (adjacency != nullptr ? adjacency : "by counts") << "\n  " << s.text
                              << "\n  columns: " << counted << "\n  general: " << rows;
            }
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

TEST_F(LeftJoinDifferential, LeftJoinsAndTypedFoldsAgreeWithRowsOnRandomGraphs) {
    for (const std::uint32_t seed : seed_list()) {
        run_seed(seed);
        if (HasFatalFailure() || failures_ >= 12) return;
    }
}

}  // namespace
}  // namespace kelvra::testing::left_join_diff
