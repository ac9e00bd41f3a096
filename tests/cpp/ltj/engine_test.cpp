// The join engine's own answers: paths and bindings are built as the
// pattern reads, it declines what it cannot answer, pins and folds fix
// variables, and the debug lines report what the search did. Its rows
// through the runtime, against the matcher's, are in
// tests/statements/engine_rows.test.
#include <gtest/gtest.h>

#include "runtime/dm/runtime_parts.hpp"
#include "runtime/ltj/ltj_entry.hpp"
#include "engine_fixture.hpp"
#include "ltj_fixture.hpp"

namespace kelvra::testing {
namespace {

using test::ScopedEnv;

TEST_F(EngineTest, ParallelEdgesGiveOneRowEachAndLimitsCutTheSearch) {
    const auto out = offer("MATCH (a:P)-[e:K]->(b:P)");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, (std::vector<std::string>{"a=n0 b=n1 e=e0 [n0 e0 n1 ]", "a=n0 b=n1 e=e1 [n0 e1 n1 ]"}));
    EXPECT_EQ(offer("MATCH (a)-[e:K]->(b)", 1)->size(), 1u);
}

TEST_F(EngineTest, EdgeCombinationsAtTheLeafVaryTheFirstPatternFastest) {
    // Both patterns bind the parallel edges e0 and e1 between a and b.
    const std::string text = "MATCH (x)-[e:K]->(y), (x)-[f:K]->(y)";
    const std::vector<std::string> all{
        "e=e0 f=e0 x=n0 y=n1 [n0 e0 n1 ][n0 e0 n1 ]", "e=e1 f=e0 x=n0 y=n1 [n0 e1 n1 ][n0 e0 n1 ]",
        "e=e0 f=e1 x=n0 y=n1 [n0 e0 n1 ][n0 e1 n1 ]", "e=e1 f=e1 x=n0 y=n1 [n0 e1 n1 ][n0 e1 n1 ]",
        "e=e2 f=e2 x=n1 y=n2 [n1 e2 n2 ][n1 e2 n2 ]"};
    EXPECT_EQ(*offer(text), all);
    // A limit stops the search inside one binding's combinations.
    EXPECT_EQ(*offer(text, 2), (std::vector<std::string>(all.begin(), all.begin() + 2)));
}

TEST_F(EngineTest, PathsFollowThePatternsReadingDirection) {
    EXPECT_EQ(*offer("MATCH (a:Q)<-[e:L]-(b:P)"), (std::vector<std::string>{"a=n2 b=n1 e=e2 [n2 e2 n1 ]"}));
    // Each join side with triples gives a path; a lone node side an empty one.
    EXPECT_EQ(*offer("MATCH (x:P&Q), (x)-[e:K]->(y)"), (std::vector<std::string>{"e=e2 x=n1 y=n2 [][n1 e2 n2 ]"}));
    EXPECT_EQ(*offer("MATCH (x)-[e:K]->(y:Q), (x:P&Q)"), (std::vector<std::string>{"e=e2 x=n1 y=n2 [n1 e2 n2 ]"}));
    // Anonymous nodes and labels stay out of the rows.
    EXPECT_EQ(*offer("MATCH (a:P&Q)-[:K]->()-[:L]->(c:Q)"), (std::vector<std::string>{"a=n1 c=n2 [n1 e2 n2 e3 n2 ]"}));
}

TEST_F(EngineTest, DeclinesWhatItCannotAnswer) {
    EXPECT_FALSE(offer("MATCH (a)"));
    EXPECT_FALSE(offer("MATCH (a)-[e]->(b), (c)"));          // c in no triple
    EXPECT_FALSE(offer("MATCH (a)-[e]->{1,2}(b)"));
    {
        ScopedEnv off("KELVRA_DISABLE_ANYDIR_LTJ", "");
        EXPECT_FALSE(offer("MATCH (a)-[e]-(b)"));
    }
    EXPECT_TRUE(offer("MATCH (a)-[e]-(b)"));
    // A label no edge carries: present and empty.
    EXPECT_EQ(offer("MATCH (a)-[e:Missing]->(b)"), std::vector<std::string>{});
}

TEST_F(EngineTest, CallerPinsFixVariablesAndMustPassTheirFilters) {
    Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
    const syntax::Query q = testing::compile(*store_, "MATCH (a:P)-[e:L]->(b)");
    const syntax::PathPattern p = q.collapsed_pattern();
    const auto texts = [&](const runtime::engine::Pin& pin) {
        const std::optional<runtime::IntermediateResult> rows = rt.offer_to_engine(p, 0, std::span(&pin, 1));
        std::vector<std::string> out;
        for (const auto& row : *rows) out.push_back(row_text(row, rt.vars()));
        return out;
    };
    EXPECT_EQ(texts({"a", 1}), (std::vector<std::string>{"a=n1 b=n2 e=e2 [n1 e2 n2 ]", "a=n1 b=n3 e=e7 [n1 e7 n3 ]"}));
    // c has an L edge but is not a P: the pinned node must carry the label.
    EXPECT_TRUE(texts({"a", 2}).empty());
    // A pin of a name the pattern lacks is ignored.
    EXPECT_EQ(texts({"zz", 0}).size(), 2u);
}

TEST_F(EngineTest, EqualityFoldPinsThroughTheIndexAndReportsPins) {
    ScopedEnv debug("KELVRA_DEBUG_INDEXES", "1");
    ::testing::internal::CaptureStderr();
    const auto one = offer("MATCH (a:P {x: 2})-[e]->(b)");
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), 2u);  // b->c, b->d
    EXPECT_NE(err.find("ltj: pinned 1 variable(s) via secondary index: [\"a=1\"]\n"), std::string::npos) << err;
    // No node for the key: present and empty before any search.
    EXPECT_EQ(offer("MATCH (a:P {x: 7})-[e]->(b)"), std::vector<std::string>{});
    {
        ScopedEnv off("KELVRA_DISABLE_INDEX_FOLD", "");
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(offer("MATCH (a:P {x: 2})-[e]->(b)")->size(), 2u);
        EXPECT_EQ(::testing::internal::GetCapturedStderr().find("pinned"), std::string::npos);
    }
}

TEST_F(EngineTest, PinsOfOneVariableMustAgreeAndEdgePinsAreDeclined) {
    using runtime::engine::Pin;
    Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_));
    const auto count = [&](std::string_view text, std::vector<Pin> pins) -> std::optional<std::size_t> {
        const syntax::Query q = testing::compile(*store_, text);
        const std::optional<runtime::IntermediateResult> rows = rt.offer_to_engine(q.collapsed_pattern(), 0, pins);
        if (!rows) return std::nullopt;
        return rows->size();
    };
    // The fold pins a to b (x = 2); a caller's pin elsewhere leaves no row,
    // the same node keeps b's two rows.
    EXPECT_EQ(count("MATCH (a:P {x: 2})-[e]->(c)", {{"a", 0}}), 0u);
    EXPECT_EQ(count("MATCH (a:P {x: 2})-[e]->(c)", {{"a", 1}}), 2u);
    // Two caller pins of one variable.
    EXPECT_EQ(count("MATCH (a)-[e:K]->(c)", {{"a", 0}, {"a", 1}}), 0u);
    EXPECT_EQ(count("MATCH (a)-[e:K]->(c)", {{"a", 0}, {"a", 0}}), 2u);
    // An edge variable is no variable of the search: the pin is not honoured
    // by ignoring it.
    EXPECT_EQ(count("MATCH (a)-[e:K]->(c)", {{"e", 0}}), std::nullopt);
}

TEST_F(EngineTest, DebugVeoLineReportsTheSearch) {
    ScopedEnv debug("KELVRA_DEBUG_VEO", "");
    {
        ScopedEnv veo("KELVRA_VEO", "Simple");
        ::testing::internal::CaptureStderr();
        offer("MATCH (a)-[e:K]->(b)");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ltj: veo=simple vars=2 visits=4 rows=3\n");
    }
    ::testing::internal::CaptureStderr();
    offer("MATCH (a)-[e]->(b)-[f]->(c)");
    EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("ltj: veo=adaptive vars=5 ", 0), 0u);
}

// Runs of one planned pattern within a statement: those without pins take
// the order and count route settled at planning (when the plan is printed)
// or by the second of them, a pinned one chooses its own, and none of them
// changes what the next run takes. Each answer is the one of an offer of
// the pattern made unplanned.
TEST_F(EngineTest, PlannedRunsTakeTheSettledRouteAndLeaveItForTheNext) {
    using runtime::engine::Pin;
    // Takes the counts of a consumer that reads nothing, or the rows'
    // bindings as text.
    struct Taken final : runtime::engine::RowConsumer {
        bool counting = false;
        const runtime::VarTable* vars = nullptr;
        std::uint64_t n = 0;
        std::vector<std::string> rows;
        Content content() const override { return counting ? Content::Nothing : Content::Bindings; }
        bool accept(runtime::ResultRow& row) override { return accept_count(row, 1); }
        bool accept_count(runtime::ResultRow& row, std::uint64_t count) override {
            n += count;
            if (!counting) rows.push_back(row_text(row, *vars) + "x" + std::to_string(count));
            return true;
        }
    };
    const struct {
        std::string_view query;
        std::string_view settled;  // in the planned print
        std::uint64_t all;
        std::uint64_t pinned;      // a at n1
    } cases[] = {
        // A tree, counted by elimination.
        {"MATCH (a:P)-[:K]->(b)-[:L]->(c)", "; count: tree count by elimination rooted at ", 5, 1},
        // A cycle, counted by the search with an order that adapts.
        {"MATCH (a)-[:K]->(b)-[:K]->(c)-[]->(a)", "; count: search", 2, 0},
    };
    for (const auto& [c, printed] : {std::pair{cases[0], true}, std::pair{cases[0], false}, std::pair{cases[1], true},
                                     std::pair{cases[1], false}}) {
        SCOPED_TRACE(std::string(c.query) + (printed ? " (printed)" : ""));
        runtime::ltj::StoreJoinEngine engine(*store_);
        runtime::VarTable vars;
        runtime::Budget budget;
        const syntax::Query q = testing::compile(*store_, c.query);
        const syntax::PathPattern pattern = q.collapsed_pattern();
        const runtime::engine::IndexHandle index = engine.load_triple_index();
        const auto planned = engine.plan(pattern, index, nullptr, printed);
        if (printed) {
            EXPECT_EQ(planned->describe().rfind("order settled at planning: ", 0), 0u) << planned->describe();
            EXPECT_NE(planned->describe().find(c.settled), std::string::npos) << planned->describe();
        }
        engine.begin_statement();
        const runtime::engine::OfferScope scope{index, nullptr, &budget, &vars, {}, {}};
        const std::unique_ptr<runtime::engine::JoinOffer> offer = engine.prepare(planned, scope);
        const std::unique_ptr<runtime::engine::JoinOffer> unplanned = engine.prepare(pattern, scope);
        ASSERT_TRUE(offer && unplanned);
        const auto run = [&](runtime::engine::JoinOffer& o, bool counting, std::vector<Pin> pins) {
            Taken taken;
            taken.counting = counting;
            taken.vars = &vars;
            EXPECT_TRUE(o.stream(pins, {}, taken));
            return taken;
        };
        const Pin at_b{"a", 1};
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(run(*offer, true, {}).n, c.all);
            EXPECT_EQ(run(*offer, true, {at_b}).n, c.pinned);
            const Taken rows = run(*offer, false, {});
            EXPECT_EQ(rows.n, c.all);
            EXPECT_EQ(rows.rows, run(*unplanned, false, {}).rows);
            EXPECT_EQ(run(*offer, false, {at_b}).rows, run(*unplanned, false, {at_b}).rows);
        }
    }
}

}  // namespace
}  // namespace kelvra::testing
