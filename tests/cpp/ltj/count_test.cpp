// Counting searches: a RETURN count(*) alone reads nothing of the rows (and a
// condition outside the engine only the variables it names), so the join
// engine counts edges by multiplicity, leaves unread label variables unbound
// and counts unread variables instead of listing them; tree-shaped patterns
// are counted by elimination. The counts over stored graphs, grouped and not,
// paired edge patterns read in one pass and pair by pair among them, are in
// tests/statements/counts_*.test; here are the checks that need more than a
// query and its rows: counts over indexes refreshed by hand, the rows a
// comparison keeps against another query's, and which searches eliminate.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/dm/runtime_parts.hpp"
#include "engine_fixture.hpp"
#include "ltj_fixture.hpp"
#include "parser/statement_grammar.hpp"
#include "runtime/dm/execute.hpp"
#include "runtime/ltj/triple_index.hpp"

namespace kelvra::testing {
namespace {

using test::ScopedEnv;

struct Edge {
    std::uint32_t s;
    std::uint32_t t;
    bool directed;
    std::vector<std::string> labels;
};

// Graphs over six nodes (0 to 2 carry P; node k has x = k % 3), those of the
// statement files tests/statements/counts_*.test.
struct CountGraph {
    const char* name;
    std::vector<Edge> edges;
};

std::vector<Edge> clique_and_triangle(bool directed, std::vector<std::string> labels) {
    std::vector<Edge> out;
    for (std::uint32_t a = 0; a < 4; ++a) {
        for (std::uint32_t b = a + 1; b < 4; ++b) out.push_back(Edge{a, b, directed, labels});
    }
    for (const auto& [s, t] : {std::pair{3u, 4u}, {4u, 5u}, {5u, 3u}, {5u, 0u}}) {
        out.push_back(Edge{s, t, directed, labels});
    }
    return out;
}

std::vector<CountGraph> count_graphs() {
    std::vector<CountGraph> out;
    out.push_back({"one label, undirected", clique_and_triangle(false, {"R"})});
    out.push_back({"no label, directed", clique_and_triangle(true, {})});
    CountGraph parallel{"parallel edges and self-loops", clique_and_triangle(false, {"R"})};
    parallel.edges.push_back(Edge{0, 1, false, {"R"}});
    parallel.edges.push_back(Edge{2, 2, false, {"R"}});
    out.push_back(parallel);
    CountGraph directed{"directed, parallel, self-loops", clique_and_triangle(true, {})};
    directed.edges.push_back(Edge{1, 0, true, {}});
    directed.edges.push_back(Edge{0, 1, true, {}});
    directed.edges.push_back(Edge{4, 4, true, {}});
    out.push_back(directed);
    CountGraph mixed{"mixed directions and labels", clique_and_triangle(false, {"R"})};
    mixed.edges.push_back(Edge{0, 4, true, {"S"}});
    mixed.edges.push_back(Edge{4, 1, true, {"R", "S"}});
    mixed.edges.push_back(Edge{1, 1, true, {}});
    out.push_back(mixed);
    return out;
}

const char* const kCountQueries[] = {
    "MATCH (a)~[]~(b)~[]~(c)~[]~(a) RETURN count(*) AS c",
    "MATCH (a)~[]~(b)~[]~(c)~[]~(a), (a)~[]~(d)~[]~(b), (c)~[]~(d) RETURN count(*) AS c",
    "MATCH (a)-[]->(b)-[]->(c)-[]->(a) RETURN count(*) AS c",
    "MATCH (a)-[]->(b)-[]->(c) RETURN count(*) AS c",
    "MATCH (a)<-[]-(b)-[]->(c) RETURN count(*) AS c",
    "MATCH (a)-[]-(b)-[]-(c) RETURN count(*) AS c",
    "MATCH ()-[]->() RETURN count(*) AS c",
    "MATCH ()~[]~() RETURN count(*) AS c",
    "MATCH ()-[]-() RETURN count(*) AS c",
    "MATCH (a)-[]->(a) RETURN count(*) AS c",
    "MATCH (a)~[]~(a) RETURN count(*) AS c",
    "MATCH (a)-[]->(b)-[]->(a) RETURN count(*) AS c",
    "MATCH (a:P)~[]~(b)~[]~(c) RETURN count(*) AS c",
    "MATCH (a {x: 1})-[]-(b)-[]-(c {x: 2}) RETURN count(*) AS c",
    "MATCH (a)-[:R]-(b)-[:R]-(c) RETURN count(*) AS c",
    "MATCH (a)-[:S]->(b)-[]->(c) RETURN count(*) AS c",
    "MATCH (a)-[e]->(b)-[f]->(c) RETURN count(*) AS c",
    // Conditions outside the engine read some variables; the others are counted.
    "MATCH (a)-[]->(b)-[]->(c) WHERE a <> c RETURN count(*) AS c",
    "MATCH (a)~[]~(b)~[]~(c) WHERE a.x = 1 RETURN count(*) AS c",
    "MATCH (a)~[]~(b)~[]~(c)~[]~(d) WHERE NOT EXISTS { MATCH (a)~[]~(c) } AND a <> c RETURN count(*) AS c",
    "MATCH (a)-[e]->(b)-[]->(c) WHERE e.w IS NULL AND a <> b RETURN count(*) AS c",
    // Two node variables compared by the search: adjacent, two apart, at the
    // last level, in patterns apart, beside other conditions, pinned by an
    // earlier MATCH, and in trees that elimination would otherwise count.
    "MATCH (a)~[]~(b)~[]~(c) WHERE a <> b RETURN count(*) AS c",
    "MATCH (a)-[]-(b)-[]-(c)-[:R]->(d) WHERE a <> c RETURN count(*) AS c",
    "MATCH (a)-[]-(b)-[]-(c)-[]-(d) WHERE b <> d RETURN count(*) AS c",
    "MATCH (a)-[]-(b)-[]-(c) WHERE a = c RETURN count(*) AS c",
    "MATCH (a)~[]~(b)~[]~(c)~[]~(a) WHERE a <> b AND c <> b RETURN count(*) AS c",
    "MATCH (a:P)~[]~(b)~[]~(c {x: 1}) WHERE c <> a AND a = a RETURN count(*) AS c",
    "MATCH (a)-[]->(b), (c)~[]~(d) WHERE a <> d RETURN count(*) AS c",
    "MATCH (a)-[]->(b), (c)~[]~(d) WHERE b = c RETURN count(*) AS c",
    "MATCH (a)-[]->(b)<-[]-(c), (b)~[]~(d) WHERE a <> c RETURN count(*) AS c",
    "MATCH (a)-[]-(b)-[]-(c) WHERE a <> c AND a.x = 1 RETURN count(*) AS c",
    "MATCH (a)-[]-(b)-[]-(c) WHERE a <> a RETURN count(*) AS c",
    "MATCH (a:P) MATCH (a)-[]->(b)-[]->(c) WHERE a <> c RETURN count(*) AS c",
    "MATCH (a:P), (c {x: 1}) MATCH (a)-[]-(b)-[]-(c) WHERE a <> c RETURN count(*) AS c",
    // Counted apart by elimination, as all results less those binding both
    // variables to one node: then two edge patterns on one pair (in either
    // direction, labelled, beside other children) or one from a variable to
    // itself; and trees apart joined at the folded variable.
    "MATCH (a)-[]->(b) WHERE a <> b RETURN count(*) AS c",
    "MATCH (a)-[]-(b) WHERE b <> a RETURN count(*) AS c",
    "MATCH (a)~[:R]~(b)-[]->(c) WHERE a <> b RETURN count(*) AS c",
    "MATCH (a)-[:R]-(b) WHERE a = b RETURN count(*) AS c",
    "MATCH (a)-[]->(b)<-[]-(c)-[]->(d) WHERE a <> c RETURN count(*) AS c",
    "MATCH (a:P)-[:R]-(b:P)-[:R]-(c:P)-[]->(d) WHERE a <> c RETURN count(*) AS c",
    "MATCH (a)<-[:S]-(b)-[]-(c {x: 1}), (b)-[]->(d) WHERE c <> a RETURN count(*) AS c",
    "MATCH (a)-[]->(b), (c)<-[]-(d)-[]-(e) WHERE b = d RETURN count(*) AS c",
    "MATCH (a)-[]-(b)-[]-(c)-[]-(d) WHERE a <> d RETURN count(*) AS c",
    // NOT EXISTS of one edge pattern between two variables: the results less
    // those with at least one such edge (a chord of two neighbours, beside an
    // edge pattern, or from a variable to itself), with and without a
    // comparison, and shapes that stay with the row-by-row test.
    "MATCH (a)-[]-(b)-[]-(c)-[]->(d) WHERE NOT EXISTS { MATCH (a)-[]-(c) } AND a <> c RETURN count(*) AS c",
    "MATCH (a)-[]->(b)-[]->(c) WHERE NOT EXISTS { MATCH (c)-[]->(a) } RETURN count(*) AS c",
    "MATCH (a)-[]->(b)<-[]-(c)-[]-(d) WHERE NOT EXISTS { MATCH (a)<-[:S]-(c) } AND a <> c RETURN count(*) AS c",
    "MATCH (a:P)-[]-(b)-[]-(c {x: 1}) WHERE NOT EXISTS { MATCH (c)~[]~(a) } AND c = a RETURN count(*) AS c",
    "MATCH (a)-[:R]-(b)-[]-(c) WHERE NOT EXISTS { MATCH (a)-[:R]->(b) } RETURN count(*) AS c",
    "MATCH (a)-[]->(b) WHERE NOT EXISTS { MATCH (a)-[]->(a) } RETURN count(*) AS c",
    "MATCH (a)-[]-(b), (c)-[]-(d) WHERE NOT EXISTS { MATCH (a)-[]-(d) } RETURN count(*) AS c",
    "MATCH (a)-[]->(b)-[]->(c) WHERE NOT EXISTS { MATCH (a)-[]->(x) } RETURN count(*) AS c",
    "MATCH (a)-[]->(b)-[]->(c) WHERE NOT EXISTS { MATCH (a)-[e]->(c) WHERE e.w IS NULL } RETURN count(*) AS c",
    // A comparison the missing edge implies (an edge pattern from the same
    // end to the other variable admits no more edges) is left out; one it
    // does not imply (another label, the other direction) is kept.
    "MATCH (a)<-[]-(b)<-[]-(c)-[]->(d) WHERE NOT EXISTS { MATCH (c)-[]->(a) } AND a <> d RETURN count(*) AS c",
    "MATCH (a)-[:R]-(b)-[]-(c)-[:R]-(d) WHERE NOT EXISTS { MATCH (c)-[:R]-(a) } AND d <> a RETURN count(*) AS c",
    "MATCH (a)~[]~(b)~[]~(c)~[]~(d) WHERE NOT EXISTS { MATCH (d)~[]~(b) } AND c <> d RETURN count(*) AS c",
    "MATCH (a)<-[]-(b)<-[]-(c)-[]->(d) WHERE NOT EXISTS { MATCH (c)-[:S]->(a) } AND a <> d RETURN count(*) AS c",
    "MATCH (a)<-[]-(b)<-[]-(c)-[]->(d) WHERE NOT EXISTS { MATCH (a)-[]->(c) } AND a <> d RETURN count(*) AS c",
    // Trees counted by elimination: stars, mixed directions, label
    // alternatives and negations tested edge by edge, per-variable filters,
    // and trees apart multiplied.
    "MATCH (a)-[]->(b)<-[]-(c), (b)~[]~(d), (b)-[]-(e) RETURN count(*) AS c",
    "MATCH (a:P)-[:R|S]->(b {x: 1})-[:!S]-(c)<-[]-(d:P) RETURN count(*) AS c",
    "MATCH (a)-[:R&S]->(b)~[]~(c:P) RETURN count(*) AS c",
    "MATCH (a)-[]->(b), (c:P)~[]~(d {x: 0}) RETURN count(*) AS c",
    "MATCH (a)-[]->(b)-[]->(c)-[]->(d) WHERE a.x < 2 RETURN count(d) AS c",
    // COUNT(x) counts the rows whenever every row binds x.
    "MATCH (a)-[e]->(b)-[f]->(c) RETURN count(e) AS c",
    "MATCH (a)-[e]->(b) | (a)~[f]~(b) RETURN count(e) AS c",
    "MATCH (a) OPTIONAL MATCH (a)-[e:S]->(b) RETURN count(e) AS c",
    "MATCH (a)-[e]->(b) RETURN count(DISTINCT b) AS c",
};

// Groups of COUNT(*) read their keys and plain items; rows that agree on
// those come counted.
constexpr const char* kGroupedCountQueries[] = {
    "MATCH (a)-[]->(b)-[]->(c) RETURN a.x AS x, count(*) AS c GROUP BY a.x",
    "MATCH (a)-[]->(b)-[]->(c) RETURN b, count(*) AS c GROUP BY b",
    "MATCH (a)~[]~(b)~[]~(c) RETURN c.x AS x, a, count(*) AS n GROUP BY c.x, a",
    "MATCH (a)-[e]->(b)-[]->(c) WHERE a <> c RETURN b.x AS x, count(*) AS c GROUP BY b.x",
    "MATCH (a)-[e]->(b)-[]->(c) RETURN e, count(*) AS c GROUP BY e",
    "MATCH (a:P)-[]->(b)-[:R]-(c) RETURN a, count(*) AS c GROUP BY a",
    "MATCH (a)<-[]-(b)-[]->(c), (b)~[]~(d {x: 1}) RETURN b.x AS x, count(*) AS c GROUP BY b.x",
    "MATCH (a)-[]->(b), (c)~[]~(d) RETURN a.x AS x, count(*) AS c GROUP BY a.x",
};

class CountTest : public ::testing::Test {
protected:
    void write(const CountGraph& graph, const std::string& file) {
        GraphBuilder g;
        for (std::uint32_t n = 0; n < 6; ++n) {
            g.node("n" + std::to_string(n), n < 3 ? label_set({"P"}) : label_set({}),
                   PropertyMap{{"x", Value(static_cast<std::int64_t>(n % 3))}});
        }
        for (std::size_t k = 0; k < graph.edges.size(); ++k) {
            const Edge& e = graph.edges[k];
            const LabelType labels = e.labels.empty() ? LabelType::star()
                                                      : LabelType::from_list(std::span<const std::string>(e.labels));
            g.edge("e" + std::to_string(k), e.s, e.t, e.directed, labels);
        }
        g.write(file);
        auto opened = store::LazyGraphStore::open(file);
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        store_ = std::make_unique<store::LazyGraphStore>(std::move(*opened));
    }

    std::vector<std::string> run(std::string_view text, bool engine) {
        Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
        rt.set_join_engine_enabled(engine);
        return show(rt.run_query(testing::compile(*store_, text), 0));
    }

    TempDir dir_;
    std::unique_ptr<store::LazyGraphStore> store_;
};

// A comparison of two node variables that the search checks drops exactly
// the rows that fail it and keeps the order of the others.
TEST_F(CountTest, NodeComparisonsKeepTheListingsRowsAndOrder) {
    const char* const shapes[] = {
        "MATCH (a)~[]~(b)~[]~(c)-[]-(d)",
        "MATCH (a)-[]->(b)<-[]-(c), (c)~[]~(d)",
    };
    const char* const compares[] = {"a <> c", "a = c", "b <> d", "a <> b AND c <> d"};
    for (const char* repr : {"compact", "array"}) {
        ScopedEnv form("KELVRA_LTJ_REPR", repr);
        const std::vector<CountGraph> graphs = count_graphs();
        for (std::size_t i = 0; i < graphs.size(); ++i) {
            write(graphs[i], dir_.file(std::string("rows_") + repr + std::to_string(i)));
            for (const char* shape : shapes) {
                for (const char* cmp : compares) {
                    const std::string filtered = std::string(shape) + " WHERE " + cmp + " RETURN a, b, c, d";
                    const std::string all =
                        std::string(shape) + " RETURN coalesce(" + cmp + ", false) AS keep, a, b, c, d";
                    std::vector<std::string> expected;
                    for (const std::string& row : run(all, true)) {
                        if (row.starts_with("true, ")) expected.push_back(row.substr(6));
                    }
                    EXPECT_EQ(run(filtered, true), expected) << repr << " form, " << graphs[i].name << ": " << filtered;
                }
            }
        }
    }
}

// Which searches count by elimination: trees whose conditions read one
// variable each, with no variable read or one that the search binds first
// or just below a neighbour; never cycles, a repeated variable, or a
// grouping that the search would meet deeper down. (The groups' order is
// checked against the listing in the statement files.)
TEST_F(CountTest, EliminationTakesTreesAndDeclinesTheRest) {
    ScopedEnv debug("KELVRA_DEBUG_VEO", "");
    // An EXISTS body run once as a semi join prints its own search's lines;
    // the cases are about the statement's search alone.
    ScopedEnv per_key("KELVRA_DISABLE_SEMI_JOIN", "1");
    write(count_graphs()[4], dir_.file("db"));
    const struct {
        const char* query;
        bool eliminated;
    } cases[] = {
        {"MATCH (a)-[]->(b)-[]->(c) RETURN count(*) AS c", true},
        {"MATCH (a:P)-[:R]-(b)-[]->(c) RETURN a.x AS x, count(*) AS c GROUP BY a.x", true},
        {"MATCH ()-[e]->() RETURN count(e) AS c", true},
        {"MATCH (a)-[]->(b)-[]->(c)-[]->(a) RETURN count(*) AS c", false},
        {"MATCH (a)-[]->(a) RETURN count(*) AS c", false},
        {"MATCH (a)-[]->(b)-[]->(c) WHERE a <> c RETURN count(*) AS c", true},
        {"MATCH (a)-[]->(b), (c)-[:R]-(d) WHERE d <> a RETURN count(*) AS c", true},
        {"MATCH (a)-[]->(b) WHERE a = b RETURN count(*) AS c", true},
        {"MATCH (a)-[]->(b)-[]->(c)-[]->(d) WHERE a <> d RETURN count(*) AS c", false},
        {"MATCH (a)-[]->(b)-[]->(c) WHERE a <> c AND a <> b RETURN count(*) AS c", false},
        {"MATCH (a)-[]->(b)-[]->(c) WHERE a <> c RETURN b, count(*) AS c GROUP BY b", false},
        {"MATCH (a)-[]-(b)-[]-(c)-[]->(d) WHERE NOT EXISTS { MATCH (a)-[]-(c) } AND a <> c RETURN count(*) AS c", true},
        {"MATCH (a)-[]->(b)-[]->(c)-[]->(d) WHERE NOT EXISTS { MATCH (a)-[]->(d) } RETURN count(*) AS c", false},
        {"MATCH (a)-[]->(b)-[]->(c) WHERE NOT EXISTS { MATCH (a)-[]->(c) } AND NOT EXISTS { MATCH (c)-[]->(a) } "
         "RETURN count(*) AS c",
         false},
        {"MATCH (a)-[]->(b)-[]->(c) WHERE NOT EXISTS { MATCH (a)-[]->(x) } AND a <> c RETURN count(*) AS c", false},
        {"MATCH (a)<-[]-(b)<-[]-(c)-[]->(d) WHERE NOT EXISTS { MATCH (c)-[]->(a) } AND a <> d RETURN count(*) AS c",
         true},
        {"MATCH (a)<-[]-(b)<-[]-(c)-[]->(d) WHERE NOT EXISTS { MATCH (c)-[:S]->(a) } AND a <> d RETURN count(*) AS c",
         false},
        {"MATCH (a)-[]->(b)-[]->(c) RETURN a.x AS x, c.x AS y, count(*) AS n GROUP BY a.x, c.x", false},
        {"MATCH (a)-[]->(b)-[]->(c)-[]->(d)-[]->(e) RETURN a.x AS x, count(*) AS n GROUP BY a.x", false},
        {"MATCH (a)-[e]->(b) RETURN count(b.x) AS c", false},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        const std::vector<std::string> rows = run(c.query, true);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("ltj: elimination") != std::string::npos, c.eliminated) << c.query << "\n" << err;
        std::vector<std::string> matched = run(c.query, false);
        std::sort(matched.begin(), matched.end());
        std::vector<std::string> counted = rows;
        std::sort(counted.begin(), counted.end());
        EXPECT_EQ(counted, matched) << c.query;
    }
}

// With the implied comparison kept, the count of rows without an edge
// declines the shape that it otherwise counts by elimination.
TEST_F(CountTest, ImpliedComparisonSwitchRestoresTheRowByRowCount) {
    ScopedEnv debug("KELVRA_DEBUG_VEO", "");
    ScopedEnv per_key("KELVRA_DISABLE_SEMI_JOIN", "1");
    write(count_graphs()[3], dir_.file("db"));
    const char* const query =
        "MATCH (a)<-[]-(b)<-[]-(c)-[]->(d) WHERE NOT EXISTS { MATCH (c)-[]->(a) } AND a <> d RETURN count(*) AS c";
    const auto counted = [&](bool keep) {
        std::optional<ScopedEnv> off;
        if (keep) off.emplace("KELVRA_DISABLE_IMPLIED_COMPARISONS", "1");
        ::testing::internal::CaptureStderr();
        const std::vector<std::string> rows = run(query, true);
        const std::string err = ::testing::internal::GetCapturedStderr();
        return std::pair{rows, err.find("ltj: elimination") != std::string::npos};
    };
    const auto [left_out, eliminated] = counted(false);
    const auto [kept, row_by_row_eliminated] = counted(true);
    EXPECT_TRUE(eliminated);
    EXPECT_FALSE(row_by_row_eliminated);
    EXPECT_EQ(left_out, kept);
    EXPECT_EQ(left_out, run(query, false));
}

// Unsaved changes lie on top of the index body: a count over them (parallel
// edges added, an edge removed) must see them, in both index forms.
TEST_F(CountTest, CountsOverUnsavedChangesAgreeWithTheMatcher) {
    const char* const changes[] = {
        "MATCH (a {x: 0}), (b {x: 2}) INSERT (a)~[:R]~(b)",
        "MATCH (a {x: 1}), (b {x: 1}) INSERT (a)~[:R]~(b)",
    };
    const char* const removal = "MATCH (a {x: 1})~[e]~(b {x: 2}) DELETE e";
    const char* const queries[] = {
        "MATCH (a)~[]~(b)~[]~(c) RETURN count(*) AS c",
        "MATCH (a:P)~[:R]~(b)~[]~(c)~[]~(d {x: 2}) RETURN count(*) AS c",
        "MATCH (a)~[]~(b), (c)~[]~(d) RETURN count(*) AS c",
        "MATCH (a)~[]~(b)~[]~(c) RETURN a, count(*) AS c GROUP BY a",
    };
    for (const char* repr : {"compact", "array"}) {
        ScopedEnv form("KELVRA_LTJ_REPR", repr);
        for (const bool remove : {false, true}) {
            write(count_graphs()[0], dir_.file(std::string("changed_") + repr + (remove ? "_removed" : "")));
            std::shared_ptr<const runtime::ltj::TripleIndex> index = Runtime(*store_, runtime::dm::store_runtime_parts(*store_)).warm_triple_index();
            std::vector<std::string> texts(std::begin(changes), std::end(changes));
            if (remove) texts.emplace_back(removal);
            for (const std::string& text : texts) {
                auto parsed = parser::parse_statement(text);
                ASSERT_TRUE(parsed.has_value()) << text;
                const auto* dm = parsed->get_if<syntax::DmStatement>();
                ASSERT_NE(dm, nullptr) << text;
                ASSERT_TRUE(runtime::dm::execute(*store_, *dm, index).has_value()) << text;
                auto refreshed = runtime::ltj::refresh(*index, *store_);
                ASSERT_TRUE(refreshed.has_value()) << text;
                index = std::make_shared<const runtime::ltj::TripleIndex>(std::move(*refreshed));
            }
            ASSERT_TRUE(index->delta.in_effect());
            for (const char* q : queries) {
                const auto rows = [&](bool engine) {
                    Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_, index));
                    rt.set_join_engine_enabled(engine);
                    std::vector<std::string> out = show(rt.run_query(testing::compile(*store_, q), 0));
                    std::sort(out.begin(), out.end());
                    return out;
                };
                EXPECT_EQ(rows(true), rows(false)) << repr << " form, removal " << remove << ": " << q;
            }
        }
    }
}

// Both indexes refreshed over the same changes: directed and undirected
// edges, self-loops of both kinds, a parallel edge under a new label, and
// deletions of stored edges and of edges an earlier refresh added. Every
// query, any-direction edges included, must agree with the matcher on every
// graph, in both index forms.
TEST_F(CountTest, AnyDirectionCountsOverRefreshedIndexesAgreeWithTheMatcher) {
    const char* const changes[] = {
        "MATCH (a {x: 0}), (b {x: 2}) INSERT (a)-[:S]->(b)",
        "MATCH (a {x: 1}) INSERT (a)-[:R]->(a)",
        "MATCH (a {x: 2}) INSERT (a)~[:R]~(a)",
        "MATCH (a:P {x: 0}), (b:P {x: 1}) INSERT (a)-[:NEW]->(b)",
        "MATCH (a:P {x: 1}), (b:P {x: 2}) INSERT (a)~[:R]~(b)",
        "MATCH (a {x: 0})-[e]-(b {x: 1}) DELETE e",
        "MATCH (a {x: 1})-[e:R]->(a) DELETE e",
    };
    std::vector<std::string> queries(std::begin(kCountQueries), std::end(kCountQueries));
    queries.insert(queries.end(), std::begin(kGroupedCountQueries), std::end(kGroupedCountQueries));
    queries.emplace_back("MATCH (a)-[e]-(b)-[f]-(c) RETURN a, e, b, f, c");
    queries.emplace_back("MATCH (a)-[e]-(a) RETURN a, e");
    const std::vector<CountGraph> graphs = count_graphs();
    for (const char* repr : {"compact", "array"}) {
        ScopedEnv form("KELVRA_LTJ_REPR", repr);
        for (std::size_t i = 0; i < graphs.size(); ++i) {
            write(graphs[i], dir_.file(std::string("anydir_") + repr + std::to_string(i)));
            std::shared_ptr<const runtime::ltj::TripleIndex> index =
                Runtime(*store_, runtime::dm::store_runtime_parts(*store_)).warm_triple_index();
            std::shared_ptr<const runtime::ltj::TripleIndex> anydir =
                Runtime(*store_, runtime::dm::store_runtime_parts(*store_)).anydir_index();
            for (const char* text : changes) {
                auto parsed = parser::parse_statement(text);
                ASSERT_TRUE(parsed.has_value()) << text;
                ASSERT_TRUE(runtime::dm::execute(*store_, *parsed->get_if<syntax::DmStatement>(), index).has_value())
                    << text;
                for (auto* kept : {&index, &anydir}) {
                    auto refreshed = runtime::ltj::refresh(**kept, *store_);
                    ASSERT_TRUE(refreshed.has_value()) << text;
                    *kept = std::make_shared<const runtime::ltj::TripleIndex>(std::move(*refreshed));
                }
            }
            ASSERT_TRUE(anydir->any_direction);
            ASSERT_FALSE(anydir->delta.added[0].empty());
            ASSERT_FALSE(anydir->delta.removed.empty());
            for (const std::string& q : queries) {
                const auto rows = [&](bool engine) {
                    Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_, index, anydir));
                    rt.set_join_engine_enabled(engine);
                    std::vector<std::string> out = show(rt.run_query(testing::compile(*store_, q), 0));
                    std::sort(out.begin(), out.end());
                    return out;
                };
                EXPECT_EQ(rows(true), rows(false)) << repr << " form, " << graphs[i].name << ": " << q;
            }
        }
    }
}

TEST_F(CountTest, CountingVisitsFewerBindingsThanListing) {
    // Triangles: listing binds every label variable and the last node;
    // counting leaves the labels unbound and counts the last node.
    ScopedEnv debug("KELVRA_DEBUG_VEO", "");
    write(count_graphs()[0], dir_.file("db"));
    const auto visits = [&](std::string_view q) {
        ::testing::internal::CaptureStderr();
        run(q, true);
        const std::string line = ::testing::internal::GetCapturedStderr();
        const std::size_t at = line.find("visits=");
        return at == std::string::npos ? -1 : std::stol(line.substr(at + 7));
    };
    const long counting = visits("MATCH (a)~[]~(b)~[]~(c)~[]~(a) RETURN count(*) AS c");
    const long listing = visits("MATCH (a)~[]~(b)~[]~(c)~[]~(a) RETURN a, b, c");
    EXPECT_GT(counting, 0);
    EXPECT_LT(counting * 3, listing);
}

}  // namespace
}  // namespace kelvra::testing
