// Concatenations: the join engine's answer first, steps from the last node,
// self-loops as steps, edge variables bound twice, filtered edges, the
// junction-node join, and the limit pushed into the steps.
#include <gtest/gtest.h>

#include "match_support.hpp"

namespace kelvra::test {
namespace {

using Rows = std::vector<std::string>;

class ConcatTest : public ::testing::Test, protected MatchFixture {
protected:
    void SetUp() override { build_people(store); }
};

TEST_F(ConcatTest, StepsExtendThePathAndBindEveryVariable) {
    EXPECT_EQ(run(cat(N("a", L("Person")), E(PK::EdgeRight, "e"), N("b"))),
              (Rows{"n0 d0 n1 | a=n0 b=n1 e=d0", "n1 d1 n3 | a=n1 b=n3 e=d1", "n1 d4 n1 | a=n1 b=n1 e=d4"}));
    EXPECT_EQ(run(cat(N("a", L("City")), E(PK::EdgeLeft, "e"), N("b", L("Person")))),
              Rows{"n3 d1 n1 | a=n3 b=n1 e=d1"});
    // A node pattern after a step tests the end node.
    EXPECT_EQ(run(cat(N("a"), E(PK::EdgeRight), N("b", L("City")))), Rows{"n1 d1 n3 | a=n1 b=n3"});
}

TEST_F(ConcatTest, AVariableBoundEarlierMustMeetTheSameElement) {
    // (a)-[e]->(b)-[e]->(c): only the self-loop follows itself.
    EXPECT_EQ(run(cat(N("a"), E(PK::EdgeRight, "e"), N("b"), E(PK::EdgeRight, "e"), N("c"))),
              Rows{"n1 d4 n1 d4 n1 | a=n1 b=n1 c=n1 e=d4"});
    // (a)-[]->(a): a node variable bound at both ends.
    EXPECT_EQ(run(cat(N("a"), E(PK::EdgeRight), N("a"))), Rows{"n1 d4 n1 | a=n1"});
}

TEST(ConcatSelfLoopTest, UndirectedSelfLoopIsOneStepHoweverTheStoreListsIt) {
    for (const bool stored : {true, false}) {
        MatchFixture f;
        build_people(f.store, stored);
        EXPECT_EQ(f.run(cat(N("a", LabelType::empty()), E(PK::EdgeUndirected, "e"), N("b"))),
                  (Rows{"n2 u2 n0 | a=n2 b=n0 e=u2", "n2 u3 n2 | a=n2 b=n2 e=u3"}))
            << (stored ? "listed twice" : "listed once");
        // Any direction over a directed self-loop: once forward, once backward.
        EXPECT_EQ(f.run(cat(N("a", L("Admin")), E(PK::EdgeAnyDirection, "e", L("SELF")), N("b"))),
                  (Rows{"n1 d4 n1 | a=n1 b=n1 e=d4", "n1 d4 n1 | a=n1 b=n1 e=d4"}));
    }
}

TEST_F(ConcatTest, AnyDirectionStepsForwardThenBackwardThenUndirectedUnderTheLimit) {
    const PathPattern p = cat(N("a", L("Person")), E(PK::EdgeAnyDirection, "e"), N("b"));
    const Rows all{"n0 d0 n1 | a=n0 b=n1 e=d0", "n1 d1 n3 | a=n1 b=n3 e=d1", "n1 d4 n1 | a=n1 b=n1 e=d4",
                   "n1 d0 n0 | a=n1 b=n0 e=d0", "n1 d4 n1 | a=n1 b=n1 e=d4", "n0 u2 n2 | a=n0 b=n2 e=u2"};
    // The node test after the edge is a step of its own; its limit stops it.
    EXPECT_EQ(run(p), all);
    for (std::size_t limit : {1u, 4u, 6u, 7u})
        EXPECT_EQ(run(p, limit), Rows(all.begin(), all.begin() + std::min<std::size_t>(limit, all.size())));
}

TEST_F(ConcatTest, JoinEngineAnswerIsTakenAndItsConditionsApplied) {
    ResultRow r1(model::Path{{model::PathValue::node(0)}}, Assignment::from_optional(vars.intern("a"), model::PathValue::node(0)));
    ResultRow r2(model::Path{{model::PathValue::node(1)}}, Assignment::from_optional(vars.intern("a"), model::PathValue::node(1)));
    hooks.engine_answer = IntermediateResult{r1, r2};
    EXPECT_EQ(run(cat(N("a"), N("b"))), (Rows{"n0 | a=n0", "n1 | a=n1"}));
    // A condition inside the offered pattern holds for the kept rows only.
    const PathPattern filtered = cat(PathPattern::filter(N("a"), attr_cmp("a", "age", BinOp::Gt, model::Value(std::int64_t{35}))),
                                     N("b"));
    EXPECT_EQ(run(filtered), Rows{"n1 | a=n1"});
    EXPECT_EQ(run(cat(N("a"), N("b")), 1), Rows{"n0 | a=n0"});
    EXPECT_EQ(hooks.engine_offers, 3);
}

TEST_F(ConcatTest, DeclinedConcatOffersItsLeftConcatenationAgain) {
    run(cat(N("a"), E(PK::EdgeRight), N("b")));
    EXPECT_EQ(hooks.engine_offers, 2);
}

TEST_F(ConcatTest, FilteredEdgeSeesTheLeftBindings) {
    // (a)-[e WHERE e.since > a.age]->(b)
    const Expr cond = Expr::binop(BinOp::Gt, Expr::attr("e", "since"), Expr::attr("a", "age"));
    const PathPattern p = cat(N("a"), PathPattern::filter(E(PK::EdgeRight, "e"), cond.clone()));
    EXPECT_EQ(run(p), Rows{"n0 d0 n1 | a=n0 e=d0"});
    EXPECT_EQ(run(cat(N("a"), PathPattern::filter(E(PK::EdgeAnyDirection, "e"), cond.clone()))),
              (Rows{"n0 d0 n1 | a=n0 e=d0", "n1 d0 n0 | a=n1 e=d0"}));
}

TEST_F(ConcatTest, OtherRightSidesAreMatchedAloneAndJoinedOnTheJunctionNode) {
    // (a:Person) followed by (-[e]->(b)) as one sub-pattern.
    const PathPattern p = PathPattern::concat(N("a", L("Person")), cat(E(PK::EdgeRight, "e"), N("b", L("City"))));
    EXPECT_EQ(run(p), Rows{"n1 d1 n3 | a=n1 b=n3 e=d1"});
    // A filter over a node right side is joined the same way, bindings unified.
    const PathPattern q = cat(N("a"), E(PK::EdgeRight, "e"),
                              PathPattern::filter(N("a"), attr_cmp("a", "name", BinOp::Eq, model::Value("bob"))));
    EXPECT_EQ(run(q), Rows{"n1 d4 n1 | a=n1 e=d4"});
    // A repetition on the right is offered to the seeded evaluator first.
    run(PathPattern::concat(N("a"), PathPattern::repeat(E(PK::EdgeRight), 1, 2)));
    EXPECT_EQ(hooks.calls, Rows{"seeded"});
}

}  // namespace
}  // namespace kelvra::test
