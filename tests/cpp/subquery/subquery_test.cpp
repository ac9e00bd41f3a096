#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "subquery_fixture.hpp"

namespace kelvra::subquery_test {
namespace {

using runtime::engine::eval_exists;
using runtime::engine::eval_value_subquery;

// Nodes n0..n4 with x = 5, 3, 7, 9, 3 and the R edges n0->n1, n0->n2,
// n1->n2, n2->n4 (edge ids 0 to 3).
std::vector<std::int64_t> xs() { return {5, 3, 7, 9, 3}; }
std::vector<Edge> edges() { return {{0, 1}, {0, 2}, {1, 2}, {2, 4}}; }

// How a case sets up the join engine.
struct EngineSetup {
    const char* name;
    bool pin = true;
    std::set<std::uint32_t> declined;
    bool semi_join = false;
    // Keys answered by pinned runs before the semi join runs its body.
    std::size_t pinned_keys = 0;
};
const EngineSetup kSetups[] = {{"pinned", true, {}}, {"pin disabled", false, {}}, {"engine declines n2", true, {2}}};

class Subqueries : public ::testing::Test {
protected:
    void use(const EngineSetup& setup) {
        rt.subquery_state().reset();
        rt.subquery_state().settings.exists_pin = setup.pin;
        rt.subquery_state().settings.value_pin = setup.pin;
        rt.subquery_state().settings.semi_join = setup.semi_join;
        rt.subquery_state().settings.pinned_keys_before_semi_join = setup.pinned_keys;
        rt.declined_nodes = setup.declined;
        rt.log.clear();
    }

    // An outer row: "a" -> n0 etc.
    Assignment row(std::initializer_list<std::pair<std::string_view, PathValue>> bindings) {
        Assignment a;
        for (const auto& [name, v] : bindings) a.extend(rt.vars().intern(name), v);
        return a;
    }

    // "T", "F", or what went wrong.
    std::string exists(const Body& body, const Assignment& outer, bool negate = false) {
        const ExprResult r = eval_exists(rt, outer, body.query, body.id, negate);
        EXPECT_TRUE(rt.correlation().empty()) << "every pushed frame is popped";
        if (!r || !r->is_bool()) return "not a bool: " + eval_test::describe(r);
        return r->as_bool() ? "T" : "F";
    }
    Value value(const Body& body, const Assignment& outer) {
        const ExprResult r = eval_value_subquery(rt, outer, body.query, body.id);
        EXPECT_TRUE(rt.correlation().empty()) << "every pushed frame is popped";
        EXPECT_TRUE(r.has_value()) << eval_test::describe(r);
        return r ? *r : Value(std::string("error"));
    }

    FakeRuntime rt{xs(), edges()};
};

PathValue n(std::uint32_t id) { return PathValue::node(id); }

TEST_F(Subqueries, KeyedExistsAgreesWithAndWithoutPinnedRuns) {
    const Body body("MATCH (a)-[:R]->(b)");
    const std::uint32_t outer_a[] = {0, 1, 2, 3, 0, 3};
    const std::string want[] = {"T", "T", "T", "F", "T", "F"};
    const struct {
        std::size_t pinned_runs, chain_runs;
    } runs[] = {
        {4, 0},  // one pinned run per distinct a, memoised
        {0, 1},  // one full run; its key set answers every row
        {3, 1},  // the decline for n2 falls back to a full run, whose key set answers n3
    };
    for (std::size_t s = 0; s < std::size(kSetups); ++s) {
        use(kSetups[s]);
        for (std::size_t i = 0; i < std::size(outer_a); ++i) {
            const Assignment outer = row({{"a", n(outer_a[i])}});
            EXPECT_EQ(exists(body, outer), want[i]) << kSetups[s].name << " row " << i;
            EXPECT_EQ(exists(body, outer, true), want[i] == "T" ? "F" : "T") << kSetups[s].name << " row " << i;
        }
        EXPECT_EQ(rt.count("pinned"), runs[s].pinned_runs) << kSetups[s].name;
        EXPECT_EQ(rt.count("chain"), runs[s].chain_runs) << kSetups[s].name;
    }
    use(kSetups[0]);
    exists(body, row({{"a", n(0)}}));
    EXPECT_EQ(rt.log, (std::vector<std::string>{"pinned a=0 limit 1"}));
}

TEST_F(Subqueries, BodiesThatCannotBePinnedRunInFull) {
    const struct {
        const char* body;
        std::vector<std::pair<Assignment, std::string>> rows;
    } cases[] = {
        {"MATCH (a)~[:R]~(b)", {{row({{"a", n(3)}}), "F"}, {row({{"a", n(4)}}), "T"}}},
        {"MATCH (a) OPTIONAL MATCH (a)-[:R]->(b)", {{row({{"a", n(3)}}), "T"}, {row({{"a", n(0)}}), "T"}}},
        {"MATCH ANY SHORTEST (a)-[:R]->(b)", {{row({{"a", n(3)}}), "F"}, {row({{"a", n(1)}}), "T"}}},
        // A correlated variable bound to an edge.
        {"MATCH (a)-[e:R]->(b)",
         {{row({{"e", PathValue::directed_edge(1)}}), "T"}, {row({{"e", PathValue::directed_edge(9)}}), "F"}}},
    };
    for (const auto& c : cases) {
        use(kSetups[0]);
        const Body body(c.body);
        for (const auto& [outer, want] : c.rows) EXPECT_EQ(exists(body, outer), want) << c.body;
        EXPECT_EQ(rt.count("pinned"), 0u) << c.body;
        EXPECT_EQ(rt.count("chain"), 1u) << c.body;
    }
}

TEST_F(Subqueries, SemiJoinAnswersFromOneRunOfTheBody) {
    const PathValue null = PathValue::null();
    const struct {
        const char* body;
        std::vector<std::pair<Assignment, std::string>> rows;
        // The body mentions a variable it does not bind (read from the outer
        // row, or bound in a nested body): answered per key, not by a set.
        bool per_key = false;
    } cases[] = {
        {"MATCH (a)-[:R]->(b)",
         {{row({{"a", n(0)}}), "T"}, {row({{"a", n(3)}}), "F"}, {row({{"a", n(2)}}), "T"}, {row({{"a", n(4)}}), "F"},
          {row({{"a", n(99)}}), "F"}}},
        // The body's own condition and a nested subquery over its variables.
        {"MATCH (a)-[:R]->(b) WHERE b.x > 5", {{row({{"a", n(0)}}), "T"}, {row({{"a", n(2)}}), "F"}}},
        {"MATCH (a)-[:R]->(b) WHERE EXISTS { MATCH (b)-[:R]->(c) }",
         {{row({{"a", n(1)}}), "T"}, {row({{"a", n(2)}}), "F"}, {row({{"a", n(0)}}), "T"}},
         true},
        // Two correlated variables; an edge; a null the body's rows also bind.
        {"MATCH (a)-[:R]->(b)",
         {{row({{"a", n(0)}, {"b", n(2)}}), "T"}, {row({{"a", n(0)}, {"b", n(4)}}), "F"}}},
        {"MATCH (a)-[e:R]->(b)",
         {{row({{"e", PathValue::directed_edge(1)}}), "T"}, {row({{"e", PathValue::directed_edge(9)}}), "F"},
          {row({{"e", PathValue::undirected_edge(1)}}), "F"}}},
        {"MATCH (z) OPTIONAL MATCH (z)-[:R]->(a)",
         {{row({{"a", null}}), "T"}, {row({{"a", n(2)}}), "T"}, {row({{"a", n(0)}}), "F"}}},
        {"MATCH (a)-[:R]->(b) WHERE b.x = c.x",
         {{row({{"a", n(0)}, {"c", n(1)}}), "T"}, {row({{"a", n(0)}, {"c", n(3)}}), "F"}},
         true},
    };
    for (const auto& c : cases) {
        const Body body(c.body);
        for (const bool semi : {false, true}) {
            EngineSetup setup = kSetups[0];
            setup.semi_join = semi;
            use(setup);
            for (const auto& [outer, want] : c.rows) {
                EXPECT_EQ(exists(body, outer), want) << c.body << (semi ? ", semi join" : ", pinned");
                EXPECT_EQ(exists(body, outer, true), want == "T" ? "F" : "T") << c.body;
            }
            if (!semi || c.per_key) continue;
            EXPECT_EQ(rt.count("pinned"), 0u) << c.body;
            EXPECT_EQ(rt.count("chain cap 0"), 1u) << c.body;
        }
    }
}

// The first keys are answered by pinned runs, so that a selective outer
// statement never pays for a whole run of the body; from the bound on, one
// run of the body answers every key, those seen before included.
TEST_F(Subqueries, SemiJoinTakesOverAfterItsPinnedKeys) {
    const Body body("MATCH (a)-[:R]->(b)");
    EngineSetup setup = kSetups[0];
    setup.semi_join = true;
    setup.pinned_keys = 2;
    use(setup);
    const struct {
        std::uint32_t node;
        const char* want;
        std::size_t pinned;
        std::size_t body_runs;
    } steps[] = {{0, "T", 1, 0}, {3, "F", 2, 0}, {2, "T", 2, 1}, {4, "F", 2, 1}, {0, "T", 2, 1}, {3, "F", 2, 1}};
    for (const auto& step : steps) {
        EXPECT_EQ(exists(body, row({{"a", n(step.node)}})), step.want) << "n" << step.node;
        EXPECT_EQ(rt.count("pinned"), step.pinned) << "n" << step.node;
        EXPECT_EQ(rt.count("chain cap 0"), step.body_runs) << "n" << step.node;
    }
}

TEST_F(Subqueries, SemiJoinIsPlannedForBodiesOverTheirOwnVariablesWithoutRepetition) {
    const struct {
        const char* body;
        bool semi;
    } cases[] = {
        {"MATCH (a)-[:R]->(b)-[:R]->(c) WHERE c.x > 1", true},
        {"MATCH (a) OPTIONAL MATCH (a)-[:R]->(b)", true},
        {"MATCH (a)-[:R]->(b) WHERE b.x = c.x", false},
        {"MATCH (a)-[:R]->{1,3}(b)", false},
        {"MATCH (a)-[:R]->(b) WHERE EXISTS { MATCH (b)-[:R]->{1,2}(c) }", false},
    };
    for (const auto& c : cases) {
        const Body body(c.body);
        namespace detail = runtime::engine::detail;
        EXPECT_EQ(detail::semi_join_planned(*detail::plan_body(body.query, true)), c.semi) << c.body;
        EXPECT_FALSE(detail::semi_join_planned(*detail::plan_body(body.query, false))) << c.body;
    }
}

TEST_F(Subqueries, CorrelatedVariableBoundOnlyAsScalarMatchesNothing) {
    Assignment outer;
    outer.extend_scalar(rt.vars().intern("a"), Value(std::int64_t{0}));
    EXPECT_EQ(exists(Body("MATCH (a)-[:R]->(b)"), outer), "F");
    EXPECT_EQ(exists(Body("MATCH (a)-[:R]->(b)"), outer, true), "T");
    EXPECT_EQ(value(Body("MATCH (a)-[:R]->(b) RETURN count(b)"), outer), Value());
    EXPECT_TRUE(rt.log.empty());
}

TEST_F(Subqueries, UncorrelatedBodiesRunOncePerStatement) {
    FakeRuntime empty({}, {});
    const Body body("MATCH (z)");
    for (std::uint32_t a = 0; a < 3; ++a) {
        Assignment outer;
        outer.extend(empty.vars().intern("a"), n(a));
        const ExprResult r = eval_exists(empty, outer, body.query, body.id, false);
        ASSERT_TRUE(r && r->is_bool());
        EXPECT_FALSE(r->as_bool());
    }
    EXPECT_EQ(empty.log, (std::vector<std::string>{"chain cap 1"}));

    EXPECT_EQ(exists(body, row({{"a", n(0)}})), "T");
    EXPECT_EQ(exists(body, row({{"a", n(1)}}), true), "F");
    EXPECT_EQ(rt.count("chain"), 1u);
    rt.subquery_state().reset();  // a new statement
    EXPECT_EQ(exists(body, row({{"a", n(0)}})), "T");
    EXPECT_EQ(rt.count("chain"), 2u);

    // VALUE uses the empty key: a pinned run without pins (a body without
    // aggregates, or counting), or a full run for another aggregate; either
    // answers every later row.
    rt.log.clear();
    const Body largest("MATCH (z) RETURN z.x ORDER BY z.x DESC");
    const Body count("MATCH (z) RETURN count(z)");
    const Body max("MATCH (z) RETURN max(z.x)");
    for (std::uint32_t a = 0; a < 3; ++a) {
        EXPECT_EQ(value(largest, row({{"a", n(a)}})), Value(std::int64_t{9}));
        EXPECT_EQ(value(count, row({{"a", n(a)}})), Value(std::int64_t{5}));
        EXPECT_EQ(value(max, row({{"a", n(a)}})), Value(std::int64_t{9}));
    }
    EXPECT_EQ(rt.log, (std::vector<std::string>{"pinned limit 0", "pinned limit 0", "chain cap 0"}));
}

TEST_F(Subqueries, ParametersAreReadThroughTheCorrelationStackPerRow) {
    // c is only read: the body runs once per outer row, capped at one row.
    const Body body("MATCH (b)-[:R]->(d) WHERE b.x = c.x");
    const std::pair<std::uint32_t, std::string> cases[] = {{1, "T"}, {4, "T"}, {3, "F"}, {1, "T"}};
    for (const auto& [c, want] : cases) EXPECT_EQ(exists(body, row({{"c", n(c)}})), want) << "c=n" << c;
    EXPECT_EQ(rt.log, std::vector<std::string>(4, "chain cap 1"));

    // VALUE: the parameter stays visible to the projection.
    const Body above("MATCH (b) WHERE b.x > c.x RETURN count(b)");
    EXPECT_EQ(value(above, row({{"c", n(1)}})), Value(std::int64_t{3}));
    EXPECT_EQ(value(above, row({{"c", n(3)}})), Value(std::int64_t{0}));
    EXPECT_EQ(value(Body("MATCH (b) WHERE b.x = c.x RETURN c.x"), row({{"c", n(1)}})), Value(std::int64_t{3}));
}

TEST_F(Subqueries, CorrelatedBodiesSeeTheirParameters) {
    // a ties the body to the row by identity, c is read in its condition:
    // the answers depend on both, and memoised answers on c's value too.
    const Body body("MATCH (a)-[:R]->(b) WHERE b.x = c.x");
    const struct {
        std::uint32_t a, c;
        const char* want;
    } rows[] = {{0, 1, "T"}, {0, 3, "F"}, {1, 2, "T"}, {1, 1, "F"}, {0, 1, "T"}, {0, 4, "T"}};
    const struct {
        std::size_t pinned_runs, chain_runs;
    } runs[] = {{5, 0}, {0, 4}, {5, 0}};
    for (std::size_t s = 0; s < std::size(kSetups); ++s) {
        use(kSetups[s]);
        for (const auto& r : rows) {
            EXPECT_EQ(exists(body, row({{"a", n(r.a)}, {"c", n(r.c)}})), r.want)
                << kSetups[s].name << " a=n" << r.a << " c=n" << r.c;
        }
        EXPECT_EQ(rt.count("pinned"), runs[s].pinned_runs) << kSetups[s].name;
        EXPECT_EQ(rt.count("chain"), runs[s].chain_runs) << kSetups[s].name;
    }

    const Body smallest_above("MATCH (a)-[:R]->(b) WHERE b.x > c.x RETURN b.x ORDER BY b.x");
    for (const EngineSetup& setup : kSetups) {
        use(setup);
        EXPECT_EQ(value(smallest_above, row({{"a", n(0)}, {"c", n(1)}})), Value(std::int64_t{7})) << setup.name;
        EXPECT_EQ(value(smallest_above, row({{"a", n(0)}, {"c", n(3)}})), Value()) << setup.name;
        EXPECT_EQ(value(smallest_above, row({{"a", n(0)}, {"c", n(4)}})), Value(std::int64_t{7})) << setup.name;
    }
}

TEST_F(Subqueries, ValuePerKeyWithOrderingAndAggregates) {
    const std::uint32_t outer_a[] = {0, 1, 2, 3, 0};
    const Value null;
    const auto i = [](std::int64_t v) { return Value(v); };
    const struct {
        const char* body;
        std::vector<Value> want;
        // Pinned and full runs per engine setup.
        std::size_t pinned[3], chain[3];
    } cases[] = {
        {"MATCH (a)-[:R]->(b) RETURN b.x ORDER BY b.x", {i(3), i(7), i(3), null, i(3)}, {4, 0, 3}, {0, 1, 1}},
        {"MATCH (a)-[:R]->(b) RETURN b.x ORDER BY b.x DESC", {i(7), i(7), i(3), null, i(7)}, {4, 0, 3}, {0, 1, 1}},
        // Counts take a key's rows in any order: pinned; an a without rows
        // gives the count over no rows.
        {"MATCH (a)-[:R]->(b) RETURN count(b)", {i(2), i(1), i(1), i(0), i(2)}, {4, 0, 3}, {0, 1, 1}},
        {"MATCH (a)-[:R]->(b) RETURN count(DISTINCT b.x)", {i(2), i(1), i(1), i(0), i(2)}, {4, 0, 3}, {0, 1, 1}},
        // Other aggregates: never pinned.
        {"MATCH (a)-[:R]->(b) RETURN max(b.x)", {i(7), i(7), i(3), null, i(7)}, {0, 0, 0}, {1, 1, 1}},
        {"MATCH (a)-[:R]->(b) RETURN b.x LIMIT 0", {null, null, null, null, null}, {4, 0, 3}, {0, 1, 1}},
    };
    for (const auto& c : cases) {
        const Body body(c.body);
        for (std::size_t s = 0; s < std::size(kSetups); ++s) {
            use(kSetups[s]);
            for (std::size_t r = 0; r < std::size(outer_a); ++r) {
                EXPECT_EQ(value(body, row({{"a", n(outer_a[r])}})), c.want[r])
                    << c.body << ", " << kSetups[s].name << ", a=n" << outer_a[r];
            }
            EXPECT_EQ(rt.count("pinned"), c.pinned[s]) << c.body << ", " << kSetups[s].name;
            EXPECT_EQ(rt.count("chain"), c.chain[s]) << c.body << ", " << kSetups[s].name;
        }
    }
}

TEST_F(Subqueries, RowsTiedByDifferentVariablesUseSeparateEntries) {
    // The first row ties the body by a alone, the later ones by a and b: the
    // key set of a's full run must not answer them.
    const Body body("MATCH (a)-[:R]->(b)");
    use(kSetups[1]);
    EXPECT_EQ(exists(body, row({{"a", n(0)}})), "T");
    EXPECT_EQ(exists(body, row({{"a", n(0)}, {"b", n(2)}})), "T");
    EXPECT_EQ(exists(body, row({{"a", n(0)}, {"b", n(4)}})), "F");
    EXPECT_EQ(exists(body, row({{"a", n(2)}, {"b", n(4)}})), "T");
    EXPECT_EQ(rt.count("chain"), 2u);
}

TEST_F(Subqueries, NestedBodyReadingAnEnclosingParameterIsNotMemoised) {
    // The inner body reads c, which only the outer subquery's frame binds;
    // its answer changes with c, so it must not be kept across outer rows
    // (pinned runs reuse one copy of the outer pattern, so the inner
    // subquery keeps its identity from row to row).
    const Body body("MATCH (a)-[:R]->(b) WHERE EXISTS { MATCH (d) WHERE d.x > c.x }");
    for (const EngineSetup& setup : kSetups) {
        use(setup);
        EXPECT_EQ(exists(body, row({{"a", n(0)}, {"c", n(1)}})), "T") << setup.name;
        EXPECT_EQ(exists(body, row({{"a", n(0)}, {"c", n(3)}})), "F") << setup.name;
        EXPECT_EQ(exists(body, row({{"a", n(3)}, {"c", n(1)}})), "F") << setup.name;
        EXPECT_EQ(exists(body, row({{"a", n(1)}, {"c", n(1)}})), "T") << setup.name;
    }
}

TEST(SubquerySettingsEnv, AnyValidTextDisablesAPin) {
    const struct {
        const char* var;
        bool runtime::engine::SubquerySettings::* field;
    } switches[] = {{"KELVRA_DISABLE_EXISTS_PIN", &runtime::engine::SubquerySettings::exists_pin},
                    {"KELVRA_DISABLE_VALUE_SUBQUERY_PIN", &runtime::engine::SubquerySettings::value_pin},
                    {"KELVRA_DISABLE_SEMI_JOIN", &runtime::engine::SubquerySettings::semi_join}};
    const struct {
        const char* value;  // null: unset
        bool pin;
    } values[] = {{nullptr, true}, {"", false}, {"0", false}, {"\xff", true}};
    for (const auto& sw : switches) {
        for (const auto& v : values) {
            if (v.value == nullptr) {
                ::unsetenv(sw.var);
            } else {
                ::setenv(sw.var, v.value, 1);
            }
            EXPECT_EQ(runtime::engine::SubquerySettings::from_env().*sw.field, v.pin)
                << sw.var << "=" << (v.value ? v.value : "(unset)");
        }
        ::unsetenv(sw.var);
    }
}

}  // namespace
}  // namespace kelvra::subquery_test
