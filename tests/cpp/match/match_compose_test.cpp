// Unions, "?", filters, bounded repetitions, joins, named paths and path
// search prefixes.
#include <gtest/gtest.h>

#include "match_support.hpp"

namespace kelvra::test {
namespace {

using Rows = std::vector<std::string>;
using syntax::PathMode;
using syntax::PathPrefix;
using syntax::PathSearch;

// Each test gets its own fixture, and SetUp fills its store through build_people. The node and
// edge names in the expected rows (n0 to n3, d0, d1, d4) are elements of that graph. Each row
// reads as the path, then "|", then the bound variables in name order.
class ComposeTest : public ::testing::Test, protected MatchFixture {
protected:
    void SetUp() override { build_people(store); }
};

TEST_F(ComposeTest, UnionFillsTheOtherBranchesVariablesWithNull) {
    // Each union row binds only the variables of its own branch, so the other branch's variable is
    // listed as null. Here n1 is the only Admin and n3 the only City.
    const PathPattern p = PathPattern::union_(N("a", L("Admin")), N("b", L("City")));
    EXPECT_EQ(run(p), (Rows{"n1 | a=n1 b=null", "n3 | a=null b=n3"}));
}

TEST_F(ComposeTest, UnionWithLimitSkipsTheSecondBranchOnceTheFirstFillsIt) {
    const PathPattern p = PathPattern::union_(
        N("a"), PathPattern::filter(N("b"), attr_cmp("b", "age", BinOp::Gt, model::Value(std::int64_t{0}))));
    // With limit 1, the first branch's n0 already fills the limit. The second branch's filter is
    // never evaluated, so expr_calls stays 0.
    EXPECT_EQ(run(p, 1), Rows{"n0 | a=n0 b=null"});
    EXPECT_EQ(hooks.expr_calls, 0);
    // Short of the limit, the second branch gets what is left of it.
    EXPECT_EQ(run(PathPattern::union_(N("a", L("Admin")), N("b")), 3),
              (Rows{"n1 | a=n1 b=null", "n0 | a=null b=n0", "n1 | a=null b=n1"}));
}

TEST_F(ComposeTest, QuestionedZeroLengthRowsLeaveTheVariablesUnbound) {
    const PathPattern p = PathPattern::questioned(cat(N("a", L("City")), E(PK::EdgeLeft, "e"), N("b")));
    // Every node gets a zero-length row with nothing bound, and these rows come before the single
    // match of the inner path (n3 back to n1 over d1). With limit 2, only the first two
    // zero-length rows remain.
    EXPECT_EQ(run(p), (Rows{"n0 |", "n1 |", "n2 |", "n3 |", "n3 d1 n1 | a=n3 b=n1 e=d1"}));
    EXPECT_EQ(run(p, 2), (Rows{"n0 |", "n1 |"}));
}

TEST_F(ComposeTest, FilterKeepsOnlyRowsWhoseConditionIsTrue) {
    struct Case {
        const char* what;
        Expr cond;
        Rows rows;
    };
    // A row is kept only when the condition is true. Null, the integer 1, an unbound variable and
    // a comparison against a property the node lacks all drop every row.
    Case cases[] = {
        {"true for some", attr_cmp("a", "age", BinOp::Ge, model::Value(std::int64_t{30})), {"n0 | a=n0", "n1 | a=n1"}},
        {"null drops", Expr::constant(model::Value()), {}},
        {"non-boolean drops", Expr::constant(model::Value(std::int64_t{1})), {}},
        {"error drops", Expr::var("nobody"), {}},
        {"missing property compares as null", attr_cmp("a", "since", BinOp::Eq, model::Value(std::int64_t{1})), {}},
    };
    // The loop takes each case by non-const reference so its condition can be moved into the
    // filter. Each case is therefore usable once.
    for (Case& c : cases) EXPECT_EQ(run(PathPattern::filter(N("a"), std::move(c.cond))), c.rows) << c.what;
    // A constant true condition keeps every node, so the limit alone decides the count.
    EXPECT_EQ(run(PathPattern::filter(N("a"), Expr::constant(model::Value(true))), 3).size(), 3u);
}

PathPattern knows_or_lives(std::size_t lb, std::optional<std::size_t> ub) {
    // Repeats a rightward edge bound to e and labelled KNOWS or LIVES between lb and ub times. An
    // empty ub leaves the count unbounded.
    return PathPattern::repeat(E(PK::EdgeRight, "e", LabelType::or_(L("KNOWS"), L("LIVES"))), lb, ub);
}

TEST_F(ComposeTest, BoundedRepetitionLevels) {
    const Rows zero{"n0 | e=[]", "n1 | e=[]", "n2 | e=[]", "n3 | e=[]"};
    const Rows one{"n0 d0 n1 | e=[d0]", "n1 d1 n3 | e=[d1]"};
    const Rows two{"n0 d0 n1 d1 n3 | e=[d0 d1]"};
    EXPECT_EQ(run(knows_or_lives(0, 0)), zero);
    // A lower bound above the upper bound gives no rows at all.
    EXPECT_EQ(run(knows_or_lives(3, 2)), Rows{});
    EXPECT_EQ(run(knows_or_lives(2, 3)), two);
    // Rows come level by level: the level-one rows d0 and d1 come before the level-two row d0 d1.
    EXPECT_EQ(run(knows_or_lives(1, 2)), (Rows{one[0], one[1], two[0]}));
    Rows all = zero;
    all.insert(all.end(), one.begin(), one.end());
    all.insert(all.end(), two.begin(), two.end());
    // Four zero-level rows plus two at level one plus one at level two gives the seven rows of
    // all.
    EXPECT_EQ(run(knows_or_lives(0, 5)), all);
    // A limit keeps a prefix of the level order. Limit 7 is exactly every row.
    for (std::size_t limit : {2u, 5u, 7u}) EXPECT_EQ(run(knows_or_lives(0, 5), limit), Rows(all.begin(), all.begin() + limit));
    // An inner pattern without matches leaves only the zero-iteration rows.
    EXPECT_EQ(run(PathPattern::repeat(E(PK::EdgeRight, "e", L("Ghost")), 0, 2)), zero);
}

TEST_F(ComposeTest, RepetitionOfAPathGroupsEveryInnerVariable) {
    // (-[e]->(m)){2,2} over the directed self-loop of n1.
    const PathPattern p = PathPattern::repeat(cat(E(PK::EdgeRight, "e", L("SELF")), N("m")), 2, 2);
    // Each variable inside the repeated path becomes a list with one entry per iteration. Here the
    // self-loop d4 is taken twice, and m holds n1 twice.
    EXPECT_EQ(run(p), Rows{"n1 d4 n1 d4 n1 | e=[d4 d4] m=[n1 n1]"});
}

TEST_F(ComposeTest, RepetitionStopsExtendingWhenTheBudgetExpires) {
    // Once the three level-one candidates are spent, no row is extended further. Only the two
    // single-edge rows remain, and d0 d1 is never reached.
    hooks.budget_expires_after = 3;  // the three candidates of level 1
    EXPECT_EQ(run(knows_or_lives(1, 3)), (Rows{"n0 d0 n1 | e=[d0]", "n1 d1 n3 | e=[d1]"}));
}

TEST_F(ComposeTest, UnboundedRepetitionFollowsTheInnermostPrefix) {
    Matcher m(store, vars, hooks, settings);
    const PathPattern rep = knows_or_lives(1, std::nullopt);
    // An unbounded repetition run without any enclosing search prefix throws InternalError.
    EXPECT_THROW(m.run_path_pattern(rep, 0), support::InternalError);
    auto selected = [&](PathPrefix prefix, PathPattern inner) { return PathPattern::selected(prefix, std::move(inner)); };
    m.run_path_pattern(selected({PathMode::Trail, PathSearch::any(1)}, rep.clone()), 0);
    m.run_path_pattern(selected({PathMode::Walk, PathSearch::shortest_groups(2)}, rep.clone()), 5);
    // The inner prefix wins; the outer one is back for the next repetition.
    m.run_path_pattern(selected({PathMode::Acyclic, PathSearch::all()},
                                PathPattern::join(selected({PathMode::Walk, PathSearch::shortest_paths(3)}, rep.clone()),
                                                  rep.clone())),
                       0);
    // Each selected repetition reports its mode or shortest call and then its prefix. In the
    // nested case, the inner shortest 3 applies to its own repetition, and the outer acyclic
    // prefix applies to the sibling repetition.
    EXPECT_EQ(hooks.calls, (Rows{"mode TRAIL lb 1 limit 0", "prefix ANY 1 TRAIL", "shortest lb 1 k 2 groups limit 0",
                                 "prefix SHORTEST 2 GROUPS", "shortest lb 1 k 3 paths limit 0",
                                 "prefix SHORTEST 3 PATHS", "mode ACYCLIC lb 1 limit 0", "prefix ACYCLIC"}));
    // After the runs, the path search context is back to its default value.
    EXPECT_EQ(m.path_search_context(), runtime::engine::PathSearchContext{});
}

// Only a shape the shortcut answers is offered to it, which is decided when
// the pattern is compiled.
TEST_F(ComposeTest, ShortestOneWalkIsOfferedToTheBreadthFirstShortcut) {
    const PathPrefix one{PathMode::Walk, PathSearch::shortest_paths(1)};
    const PathPattern shape = PathPattern::selected(
        one, cat(N("a"), PathPattern::repeat(E(PK::EdgeRight), 1, std::nullopt), N("b", L("City"))));
    run(shape);
    // Walk with shortest 1 over node, unbounded edge repetition and labelled node is first offered
    // to the breadth-first shortcut ("bfs"), then handled by the ordinary shortest call.
    EXPECT_EQ(hooks.calls, (Rows{"bfs", "shortest lb 1 k 1 paths limit 0", "prefix SHORTEST 1 PATHS"}));
    const PathPattern other = PathPattern::selected(one, N("a"));
    hooks.calls.clear();
    EXPECT_EQ(run(other, 2), (Rows{"n0 | a=n0", "n1 | a=n1"}));
    // A selected pattern with no repetition is never offered to the shortcut; only its prefix call
    // is made.
    EXPECT_EQ(hooks.calls, (Rows{"prefix SHORTEST 1 PATHS"}));
    hooks.calls.clear();
    settings.shortest_bfs_disabled = true;
    run(shape);
    // With shortest_bfs_disabled set, the same shape skips the "bfs" offer.
    EXPECT_EQ(hooks.calls, (Rows{"shortest lb 1 k 1 paths limit 0", "prefix SHORTEST 1 PATHS"}));
}

TEST_F(ComposeTest, JoinOnASharedVariableOrTheProduct) {
    // (a)-[]->(b), (b)-[]->(c): paths side by side, b shared.
    const PathPattern p = PathPattern::join(cat(N("a", L("Person")), E(PK::EdgeRight), N("b")),
                                            cat(N("b"), E(PK::EdgeRight, "e", L("LIVES")), N("c")));
    Matcher m(store, vars, hooks, settings);
    // b is shared by both paths, so only rows where the first path ends where the second starts
    // (b=n1) are kept. Both n0 and n1 reach n1.
    const IntermediateResult rows = m.run_path_pattern(p, 0);
    EXPECT_EQ(show(rows, vars), (Rows{"n1 d1 n3 | a=n0 b=n1 c=n3 e=d1", "n1 d1 n3 | a=n1 b=n1 c=n3 e=d1"}));
    // A joined row keeps one path per side; the first path here is node, edge, node.
    ASSERT_EQ(rows[0].paths.size(), 2u);
    EXPECT_EQ(rows[0].paths[0].elements.size(), 3u);
    // With no shared variable the join is the product: Admin n1 paired with each Person, n0 and
    // n1.
    EXPECT_EQ(run(PathPattern::join(N("a", L("Admin")), N("b", L("Person")))),
              (Rows{"n0 | a=n1 b=n0", "n1 | a=n1 b=n1"}));
    // A limit of 3 caps the product.
    EXPECT_EQ(run(PathPattern::join(N("a", L("Person")), N("b", L("Person"))), 3).size(), 3u);
}

// A pattern compiled once runs as often as wanted: every run gives the rows
// and makes the calls of a fresh match, and the path search context a run
// sets ends with it.
TEST_F(ComposeTest, CompiledPatternRunsAgainWithTheSameRowsAndCalls) {
    const auto selected = [](PathPrefix prefix, PathPattern inner) {
        return PathPattern::selected(prefix, std::move(inner));
    };
    std::vector<PathPattern> patterns;
    patterns.push_back(PathPattern::union_(N("a", L("Admin")), N("b", L("City"))));
    patterns.push_back(PathPattern::questioned(cat(N("a", L("City")), E(PK::EdgeLeft, "e"), N("b"))));
    patterns.push_back(PathPattern::filter(cat(N("a"), E(PK::EdgeAnyDirection, "e"), N("b")),
                                           attr_cmp("a", "age", BinOp::Gt, model::Value(std::int64_t{30}))));
    patterns.push_back(PathPattern::named("p", cat(N("a"), knows_or_lives(1, 2), N("b"))));
    patterns.push_back(selected({PathMode::Trail, PathSearch::any(1)}, cat(N("a"), knows_or_lives(1, std::nullopt))));
    patterns.push_back(PathPattern::join(N("a", L("Admin")), N("b", L("Person"))));
    for (const PathPattern& p : patterns) {
        // The hook counters build up across runs, so they are cleared before the fresh run that
        // sets the expected rows, calls and offers.
        hooks.calls.clear();
        hooks.engine_offers = 0;
        const Rows fresh = run(p);
        const Rows calls = hooks.calls;
        const int offers = hooks.engine_offers;
        Matcher m(store, vars, hooks, settings);
        const Matcher::OpPtr op = m.compile(p);
        // Two rounds over one compiled operator check that a run leaves no state behind that
        // changes the next run.
        for (int round = 0; round < 2; ++round) {
            hooks.calls.clear();
            hooks.engine_offers = 0;
            EXPECT_EQ(show(m.run(*op, 0), vars), fresh) << p.to_string();
            EXPECT_EQ(hooks.calls, calls) << p.to_string();
            EXPECT_EQ(hooks.engine_offers, offers) << p.to_string();
            EXPECT_EQ(m.path_search_context(), runtime::engine::PathSearchContext{});
        }
    }
}

// A stream hands over the rows a run gives, in order, and says whether the
// limit or the consumer stopped it; compiled or not, and whether the
// pattern's operator passes rows on as they come or makes them first.
TEST_F(ComposeTest, StreamsGiveTheRunsRowsAndStopAtTheLimitOrTheConsumer) {
    std::vector<PathPattern> patterns;
    patterns.push_back(cat(N("a"), E(PK::EdgeRight, "e"), N("b")));
    patterns.push_back(PathPattern::filter(cat(N("a"), E(PK::EdgeAnyDirection, "e"), N("b")),
                                           attr_cmp("a", "age", BinOp::Gt, model::Value(std::int64_t{0}))));
    patterns.push_back(PathPattern::union_(N("a", L("Admin")), N("b", L("City"))));
    for (const PathPattern& p : patterns) {
        const Rows all = run(p);
        ASSERT_GE(all.size(), 2u) << p.to_string();
        Matcher m(store, vars, hooks, settings);
        const Matcher::OpPtr op = m.compile(p);
        // (limit, rows the consumer takes before it stops; 0: all)
        for (const auto& [limit, take] : {std::pair<std::size_t, std::size_t>{0, 0}, {1, 0}, {0, 1}, {2, 1}}) {
            for (const bool compiled : {false, true}) {
                Rows got;
                // Returning false tells the stream to stop. With take 0 the consumer never stops
                // it; otherwise it stops after the take-th row.
                auto emit = [&](runtime::ResultRow&& row) {
                    got.push_back(show(row, vars));
                    return take == 0 || got.size() < take;
                };
                const bool stopped = compiled ? m.stream_compiled(*op, limit, emit)
                                              : m.stream_path_pattern(p, limit, emit);
                // Rows delivered are the smallest of the row count, the limit and take, with 0
                // meaning no cap. For example, limit 2 with take 1 gives one row.
                const std::size_t want = std::min(all.size(), std::min(limit == 0 ? all.size() : limit,
                                                                       take == 0 ? all.size() : take));
                EXPECT_EQ(got, Rows(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(want)))
                    << p.to_string() << " limit " << limit << " take " << take;
                // The ASSERT_GE above guarantees at least two rows, so any nonzero limit or take
                // here ends the stream before its last row, which is what makes "stopped" true.
                EXPECT_EQ(stopped, limit != 0 || take != 0) << p.to_string() << " limit " << limit << " take " << take;
            }
        }
    }
}

TEST_F(ComposeTest, NamedPathBindsTheRowsPath) {
    const PathPattern p = PathPattern::named("p", cat(N("a", L("City")), E(PK::EdgeLeft), N("b")));
    // The named variable p binds the whole row path, shown between angle brackets.
    EXPECT_EQ(run(p), Rows{"n3 d1 n1 | a=n3 b=n1 p=<n3 d1 n1>"});
}

}  // namespace
}  // namespace kelvra::test
