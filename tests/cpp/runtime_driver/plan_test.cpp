// The query plan: its print, rows streamed through the matcher's own route
// against the rows it builds, and grouping keys read outside the evaluator.
// The rows of EXISTS answered from the adjacency and of variable comparisons
// on streamed rows are in tests/statements/query_driver.test.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/dm/runtime_parts.hpp"
#include "driver_fixture.hpp"
#include "runtime/engine/subquery.hpp"
#include "runtime/plan/query_plan.hpp"

namespace kelvra::testing {
namespace {

// Each row as its paths and its bindings, in order.
std::vector<std::string> show_full(const runtime::IntermediateResult& rows, const runtime::VarTable& vars) {
    std::vector<std::string> lines;
    for (const runtime::ResultRow& row : rows) {
        std::string line;
        for (const model::Path& p : row.paths) {
            for (const model::PathValue& e : p.elements) line += runtime::path_value_to_value(e).to_string() + " ";
            line += "/ ";
        }
        line += "|";
        for (const auto& b : row.assignment.elements()) {
            line += " " + vars.name(b.var) + "=" + runtime::path_value_to_value(b.value).to_string();
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// A plan kept past a change of the data answers from the data as it is:
// the nodes an index lookup pins are found per run, and a run over another
// triple index than the one the plan was made over makes the pattern ready
// again.
TEST_F(DriverTest, PlanKeptPastAChangeAnswersFromTheData) {
    const syntax::Query q = compile("MATCH (a:P WHERE a.x = 1)-[:K]->(b)-[:K]->(c) RETURN c.x AS x");
    Runtime planner(*store_, runtime::dm::store_runtime_parts(*store_));
    const runtime::plan::QueryPlan p = planner.plan_query(q, 0);
    ASSERT_TRUE(p.stream && p.stream->offer && p.stream->offer->accepted());
    EXPECT_EQ(show(planner.execute(p)), std::vector<std::string>{"3"});
    // a -> b -> c from a; once b holds x = 1 instead: b -> c -> a.
    store_->set_node_prop(0, "x", Value(9));
    store_->set_node_prop(1, "x", Value(1));
    EXPECT_EQ(show(planner.execute(p)), std::vector<std::string>{"9"});
    Runtime other(*store_, runtime::dm::store_runtime_parts(*store_));
    EXPECT_EQ(show(other.execute(p)), std::vector<std::string>{"9"});
}

// The subquery bodies of a statement, nested ones included, are planned with
// it and run from those plans; their variables are numbered only when a body
// first runs, so the statement's own come first, as it meets them.
TEST_F(DriverTest, SubqueryBodiesArePlannedWithTheStatement) {
    const syntax::Query q = compile(
        "MATCH (z:P)-[:K]->(a) WHERE EXISTS { MATCH (a)-[:K]->(y) WHERE EXISTS { MATCH (y)-[:L]->(w) } } "
        "RETURN z.x AS x");
    Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
    const runtime::plan::QueryPlan p = rt.plan_query(q, 0);
    EXPECT_EQ(p.bodies.size(), 2u);
    EXPECT_FALSE(rt.vars().find("y").has_value());
    EXPECT_EQ(show(rt.execute(p)), std::vector<std::string>{"2"});
    EXPECT_EQ(show(rt.execute(p)), std::vector<std::string>{"2"});
    // Both ran from their plans, which took their ids then.
    for (const auto& [id, body] : p.bodies) EXPECT_TRUE(runtime::engine::detail::planned_ids_bound(*body)) << id;
    ASSERT_TRUE(rt.vars().find("a") && rt.vars().find("w"));
    EXPECT_LT(rt.vars().find("a")->id, rt.vars().find("w")->id);
}

// What the statement says of ordering binding rows through an index is
// settled with the plan: one key reading a property of a variable bound by
// node patterns alone, tried over the variable's labels.
TEST_F(DriverTest, PlanSettlesTheIndexRouteOfBindingRows) {
    struct Case {
        const char* query;
        const char* labels;  // null: no index route
    };
    const Case cases[] = {
        {"MATCH (a:P)-[:K]->(b) RETURN b.x AS y ORDER BY a.x DESC", "P"},
        {"MATCH (a:P|Q) RETURN a.x AS y ORDER BY a.x LIMIT 2", nullptr},
        {"MATCH (a:P)-[e:K]->(b) RETURN b.x AS y ORDER BY e.x", nullptr},
        {"MATCH (a:P)-[:K]->(b) RETURN b.x AS y ORDER BY a.x, b.x", nullptr},
        // An alias of a property reads the property.
        {"MATCH (a:P)-[:K]->(b) RETURN a.x AS y ORDER BY y DESC", "P"},
        {"MATCH (a:P)-[:K]->(b) RETURN count(*) AS n ORDER BY n", nullptr},
    };
    for (const Case& c : cases) {
        Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
        const syntax::Query q = compile(c.query);
        const runtime::plan::QueryPlan p = rt.plan_query(q, 0);
        if (c.labels == nullptr) {
            EXPECT_FALSE(p.pre_sort.has_value()) << c.query;
            continue;
        }
        ASSERT_TRUE(p.pre_sort.has_value()) << c.query;
        std::string labels;
        for (const std::string_view l : p.pre_sort->labels) labels += (labels.empty() ? "" : ",") + std::string(l);
        EXPECT_EQ(labels, c.labels) << c.query;
        EXPECT_EQ(p.pre_sort->var, "a");
        EXPECT_EQ(p.pre_sort->attr, "x");
        EXPECT_FALSE(p.pre_sort->ascending);
    }
}

TEST_F(DriverTest, PlanPrintShowsTheOperatorsFromTheCutDown) {
    struct Case {
        const char* query;
        std::size_t limit;
        const char* plan;
    };
    const Case cases[] = {
        {"MATCH (a:P)-[:K]->(b) RETURN count(*) AS n", 0,
         "Aggregate COUNT(*) AS n (streamed)\n"
         "  EngineStream (a: P {*}) -[K {*}]-> (b: *) | route: join engine (pattern decomposed at planning), else matcher\n"
         "    LeapfrogJoin (a: P {*}) -[K {*}]-> (b: *) | route: join engine, else the matcher's operators below\n"
         "      Expand (b: *)\n"
         "        LeapfrogJoin (a: P {*}) -[K {*}]-> | route: join engine, else the matcher's operators below\n"
         "          Expand -[K {*}]->\n"
         "            NodeScan (a: P {*})\n"},
        {"MATCH (a:P) RETURN a, a.x AS x ORDER BY a.x DESC", 2,
         "Limit 2\n"
         "  Projection a, a.x AS x (streamed)\n"
         "    TopK 2\n"
         "      MatchChain streamed | route: matcher\n"
         "        NodeScan (a: P {*})\n"},
        // Properties of one labelled node alone: over property columns,
        // unless the rows only stop at a cut (the scan's own column route
        // then stands behind the cut's node tests).
        {"MATCH (a:P) WHERE a.x > 1 RETURN a.x AS x", 2,
         "Limit 2\n"
         "  Projection a.x AS x (streamed)\n"
         "    MatchChain streamed | route: matcher\n"
         "      NodeScan (a: P {*}) | route: property columns for a whole scan, else node tests (under a cut, or the "
         "label's node list unread)\n"},
        {"MATCH (a:P) WHERE a.x > 1 RETURN a.x AS x ORDER BY a.x DESC", 2,
         "Limit 2\n"
         "  ColumnScan (a:P) WHERE a.x > 1 RETURN a.x AS x (ordered)\n"},
        {"MATCH (a:P) RETURN DISTINCT a.x AS x, count(*) AS n GROUP BY a.x ORDER BY n", 0,
         "Sort\n"
         "  Distinct\n"
         "    ColumnScan (a:P) RETURN DISTINCT a.x AS x, COUNT(*) AS n GROUP BY a.x\n"},
        {"MATCH (a:P) OPTIONAL MATCH (a)-[:L]->(c) RETURN DISTINCT c", 0,
         "Distinct\n"
         "  Projection c (streamed)\n"
         "    MatchChain streamed | route: optional pushdown\n"
         "      OptionalJoin pushdown | route: pinned runs by the join engine (it accepts the pattern, settled at "
         "planning); a row whose shared variable binds no node meets the general rows\n"
         "        NodeScan (a: P {*})\n"
         "        LeapfrogJoin (a: *) -[L {*}]-> (c: *) | route: join engine, else the matcher's operators below\n"
         "          Expand (c: *)\n"
         "            LeapfrogJoin (a: *) -[L {*}]-> | route: join engine, else the matcher's operators below\n"
         "              Expand -[L {*}]->\n"
         "                NodeScan (a: *)\n"},
        {"MATCH (a:P)-[:K]->(b) WHERE a.x < b.x RETURN b LIMIT 1", 0,
         "Limit 1\n"
         "  Projection b (streamed)\n"
         "    EngineStream (a: P {*}) -[K {*}]-> (b: *) | route: join engine (pattern decomposed at planning), else matcher\n"
         "      Filter (a.x < b.x)\n"
         "        LeapfrogJoin (a: P {*}) -[K {*}]-> (b: *) | route: join engine, else the matcher's operators below\n"
         "          Expand (b: *)\n"
         "            LeapfrogJoin (a: P {*}) -[K {*}]-> | route: join engine, else the matcher's operators below\n"
         "              Expand -[K {*}]->\n"
         "                NodeScan (a: P {*})\n"},
        {"MATCH p = ANY SHORTEST (a:P)-[:K]->{1,2}(b) RETURN count(*) AS n", 0,
         "Aggregate COUNT(*) AS n (streamed)\n"
         "  MatchChain streamed | route: breadth-first shortcut alone (declines when it does)\n"
         "    NamedPath p\n"
         "      PathSearch SHORTEST 1 PATHS | route: breadth-first shortcut, else the search below; the shortcut meets "
         "in the middle when the far end holds at most 16 nodes, else searches from each source alone\n"
         "        LeapfrogJoin (a: P {*}) (-[K {*}]->){1,2} (b: *) | route: join engine, else the matcher's operators below\n"
         "          Expand (b: *)\n"
         "            LeapfrogJoin (a: P {*}) (-[K {*}]->){1,2} | route: join engine, else the matcher's operators below\n"
         "              HashJoin | route: seeded repetition from the left rows, else the join below\n"
         "                NodeScan (a: P {*})\n"
         "                Repetition {1,2}\n"
         "                  EdgeScan -[K {*}]->\n"},
        {"MATCH (a:P) OPTIONAL MATCH (a)-[:L]->(c) RETURN count(*) AS n", 0,
         "Aggregate COUNT(*) AS n (streamed)\n"
         "  MatchChain streamed | route: left join over the head's nodes (matches per node from the edge list)\n"
         "    OptionalJoin pushdown, counted | route: pinned runs by the join engine (it accepts the pattern, "
         "settled at planning); a row whose shared variable binds no node meets the general rows\n"
         "      NodeScan (a: P {*})\n"
         "      LeapfrogJoin (a: *) -[L {*}]-> (c: *) | route: join engine, else the matcher's operators below\n"
         "        Expand (c: *)\n"
         "          LeapfrogJoin (a: *) -[L {*}]-> | route: join engine, else the matcher's operators below\n"
         "            Expand -[L {*}]->\n"
         "              NodeScan (a: *)\n"},
        {"MATCH (a) LIMIT 0", 0, "Limit 0\n"},
    };
    for (const Case& c : cases) {
        Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
        const syntax::Query q = compile(c.query);
        EXPECT_EQ(runtime::engine::print_plan(rt.plan_query(q, c.limit).root), c.plan) << c.query;
    }
}

// Under a limit the matcher hands its rows over one at a time and stops at
// the limit; the rows are the first rows of the pattern, paths and bindings
// alike, for every pattern variant that streams.
TEST_F(DriverTest, MatcherStreamGivesTheFirstRowsOfThePattern) {
    const char* const queries[] = {
        "MATCH (a)-[e]->(b)",
        "MATCH (a)-[e]-(b)",
        "MATCH (a)~[e]~(b)",
        "MATCH (a:P)-[e:K]->(b)-[f]->(c) WHERE c.x > 1",
        "MATCH (a)-[e WHERE e.w IS NULL]->(b)",
        "MATCH p = (a)-[:K]->(b)",
        "MATCH (a:P)-[:K]->(b) | (a:P)-[:L]->(b)",
        "MATCH (a)-[:K]->{1,2}(b)",
        "MATCH (a:P), (b:Q)",
        "MATCH (a WHERE a.x = 2)-[]->(b)",
    };
    for (const char* text : queries) {
        const syntax::Query q = compile(text);
        for (const bool engine : {false, true}) {
            Runtime whole(*store_, runtime::dm::store_runtime_parts(*store_));
            whole.set_join_engine_enabled(engine);
            const runtime::IntermediateResult all = *whole.run_query(q, 0).rows();
            const std::vector<std::string> want = show_full(all, whole.vars());
            for (std::size_t limit = 1; limit <= all.size() + 1; ++limit) {
                Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
                rt.set_join_engine_enabled(engine);
                const std::vector<std::string> got = show_full(*rt.run_query(q, limit).rows(), rt.vars());
                const std::vector<std::string> prefix(want.begin(),
                                                      want.begin() + static_cast<std::ptrdiff_t>(
                                                                         std::min(limit, want.size())));
                EXPECT_EQ(got, prefix) << text << " limit " << limit << (engine ? " engine" : " matcher");
            }
        }
    }
}

// A RETURN without aggregation projected as the rows stream (DISTINCT as
// they come, ORDER BY under a cut in a bounded heap, the source stopped at
// the cut) gives the table of the same plan run with its rows collected
// first, ties included, under every limit and on either route. Keys of the
// binding rows stream only under a cut and without DISTINCT.
TEST_F(DriverTest, StreamedProjectionGivesTheCollectedTable) {
    const char* const queries[] = {
        "MATCH (a)-[e]->(b) RETURN b.x AS x, a",
        "MATCH (a)-[e]-(b) RETURN DISTINCT b.x AS x",
        "MATCH (a)-[]->(b)-[]->(c) RETURN DISTINCT a, c.x + 1 AS y",
        "MATCH (a)-[e]->(b) RETURN a.x AS x, b.x AS y ORDER BY y DESC",
        "MATCH (a)-[e]->(b) RETURN DISTINCT a.x > 1 AS k ORDER BY k",
        "MATCH (a)-[e]-(b) RETURN a.x AS x, b.x AS y ORDER BY e.w, b.x > 2 DESC",
        "MATCH (a)-[e]-(b) RETURN a, b ORDER BY a.x > 2 NULLS FIRST, b.x",
        "MATCH (a), (b:P) RETURN a.x AS x, b.x AS y ORDER BY a.x DESC NULLS FIRST",
        "MATCH (a)-[:K]->{1,2}(b) RETURN DISTINCT b",
        "MATCH p = ANY SHORTEST (a:P)-[:K]->{1,3}(b) RETURN b.x AS x, path_length(p) AS n ORDER BY n DESC",
    };
    for (const char* text : queries) {
        const syntax::Query q = compile(text);
        for (const bool engine : {false, true}) {
            for (std::size_t limit = 0; limit <= 14; ++limit) {
                Runtime streamed(*store_, runtime::dm::store_runtime_parts(*store_));
                streamed.set_join_engine_enabled(engine);
                const runtime::plan::QueryPlan sp = streamed.plan_query(q, limit);
                const bool binding_keys = sp.ordered && !sp.column_key;
                EXPECT_EQ(sp.project.has_value(), !binding_keys || (limit != 0 && !q.distinct)) << text;
                Runtime collected(*store_, runtime::dm::store_runtime_parts(*store_));
                collected.set_join_engine_enabled(engine);
                runtime::plan::QueryPlan p = collected.plan_query(q, limit);
                p.project.reset();
                const std::vector<std::string> want = show(collected.execute(p));
                EXPECT_EQ(show(streamed.run_query(q, limit)), want) << text << " limit " << limit;
                if (limit == 0) {
                    EXPECT_FALSE(want.empty()) << text;
                }
            }
        }
    }
}

// A chain ending in a pushed-down OPTIONAL statement streams the rows of
// that statement into count, aggregates, projection and the cut: the same
// rows in the same order as the chain collected, with left rows whose
// shared binding is null or not a node among them.
TEST_F(DriverTest, OptionalTailStreamsTheChainsRows) {
    const char* const queries[] = {
        "MATCH (a:P) OPTIONAL MATCH (a)-[:K]->(b)",
        "MATCH (a:P) OPTIONAL MATCH (a)-[:K]->(b) RETURN a, b",
        "MATCH (a) OPTIONAL MATCH (a)-[:K]->(b)-[:K]->(c) RETURN count(*) AS n, count(c) AS m",
        "MATCH (a)-[:K]->(b) OPTIONAL MATCH (b)-[:L]->(c) RETURN b.x AS x, count(c) AS n GROUP BY b.x",
        "MATCH (a:P) OPTIONAL MATCH (a)-[:L]->(c) RETURN DISTINCT c",
        "MATCH (a) OPTIONAL MATCH (a)-[:L]->(c) OPTIONAL MATCH (c)-[:K]->(d) RETURN a, c, d",
        "MATCH (a)-[e]->(b) OPTIONAL MATCH (x)-[e]->(y)-[:K]->(z) RETURN e, z",
        "MATCH (a:P), (b:P) OPTIONAL MATCH (a)-[:K]->(b) RETURN a.x AS x, b.x AS y ORDER BY y DESC",
    };
    for (const char* text : queries) {
        const syntax::Query q = compile(text);
        for (std::size_t limit = 0; limit <= 6; ++limit) {
            Runtime streamed(*store_, runtime::dm::store_runtime_parts(*store_));
            const runtime::plan::QueryPlan sp = streamed.plan_query(q, limit);
            ASSERT_TRUE(sp.stream && sp.stream->optional_tail != nullptr) << text;
            Runtime collected(*store_, runtime::dm::store_runtime_parts(*store_));
            runtime::plan::QueryPlan p = collected.plan_query(q, limit);
            p.stream.reset();
            p.fold.reset();
            p.project.reset();
            const QueryOutput want = collected.execute(p);
            const QueryOutput got = streamed.execute(sp);
            if (q.returns) {
                EXPECT_EQ(show(got), show(want)) << text << " limit " << limit;
            } else {
                EXPECT_EQ(show_full(*got.rows(), streamed.vars()), show_full(*want.rows(), collected.vars()))
                    << text << " limit " << limit;
            }
            if (limit == 0) {
                EXPECT_NE(want.size(), 0U) << text;
            }
        }
    }
}

// A count over a chain whose trailing OPTIONAL statements each hang off
// head variables is made without their rows: per head row the product of
// max(1, matches). The counts and groups equal those of the rows collected,
// on a graph where the optional side has none, one or many matches, a
// shared binding is null, and more head nodes than the pinned runs cover
// before the matches are counted for every node at once.
TEST_F(DriverTest, CountedOptionalTailCountsTheCollectedRows) {
    // Messages m0..m39 :M {x: i}; m_i tagged by T0 (and T1 when i % 3 == 0),
    // liked by i % 4 of the people p0..p3 :P, replied to by m_{i+1} when
    // i % 5 < 2, pointing at a person (:A) when i is even.
    GraphBuilder g;
    std::vector<std::uint32_t> m, p;
    for (int i = 0; i < 40; ++i) m.push_back(g.node("m" + std::to_string(i), label_set({"M"}), PropertyMap{{"x", Value(i)}}));
    for (int i = 0; i < 4; ++i) p.push_back(g.node("p" + std::to_string(i), label_set({"P"}), PropertyMap{{"x", Value(i)}}));
    const std::uint32_t t0 = g.node("t0", label_set({"T"}));
    const std::uint32_t t1 = g.node("t1", label_set({"T"}));
    int e = 0;
    const auto edge = [&](std::uint32_t a, std::uint32_t b, const char* label) {
        g.edge("e" + std::to_string(e++), a, b, true, label_set({label}));
    };
    for (int i = 0; i < 40; ++i) {
        edge(m[i], t0, "H");
        if (i % 3 == 0) edge(m[i], t1, "H");
        for (int k = 0; k < i % 4; ++k) edge(p[k], m[i], "L");
        if (i % 5 < 2 && i + 1 < 40) edge(m[i + 1], m[i], "R");
        if (i % 2 == 0) edge(m[i], p[i % 4], "A");
    }
    g.write(dir_.file("tail.db"));
    auto opened = store::LazyGraphStore::open(dir_.file("tail.db"));
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    store::LazyGraphStore store = std::move(*opened);

    struct Case {
        const char* query;
        // The first counted statement (0: not counted).
        std::size_t counted_from;
    };
    const Case cases[] = {
        {"MATCH (t:T)<-[:H]-(m:M) OPTIONAL MATCH (m)<-[:L]-(p:P) OPTIONAL MATCH (m)<-[:R]-(c:M) "
         "RETURN count(*) AS n", 1},
        {"MATCH (t:T)<-[:H]-(m:M) OPTIONAL MATCH (m)<-[:L]-(p:P WHERE p.x > 0) RETURN t, count(*) AS n GROUP BY t", 1},
        {"MATCH (m:M) OPTIONAL MATCH (m)-[:A]->(q) OPTIONAL MATCH (q)-[:L]->(r) RETURN m.x > 20 AS k, count(*) AS n "
         "GROUP BY m.x > 20", 0},
        {"MATCH (m:M) OPTIONAL MATCH (m)-[:A]->(q) OPTIONAL MATCH (q)-[:L]->(r) RETURN count(*) AS n", 2},
        {"MATCH (m:M)<-[:L]-(p:P) OPTIONAL MATCH (p)-[:L]->(o:M)<-[:R]-(m) RETURN p, count(*) AS n GROUP BY p", 1},
        {"MATCH (t:T)<-[:H]-(m:M) OPTIONAL MATCH (m)<-[:L]-(p:P) OPTIONAL MATCH (p)<-[:A]-(x) RETURN count(*) AS n", 2},
        {"MATCH (t:T)<-[:H]-(m:M) OPTIONAL MATCH (m)<-[:L]-(p) | (m)<-[:R]-(p) RETURN count(*) AS n", 1},
        {"MATCH (t:T)<-[:H]-(m:M) OPTIONAL MATCH (m)<-[:L]-(p:P) RETURN count(*) AS n, count(p) AS l", 0},
    };
    for (const Case& c : cases) {
        const syntax::Query q = testing::compile(store, c.query);
        Runtime counted(store, runtime::dm::store_runtime_parts(store));
        const runtime::plan::QueryPlan cp = counted.plan_query(q, 0);
        ASSERT_TRUE(cp.stream && cp.stream->optional_tail != nullptr) << c.query;
        EXPECT_EQ(cp.stream->counted ? cp.stream->counted->from : 0, c.counted_from) << c.query;
        Runtime collected(store, runtime::dm::store_runtime_parts(store));
        runtime::plan::QueryPlan p = collected.plan_query(q, 0);
        p.stream.reset();
        p.fold.reset();
        const std::vector<std::string> want = show(collected.execute(p));
        EXPECT_EQ(show(counted.execute(cp)), want) << c.query;
        Runtime matcher(store, runtime::dm::store_runtime_parts(store));
        matcher.set_join_engine_enabled(false);
        EXPECT_EQ(show(matcher.run_query(q, 0)), want) << c.query;
    }
}

// A grouping key that reads a variable or a property is read from the row
// directly: the groups, their order and their counts are those of the same
// key through the evaluator, on either route, a missing property grouping
// as null.
TEST_F(DriverTest, PlainGroupingKeysGroupAsTheEvaluatorDoes) {
    struct Case {
        const char* direct;
        const char* evaluated;
    };
    const Case cases[] = {
        {"MATCH (a)-[]->(b) RETURN b.x AS k, count(*) AS n GROUP BY b.x",
         "MATCH (a)-[]->(b) RETURN coalesce(b.x, b.x) AS k, count(*) AS n GROUP BY coalesce(b.x, b.x)"},
        {"MATCH (a)-[]->(b) RETURN a, count(*) AS n GROUP BY a",
         "MATCH (a)-[]->(b) RETURN coalesce(a, a) AS a, count(*) AS n GROUP BY coalesce(a, a)"},
        {"MATCH (a)-[e]->(b) RETURN e.w AS k, sum(b.x) AS s GROUP BY e.w",
         "MATCH (a)-[e]->(b) RETURN coalesce(e.w, e.w) AS k, sum(b.x) AS s GROUP BY coalesce(e.w, e.w)"},
        {"MATCH (a)-[e]->(b) RETURN e, a.x AS x, count(*) AS n GROUP BY e, a.x",
         "MATCH (a)-[e]->(b) RETURN coalesce(e, e) AS e, coalesce(a.x, a.x) AS x, count(*) AS n "
         "GROUP BY coalesce(e, e), coalesce(a.x, a.x)"},
        {"MATCH (a) RETURN a.x AS k, count(*) AS n GROUP BY a.x",
         "MATCH (a) RETURN coalesce(a.x, a.x) AS k, count(*) AS n GROUP BY coalesce(a.x, a.x)"},
    };
    for (const Case& c : cases) {
        for (const bool engine : {false, true}) {
            Runtime direct(*store_, runtime::dm::store_runtime_parts(*store_));
            direct.set_join_engine_enabled(engine);
            Runtime evaluated(*store_, runtime::dm::store_runtime_parts(*store_));
            evaluated.set_join_engine_enabled(engine);
            const std::vector<std::string> got = show(direct.run_query(compile(c.direct), 0));
            EXPECT_EQ(got, show(evaluated.run_query(compile(c.evaluated), 0))) << c.direct;
            EXPECT_FALSE(got.empty()) << c.direct;
        }
    }
}

}  // namespace
}  // namespace kelvra::testing
