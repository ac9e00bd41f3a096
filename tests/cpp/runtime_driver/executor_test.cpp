// The executor tree built from a statement's plan: its shape, the routes it
// tries in order when one declines, and rows taken as the source hands them
// over (the cut stopping the source, a count asking for no row content).
// The runtime is replaced by a host that makes up rows, so that what the
// tree asks of the source is seen directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <variant>

#include "driver_fixture.hpp"
#include "runtime/exec/operator.hpp"
#include "runtime/dm/runtime_parts.hpp"
#include "runtime/engine/row_consumer.hpp"
#include "runtime/plan/query_plan.hpp"

namespace kelvra::testing {
namespace {

namespace exec = runtime::exec;
namespace engine = runtime::engine;
namespace plan = runtime::plan;

// A host whose sources make up empty rows: the streamed shapes hand over up
// to `stream_rows` of them (or decline), the collected chain gives
// `chain_rows`, the index-ordered walk declines. Every key reads 7.
class FakeHost final : public exec::Host {
public:
    std::size_t stream_rows = 0;
    bool stream_declines = false;
    std::size_t chain_rows = 0;
    bool index_orders_keys = false;
    // What the sources were asked and handed over.
    std::size_t handed = 0;
    std::size_t streams = 0;
    std::size_t chains = 0;
    std::optional<runtime::engine::RowConsumer::Content> asked;

    runtime::engine::ExprResult eval(const syntax::Expr&, const runtime::Assignment&) override {
        return model::Value(std::int64_t{7});
    }
    bool is_elementwise(const syntax::Aggregator&) override { return false; }
    model::Value read_key(const runtime::engine::KeyRead&, const runtime::Assignment&,
                          std::optional<runtime::VarId>*) override {
        return model::Value(std::int64_t{7});
    }
    std::optional<runtime::VarId> find_var(std::string_view) const override { return std::nullopt; }
    runtime::VarId intern_var(std::string_view) override {
        ADD_FAILURE() << "no variable names here";
        return {};
    }
    model::Value node_property(std::uint32_t, std::string_view) override { return {}; }
    bool stream(const plan::StreamShape&, const exec::CompiledMatch*, std::size_t,
                runtime::engine::RowConsumer& consumer, plan::StreamAnswer* answered) override {
        ++streams;
        if (stream_declines) return false;
        *answered = plan::StreamAnswer::Matcher;
        asked = consumer.content();
        for (std::size_t i = 0; i < stream_rows; ++i) {
            runtime::ResultRow row;
            ++handed;
            if (!consumer.accept(row)) break;
        }
        return true;
    }
    bool stream_shortest_ends(const syntax::PathPattern&, exec::EndsSink&, runtime::engine::BfsSearchRuns&) override {
        return false;
    }
    runtime::IntermediateResult match_chain(const syntax::Query&, const exec::CompiledMatch*, std::size_t) override {
        ++chains;
        return runtime::IntermediateResult(chain_rows);
    }
    std::optional<runtime::IntermediateResult> index_ordered(const syntax::Query&, const plan::IndexOrder&,
                                                             const exec::CompiledMatch*, std::size_t) override {
        return std::nullopt;
    }
    void sort_binding_rows(runtime::IntermediateResult&, const syntax::Query&, std::size_t,
                           runtime::engine::OrderByForce) override {}
    bool index_orders(const syntax::Query&, runtime::engine::OrderByForce) override { return index_orders_keys; }
};

// The tree printed down to `depth` levels below the root.
std::string outline(engine::Operator op, std::size_t depth) {
    const auto trim = [](auto& self, engine::Operator& o, std::size_t left) -> void {
        if (left == 0) {
            o.inputs.clear();
            return;
        }
        for (engine::Operator& input : o.inputs) self(self, input, left - 1);
    };
    trim(trim, op, depth);
    return engine::print_plan(op);
}

// The tree has the plan's shape where no route can decline, and where one
// can (the index-ordered walk, a path search the breadth-first shortcut may
// decline), its fallback stands beside it.
TEST_F(DriverTest, ExecutorTreeFollowsThePlan) {
    struct Case {
        const char* query;
        std::size_t limit;
        bool index_orders_keys;
        // Empty: the plan's own print.
        const char* tree;
    };
    const Case cases[] = {
        {"MATCH (a:P)-[:K]->(b) RETURN count(*) AS n", 0, false, ""},
        {"MATCH (a:P) RETURN a.x AS x ORDER BY a.x DESC", 2, false, ""},
        {"MATCH (a:P) OPTIONAL MATCH (a)-[:L]->(c) RETURN DISTINCT c", 0, false, ""},
        {"MATCH (a:P)-[:K]->(b) RETURN DISTINCT b.x AS x ORDER BY x", 0, false, ""},
        {"MATCH (a:P)-[:K]->(b) RETURN b.x AS x, count(*) AS n GROUP BY b.x ORDER BY n DESC LIMIT 2", 0, false, ""},
        {"MATCH (a)-[e]->(b)", 3, false, ""},
        {"MATCH (a) LIMIT 0", 0, false, ""},
        {"MATCH p = ANY SHORTEST (a:P)-[:K]->{1,2}(b) RETURN count(*) AS n", 0, false,
         "Alternative | route: the first route that answers\n"
         "  Aggregate COUNT(*) AS n (streamed)\n"
         "    MatchChain streamed | route: breadth-first shortcut alone (declines when it does)\n"
         "  Aggregate COUNT(*) AS n\n"
         "    MatchChain\n"},
        {"MATCH p = ANY SHORTEST (a:P)-[:K]->{1,2}(b)", 2, false,
         "Limit 2\n"
         "  Alternative | route: the first route that answers\n"
         "    MatchChain streamed | route: breadth-first shortcut alone (declines when it does)\n"
         "    MatchChain\n"},
        {"MATCH (a:P)-[:K]->(b) RETURN b ORDER BY a.x LIMIT 2", 0, false,
         "Limit 2\n"
         "  Alternative | route: the first route that answers\n"
         "    Projection b\n"
         "      IndexOrdered a.x ASC | route: B-tree index walk, the pattern pinned per node by the join engine; "
         "declines when an index or the engine is missing\n"
         "    Projection b (streamed)\n"
         "      TopK 2\n"},
        {"MATCH (a:P)-[:K]->(b) RETURN b ORDER BY a.x LIMIT 2", 0, true,
         "Limit 2\n"
         "  Alternative | route: the first route that answers\n"
         "    Projection b\n"
         "      IndexOrdered a.x ASC | route: B-tree index walk, the pattern pinned per node by the join engine; "
         "declines when an index or the engine is missing\n"
         "    Projection b\n"
         "      TopK 2\n"},
    };
    for (const Case& c : cases) {
        Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
        const syntax::Query q = compile(c.query);
        const plan::QueryPlan p = rt.plan_query(q, c.limit);
        FakeHost host;
        host.index_orders_keys = c.index_orders_keys;
        const engine::Operator tree = exec::build(p, host).describe();
        if (*c.tree == '\0') {
            EXPECT_EQ(engine::print_plan(tree), engine::print_plan(p.root)) << c.query;
        } else {
            const std::size_t lines = static_cast<std::size_t>(std::count(c.tree, c.tree + std::strlen(c.tree), '\n'));
            std::size_t depth = 0;
            for (const char* at = c.tree; *at != '\0'; ++at) {
                if (*at == '\n' && at[1] != '\0') {
                    std::size_t spaces = 0;
                    while (at[1 + spaces] == ' ') ++spaces;
                    depth = std::max(depth, spaces / 2);
                }
            }
            EXPECT_EQ(outline(tree, depth), c.tree) << c.query << " (" << lines << " lines)";
        }
    }
}

// Rows are taken as the source hands them over: under a cut the source is
// stopped after the cut's rows, a count asks for rows without content and
// keeps none, and a source that declines leaves the collected route to run.
TEST_F(DriverTest, ExecutorTakesRowsAsTheyCome) {
    struct Case {
        const char* query;
        std::size_t limit;
        bool stream_declines;
        // The rows handed over by the stream, the table's (or rows') size
        // and first cell, and the chains collected.
        std::size_t handed;
        std::size_t size;
        std::int64_t first;
        std::size_t chains;
    };
    const std::size_t many = 1'000'000;
    const Case cases[] = {
        {"MATCH (a)-[e]->(b) RETURN b", 3, false, 3, 3, 7, 0},
        {"MATCH (a)-[e]->(b) RETURN b LIMIT 4", 0, false, 4, 4, 7, 0},
        {"MATCH (a)-[e]->(b)", 5, false, 5, 5, 0, 0},
        {"MATCH (a)-[e]->(b) RETURN count(*) AS n", 0, false, many, 1, static_cast<std::int64_t>(many), 0},
        {"MATCH p = ANY SHORTEST (a:P)-[:K]->{1,2}(b) RETURN count(*) AS n", 0, true, 0, 1, 9, 1},
        {"MATCH p = ANY SHORTEST (a:P)-[:K]->{1,2}(b)", 2, true, 0, 2, 0, 1},
    };
    for (const Case& c : cases) {
        Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
        const syntax::Query q = compile(c.query);
        const plan::QueryPlan p = rt.plan_query(q, c.limit);
        FakeHost host;
        host.stream_rows = many;
        host.stream_declines = c.stream_declines;
        host.chain_rows = 9;
        const exec::Output out = exec::build(p, host).execute(host);
        EXPECT_EQ(host.handed, c.handed) << c.query;
        EXPECT_EQ(host.chains, c.chains) << c.query;
        if (const auto* table = std::get_if<runtime::engine::Table>(&out)) {
            ASSERT_EQ(table->size(), c.size) << c.query;
            EXPECT_EQ(table->front()[0], model::Value(c.first)) << c.query;
        } else {
            EXPECT_EQ(std::get<runtime::IntermediateResult>(out).size(), c.size) << c.query;
        }
        if (q.returns && !q.returns->front().is_aggregate()) continue;
        if (c.handed == many) {
            EXPECT_EQ(host.asked, runtime::engine::RowConsumer::Content::Nothing) << c.query;
        }
    }
}

// After a run the tree says which route answered and what each operator
// gave: a source that declines is marked so and the route behind it
// answers; run twice, the counts add up over both runs.
TEST_F(DriverTest, PrintAfterARunNamesTheRouteThatAnswered) {
    const char* const text = "MATCH p = ANY SHORTEST (a:P)-[:K]->{1,2}(b) RETURN count(*) AS n";
    const struct {
        bool declines;
        int runs;
        const char* tree;
    } cases[] = {
        {true, 1,
         "Alternative | route: the first route that answers | ran: route 2 (Aggregate) | rows: 1\n"
         "  Aggregate COUNT(*) AS n (streamed) | ran: declined | rows: 0\n"
         "    MatchChain streamed | route: breadth-first shortcut alone (declines when it does) | ran: declined | "
         "rows: 0\n"
         "  Aggregate COUNT(*) AS n | rows: 1\n"
         "    MatchChain | rows: 9\n"},
        {false, 2,
         "Alternative | route: the first route that answers | ran: route 1 (Aggregate) | rows: 2\n"
         "  Aggregate COUNT(*) AS n (streamed) | rows: 2\n"
         "    MatchChain streamed | route: breadth-first shortcut alone (declines when it does) | ran: matcher x2 | "
         "rows: 10\n"
         "  Aggregate COUNT(*) AS n\n"
         "    MatchChain\n"},
    };
    for (const auto& c : cases) {
        Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
        const syntax::Query q = compile(text);
        const plan::QueryPlan p = rt.plan_query(q, 0);
        FakeHost host;
        host.stream_rows = 5;
        host.stream_declines = c.declines;
        host.chain_rows = 9;
        const exec::Executor executor = exec::build(p, host);
        for (int i = 0; i < c.runs; ++i) executor.execute(host);
        EXPECT_EQ(outline(executor.describe(), 2), c.tree) << (c.declines ? "declined" : "streamed");
    }
}

// A print of the plan that ran without what the run added (" | ran: ..."
// and " | rows: N" at the end of each line).
std::string without_run(const std::string& text) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        out += line.substr(0, std::min(line.find(" | ran: "), line.find(" | rows: ")));
        if (end < text.size()) out += '\n';
        at = end + 1;
    }
    return out;
}

// The debug print of a statement shows the executor that ran, its pattern
// operators compiled by the runtime: the plan's own print wherever no route
// may decline, with the join engine and without, with the rows the root
// gave.
TEST_F(DriverTest, DebugPrintShowsTheCompiledPatternOperators) {
    const char* const queries[] = {
        "MATCH (a:P)-[:K]->(b) RETURN count(*) AS n",
        "MATCH (a:P) OPTIONAL MATCH (a)-[:L]->(c) RETURN count(*) AS n",
        "MATCH (a:P) OPTIONAL MATCH (a)-[:L]->(c) WHERE c.x > a.x",
        "MATCH (a:P)-[:K]->(b) | (a:P)-[:L]->(b)",
        "MATCH (a:P), (b:Q)",
        "MATCH (a WHERE a.x = 2)-[]->(b)",
        "MATCH (a:P)-[e WHERE e.w IS NULL]->(b)",
        "MATCH p = (a)-[:K]->{1,2}(b)",
        "MATCH (a:P) MATCH p = ANY SHORTEST (a)-[:K]->{1,2}(b)",
        "MATCH (a)-[:K]-(b)?",
    };
    for (const bool engine : {true, false}) {
        for (const char* text : queries) {
            EnvGuard guard("KELVRA_DEBUG_PLAN", "1");
            Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
            rt.set_join_engine_enabled(engine);
            const syntax::Query q = compile(text);
            const std::string want = "plan:\n" + engine::print_plan(rt.plan_query(q, 0).root);
            ::testing::internal::CaptureStderr();
            const std::size_t rows = rt.run_query(q, 0).size();
            const std::string printed = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(without_run(printed), want) << text << (engine ? "" : " (matcher alone)");
            const std::string root = printed.substr(0, printed.find('\n', printed.find('\n') + 1));
            EXPECT_TRUE(root.ends_with(" | rows: " + std::to_string(rows))) << root;
        }
    }
}

// Where routes stand beside each other (the index-ordered walk, a path
// search the shortcut may decline), each prints what the runtime compiled
// for it: the same text as the tree of a host that compiles nothing, whose
// prints come from the plan.
TEST_F(DriverTest, DebugPrintOfEveryRouteComesFromWhatWasCompiled) {
    const char* const queries[] = {
        "MATCH (a:P)-[:K]->(b) RETURN b ORDER BY a.x LIMIT 2",
        "MATCH (a:P)-[:K]->(b) WHERE b.x > 1 OR a.x = 1 RETURN a ORDER BY a.x DESC, b.x LIMIT 1",
        "MATCH (a:P)-[:K]->(b) | (a:P)-[:L]->(b) RETURN b ORDER BY a.x LIMIT 3",
        "MATCH p = ANY SHORTEST (a:P)-[:K]->{1,2}(b) RETURN count(*) AS n",
        "MATCH p = ANY SHORTEST (a:P)-[:K]->{1,2}(b) WHERE a.x < 3 RETURN b.x AS x ORDER BY x",
    };
    for (const char* text : queries) {
        EnvGuard guard("KELVRA_DEBUG_PLAN", "1");
        Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
        const syntax::Query q = compile(text);
        const plan::QueryPlan p = rt.plan_query(q, 0);
        FakeHost host;
        host.index_orders_keys =
            q.order_by && runtime::engine::pre_sort_index(*q.order_by, q.matches, p.settings.orderby_force,
                                                            *runtime::engine::ordered_nodes_of(*store_));
        const std::string want = "plan:\n" + engine::print_plan(exec::build(p, host).describe());
        ::testing::internal::CaptureStderr();
        rt.run_query(q, 0);
        EXPECT_EQ(without_run(::testing::internal::GetCapturedStderr()), want) << text;
    }
}


// The bodies of the subqueries a statement evaluates are compiled with its
// source: a body run for every outer row (a parameter, a nested body, a
// correlated one, one run statement by statement, a VALUE) gives the rows of
// a chain compiled for each run, and no chain is compiled on the fly; also
// when the chain is compiled for one run outside an executor tree.
TEST_F(DriverTest, SubqueryBodiesRunFromTheStatementsCompiledOperators) {
    // With `per_row` the uncompiled route runs the body for outer rows; a
    // correlated body is pinned or run once for every key.
    const struct {
        const char* text;
        bool per_row;
    } cases[] = {
        {"MATCH (a:P) WHERE EXISTS { MATCH (b:P) WHERE b.x > a.x }", true},
        {"MATCH (a:P) WHERE EXISTS { MATCH (b:P) WHERE b.x > a.x AND NOT EXISTS { MATCH (c:P) WHERE c.x > b.x } }",
         true},
        {"MATCH (a:P) WHERE EXISTS { MATCH (a)-[:K]->(b) WHERE b.x > a.x }", false},
        {"MATCH (a:P) WHERE EXISTS { MATCH (b:P) WHERE b.x = a.x + 1 OPTIONAL MATCH (b)-[:L]->(c) }", true},
        {"MATCH (a:P)-[:K]->(b) WHERE VALUE { MATCH (c:P) WHERE c.x < b.x RETURN count(*) } > 1", true},
        {"MATCH (a:P) OPTIONAL MATCH (a)-[:L]->(c) WHERE EXISTS { MATCH (b:P) WHERE b.x > c.x }", true},
    };
    for (const bool engine : {true, false}) {
        for (const auto& [text, per_row] : cases) {
            const syntax::Query q = compile(text);
            Runtime fresh(*store_, runtime::dm::store_runtime_parts(*store_));
            fresh.set_join_engine_enabled(engine);
            const QueryOutput want{QueryOutput::Rows{fresh.run_match_chain(q, 0)}};
            // The statement's own chain, then the body's, each compiled on the fly.
            if (per_row) {
                EXPECT_GT(fresh.uncompiled_chain_runs(), 1u) << text;
            }

            Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
            rt.set_join_engine_enabled(engine);
            const std::vector<std::string> got = show_rows(rt.run_query(q, 0), rt.vars());
            EXPECT_EQ(got, show_rows(want, fresh.vars())) << text << (engine ? "" : " (matcher alone)");
            EXPECT_FALSE(got.empty()) << text;
            EXPECT_EQ(rt.uncompiled_chain_runs(), 0u) << text << (engine ? "" : " (matcher alone)");

            // The same for a chain compiled for one run, as data manipulation runs its MATCH.
            Runtime once(*store_, runtime::dm::store_runtime_parts(*store_));
            once.set_join_engine_enabled(engine);
            const QueryOutput rows{QueryOutput::Rows{once.run_compiled_chain(q, 0)}};
            EXPECT_EQ(show_rows(rows, once.vars()), got) << text << (engine ? "" : " (matcher alone)");
            EXPECT_EQ(once.uncompiled_chain_runs(), 0u) << text << (engine ? "" : " (matcher alone)");
        }
    }
}


// A subquery evaluated after the source has handed over its rows (a RETURN
// item projected from collected or aggregated rows, a sort key of collected
// rows, one under DISTINCT, a nested one) runs from the operators compiled
// with the statement, as one evaluated while the source runs does.
TEST_F(DriverTest, SubqueriesEvaluatedAfterTheSourceRunFromTheStatementsCompiledOperators) {
    const struct {
        const char* text;
        std::vector<std::string> want;
    } cases[] = {
        {"MATCH (a:P) RETURN a.x AS x, VALUE { MATCH (b:P) WHERE b.x > a.x RETURN count(*) } AS n ORDER BY x",
         {"1, 3", "2, 2", "3, 1", "4, 0"}},
        {"MATCH (a:P) RETURN DISTINCT EXISTS { MATCH (b:P) WHERE b.x > a.x + 1 } AS e ORDER BY e",
         {"false", "true"}},
        {"MATCH (a:P) RETURN a.x AS x ORDER BY VALUE { MATCH (b:P) WHERE b.x < a.x RETURN count(*) } DESC",
         {"4", "3", "2", "1"}},
        {"MATCH (a:P)-[:K]->(b) RETURN sum(VALUE { MATCH (c:P) WHERE c.x > a.x RETURN count(*) }) AS s", {"6"}},
        {"MATCH (a:P)-[:K]->(b) RETURN a.x AS x, count(*) AS n, "
         "EXISTS { MATCH (c:P) WHERE c.x > a.x + 2 } AS e GROUP BY a.x ORDER BY x",
         {"1, 1, true", "2, 1, false", "3, 1, false"}},
        {"MATCH (a:P) RETURN a.x AS x, EXISTS { MATCH (b:P) WHERE b.x > a.x AND "
         "NOT EXISTS { MATCH (c:P) WHERE c.x > b.x } } AS e ORDER BY x LIMIT 3",
         {"1, true", "2, true", "3, true"}},
    };
    for (const bool engine : {true, false}) {
        for (const auto& [text, want] : cases) {
            Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
            rt.set_join_engine_enabled(engine);
            EXPECT_EQ(show(rt.run_query(compile(text), 0)), want) << text << (engine ? "" : " (matcher alone)");
            EXPECT_EQ(rt.uncompiled_chain_runs(), 0u) << text << (engine ? "" : " (matcher alone)");
        }
    }
}

// A repetition, a shortest search (the breadth-first shortcut, the general
// search, a restrictive mode) and a pinned shortest statement, in a body run
// for every outer row, build their operators once with the statement: the
// operators built do not grow with the outer rows, and the rows are those
// of the uncompiled route.
TEST_F(DriverTest, PathSearchesRunForEveryRowFromOperatorsBuiltOnce) {
    // Each body reads the outer `a` in a condition, so that it runs for
    // every outer row.
    const char* bodies[] = {
        "MATCH ANY SHORTEST (c WHERE c.x >= a.x)-[:K]->{1,}(b WHERE b.x = 3)",
        "MATCH SHORTEST 2 PATHS (c WHERE c.x >= a.x)-[:K]->{1,}(b WHERE b.x = 3)",
        "MATCH TRAIL (c WHERE c.x >= a.x)-[:K]->+(b WHERE b.x = 3)",
        "MATCH (c:P WHERE c.x >= a.x) MATCH ANY SHORTEST (c)-[:K]->{1,}(b WHERE b.x = 3)",
        "MATCH (c:P WHERE c.x >= a.x), ANY SHORTEST (c)-[:K]->{1,}(b WHERE b.x = 3)",
        "MATCH (c WHERE c.x >= a.x)-[:K]->{1,2}(b WHERE b.x = 3)",
    };
    for (const bool engine : {true, false}) {
        for (const char* body : bodies) {
            std::uint64_t built[2] = {0, 0};
            for (const int outer : {0, 1}) {
                const std::string text = std::string("MATCH (a:P) WHERE a.x ") + (outer == 0 ? "= 1" : "< 9") +
                                         " AND EXISTS { " + body + " }";
                const syntax::Query q = compile(text);
                Runtime fresh(*store_, runtime::dm::store_runtime_parts(*store_));
                fresh.set_join_engine_enabled(engine);
                const QueryOutput want{QueryOutput::Rows{fresh.run_match_chain(q, 0)}};

                Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
                rt.set_join_engine_enabled(engine);
                const std::vector<std::string> got = show_rows(rt.run_query(q, 0), rt.vars());
                EXPECT_EQ(got, show_rows(want, fresh.vars())) << text << (engine ? "" : " (matcher alone)");
                EXPECT_FALSE(got.empty()) << text;
                built[outer] = rt.pattern_ops_built();
            }
            EXPECT_EQ(built[1], built[0]) << body << (engine ? "" : " (matcher alone)");
        }
    }
}

}  // namespace
}  // namespace kelvra::testing
