#include "optimizer/unroll_repeat.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "elaborate/elaborate.hpp"
#include "optimizer/pattern_children.hpp"
#include "../common/pattern_depth.hpp"
#include "rewrite_builders.hpp"

namespace {

using namespace rewrite_test;
namespace unroll = kelvra::optimizer::unroll_repeat;

// An edge -[:R]-> without variable.
PathPattern r_edge() { return PathPattern::element(PK::EdgeRight, D(std::nullopt, labelled("R"))); }
PathPattern rep(PathPattern p, std::size_t lb, std::optional<std::size_t> ub) {
    return PathPattern::repeat(std::move(p), lb, ub);
}
// e, Concat(e, Concat((), e)), ... for `count` edges.
PathPattern edges(std::size_t count) { return unroll::repeat_concat(r_edge(), count); }

// The number of leaves of the top-level alternation.
std::size_t branch_count(const PathPattern& p) {
    if (const auto* u = p.get_if<PathPattern::Union>()) return branch_count(*u->left) + branch_count(*u->right);
    return 1;
}

// Sets or unsets KELVRA_DISABLE_REPEAT_UNROLL for one scope.
class EnvSwitch {
public:
    explicit EnvSwitch(const char* value) {
        if (value) setenv("KELVRA_DISABLE_REPEAT_UNROLL", value, 1);
        else unsetenv("KELVRA_DISABLE_REPEAT_UNROLL");
    }
    ~EnvSwitch() { unsetenv("KELVRA_DISABLE_REPEAT_UNROLL"); }
    EnvSwitch(const EnvSwitch&) = delete;
    EnvSwitch& operator=(const EnvSwitch&) = delete;
};

TEST(UnrollRepeat, ExactRepetitionsBecomeConcatenations) {
    EXPECT_EQ(unroll::rewrite(rep(r_edge(), 1, 1)), r_edge());
    EXPECT_EQ(unroll::rewrite(rep(r_edge(), 2, 2)), cat(r_edge(), cat(bare(), r_edge())));
    EXPECT_EQ(unroll::rewrite(rep(r_edge(), 3, 3)),
              cat(r_edge(), cat(bare(), cat(r_edge(), cat(bare(), r_edge())))));
}

TEST(UnrollRepeat, RangesBecomeAlternationsDistributedOverThePath) {
    // (a)-[:R]->{1,3}(b)
    PathPattern got = unroll::optimize(chain(n("a"), rep(r_edge(), 1, 3), n("b")));
    PathPattern want = uni(uni(chain(n("a"), edges(1), n("b")), chain(n("a"), edges(2), n("b"))),
                           chain(n("a"), edges(3), n("b")));
    EXPECT_EQ(got, want);

    // {2,9}: eight alternatives, counts rising from 2, nested to the left.
    PathPattern wide = unroll::rewrite(rep(r_edge(), 2, 9));
    EXPECT_EQ(branch_count(wide), 8u);
    EXPECT_EQ(*wide.as<PathPattern::Union>().right, edges(9));
}

TEST(UnrollRepeat, WhatStaysARepetition) {
    PathPrefix shortest{PathMode::Walk, PathSearch::shortest_paths(1)};
    std::vector<PathPattern> kept;
    kept.push_back(rep(r_edge(), 1, 9));                      // nine alternatives
    kept.push_back(rep(r_edge(), 17, 17));                    // more edges than are unrolled
    kept.push_back(rep(r_edge(), 10, 17));
    kept.push_back(rep(r_edge(), 5000, 5000));
    kept.push_back(rep(r_edge(), std::size_t{1} << 31, std::size_t{1} << 31));
    kept.push_back(rep(r_edge(), 0, 2));                      // lower bound 0
    kept.push_back(rep(r_edge(), 1, std::nullopt));           // no upper bound
    kept.push_back(rep(r_edge(), 3, 2));                      // empty range
    kept.push_back(rep(er("e"), 1, 2));                       // an edge variable
    kept.push_back(rep(chain(n("x"), r_edge(), n("y")), 1, 2));  // a group
    kept.push_back(rep(bare(), 1, 2));                        // not an edge
    kept.push_back(PathPattern::named("p", chain(n("a"), rep(r_edge(), 1, 2), n("b"))));
    for (PathPattern& p : kept) {
        SCOPED_TRACE(p.to_string());
        PathPattern want = p.clone();
        EXPECT_EQ(unroll::optimize(std::move(p)), want);
    }

    // An edge whose property map elaboration turned into a filter carries an
    // invented variable: (a)-[:R {w: 1}]->{1,2}(b).
    PathPattern mapped = PathPattern::element(PK::EdgeRight, D(std::nullopt, labelled("R")));
    mapped.element_desc()->value().value_filters = props("w", C(1));
    Query elaborated =
        kelvra::elaborate::elaborate_query(query_of(simple(chain(n("a"), rep(std::move(mapped), 1, 2), n("b")))));
    PathPattern kept_edge = elaborated.matches.at(0).pattern.clone();
    EXPECT_EQ(unroll::optimize(std::move(elaborated.matches.at(0).pattern)), kept_edge);

    // Inside a selective search the repetition is unrolled.
    EXPECT_EQ(unroll::optimize(PathPattern::selected(shortest, rep(r_edge(), 1, 2))),
              PathPattern::selected(shortest, uni(edges(1), edges(2))));
}

TEST(UnrollRepeat, LargestUnrolledCount) {
    PathPattern sixteen = unroll::rewrite(rep(r_edge(), unroll::kMaxUnrolledCount, unroll::kMaxUnrolledCount));
    EXPECT_EQ(sixteen, edges(unroll::kMaxUnrolledCount));
    PathPattern range = unroll::rewrite(rep(r_edge(), 9, 16));
    EXPECT_EQ(branch_count(range), 8u);
}

TEST(UnrollRepeat, LargeCountsLeaveTheProcessStanding) {
    // Unrolled, each count became a tree thousands of levels deep (or of
    // billions of nodes) that the rewrites recursed over.
    for (std::size_t count : {std::size_t{5000}, std::size_t{100000}, std::size_t{1} << 31}) {
        SCOPED_TRACE(count);
        EXPECT_EXIT(
            {
                PathPattern p = unroll::optimize(chain(n("a"), rep(r_edge(), count, count), n("b")));
                std::exit(p.is<PathPattern::Concat>() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST(UnrollRepeat, RewritesAddABoundedDepth) {
    // Long paths of the widest unrolled repetitions, alone, between written
    // alternations and under groups: unrolling and distribution add at most
    // a fixed number of levels to the tree they are given.
    auto widest = [] { return rep(r_edge(), 9, 16); };
    std::vector<PathPattern> inputs;
    PathPattern path = n("a");
    for (int i = 0; i < 6; ++i) path = cat(std::move(path), cat(widest(), n("")));
    inputs.push_back(std::move(path));
    PathPattern right = n("z");
    for (int i = 0; i < 6; ++i) right = cat(widest(), cat(n(""), std::move(right)));
    inputs.push_back(std::move(right));
    PathPattern mixed = n("a");
    for (int i = 0; i < 6; ++i) mixed = cat(uni(std::move(mixed), n("u")), widest());
    inputs.push_back(std::move(mixed));
    PathPattern grouped = widest();
    for (int i = 0; i < 6; ++i) grouped = rep(cat(n("x"), cat(std::move(grouped), widest())), 1, 2);
    inputs.push_back(std::move(grouped));
    for (PathPattern& p : inputs) {
        const std::size_t before = kelvra::testing::pattern_depth(p);
        const std::size_t after = kelvra::testing::pattern_depth(unroll::optimize(std::move(p)));
        EXPECT_LE(after, before + 4 * unroll::kMaxUnrolledCount + 2 * unroll::kMaxBranches) << before;
    }
}

TEST(UnrollRepeat, DistributionOfWrittenAlternations) {
    PathPattern x = n("x"), y = n("y"), z = n("z");
    EXPECT_EQ(unroll::distribute_union_over_concat(cat(x.clone(), uni(y.clone(), z.clone()))),
              uni(cat(x.clone(), y.clone()), cat(x.clone(), z.clone())));

    // The left side is examined first.
    EXPECT_EQ(unroll::distribute_union_over_concat(cat(uni(n("a1"), n("a2")), uni(n("b1"), n("b2")))),
              uni(uni(cat(n("a1"), n("b1")), cat(n("a1"), n("b2"))),
                  uni(cat(n("a2"), n("b1")), cat(n("a2"), n("b2")))));

    // Inside a repetition it applies; a filter, join, "?" or named path
    // between the alternation and the concatenation stops it.
    EXPECT_EQ(unroll::distribute_union_over_concat(rep(cat(x.clone(), uni(y.clone(), z.clone())), 0, 2)),
              rep(uni(cat(x.clone(), y.clone()), cat(x.clone(), z.clone())), 0, 2));
    std::vector<PathPattern> stoppers;
    stoppers.push_back(filt(uni(y.clone(), z.clone()), C(true)));
    stoppers.push_back(join(uni(y.clone(), z.clone()), n("w")));
    stoppers.push_back(PathPattern::questioned(uni(y.clone(), z.clone())));
    stoppers.push_back(PathPattern::named("p", uni(y.clone(), z.clone())));
    for (PathPattern& s : stoppers) {
        SCOPED_TRACE(s.to_string());
        PathPattern p = cat(x.clone(), std::move(s));
        PathPattern want = p.clone();
        EXPECT_EQ(unroll::distribute_union_over_concat(std::move(p)), want);
    }
}

TEST(UnrollRepeat, DistributionStopsBeforeSixtyFiveBranches) {
    // Seven two-way alternations in one path: six distribute into 64 branches,
    // the seventh stays a side of the concatenation.
    auto alt = [](int i) { return uni(n("a" + std::to_string(i)), n("b" + std::to_string(i))); };
    PathPattern path = alt(0);
    for (int i = 1; i < 7; ++i) path = cat(std::move(path), alt(i));
    PathPattern got = unroll::distribute_union_over_concat(std::move(path));
    const auto& top = got.as<PathPattern::Concat>();
    EXPECT_EQ(branch_count(*top.left), 64u);
    EXPECT_EQ(*top.right, alt(6));

    // Forty alternations (2^40 branches unbounded) stay small.
    PathPattern long_path = alt(0);
    for (int i = 1; i < 40; ++i) long_path = cat(std::move(long_path), alt(i));
    std::size_t before = long_path.debug_string().size();
    EXPECT_LT(unroll::distribute_union_over_concat(std::move(long_path)).debug_string().size(), 200 * before);
}

TEST(UnrollRepeat, GrowthStaysBoundedThroughNestedJoins) {
    // Each level copies everything below it once per branch of a two-way
    // alternation, so the copies double per level without a growth bound.
    PathPattern p = n("s");
    for (int i = 0; i < 16; ++i) p = cat(join(std::move(p), n("j")), uni(n("a"), n("b")));
    std::size_t before = p.debug_string().size();
    EXPECT_LT(unroll::distribute_union_over_concat(std::move(p)).debug_string().size(), 200 * before);
}

TEST(UnrollRepeat, EnvironmentSwitch) {
    auto input = [] { return cat(n("x"), rep(r_edge(), 1, 2)); };
    PathPattern rewritten = uni(cat(n("x"), edges(1)), cat(n("x"), edges(2)));
    struct Case {
        const char* value;
        bool disabled;
    } cases[] = {{nullptr, false}, {"", true}, {"0", true}, {"yes", true}, {"\xff", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EnvSwitch env(c.value);
        EXPECT_EQ(unroll::disabled_by_environment(), c.disabled);
        EXPECT_EQ(unroll::optimize(input()), c.disabled ? input() : rewritten.clone());
    }
}

}  // namespace
