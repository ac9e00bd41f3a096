#include "elaborate/hoist.hpp"

#include <gtest/gtest.h>

#include "rewrite_builders.hpp"

namespace {

using namespace rewrite_test;
using kelvra::elaborate::hoist::hoist_query;

Expr gt(std::string var, std::string attr, int v) { return B(BinOp::Gt, A(std::move(var), std::move(attr)), C(v)); }
// a.k = b.k
Expr same_k(std::string a, std::string b) { return B(BinOp::Eq, A(std::move(a), "k"), A(std::move(b), "k")); }

PathPattern hoisted(PathPattern p) {
    Query out = hoist_query(query_of(simple(std::move(p))));
    EXPECT_EQ(out.matches.size(), 1u);
    return std::move(out.matches.at(0).pattern);
}

TEST(Hoist, ConditionsRiseToTheSmallestPatternBindingTheirVariables) {
    // ((a)-[e]-> WHERE a.k = b.k)(b): the condition leaves the left side and
    // ends directly above the whole concatenation; a condition of a alone
    // stays above a.
    EXPECT_EQ(hoisted(cat(filt(cat(filt(n("a"), gt("a", "x", 1)), er("e")), same_k("a", "b")), n("b"))),
              filt(cat(cat(filt(n("a"), gt("a", "x", 1)), er("e")), n("b")), same_k("a", "b")));

    // Two conditions placeable at the same node keep their order, the earlier
    // innermost; a condition reading no variable stays where it was written.
    EXPECT_EQ(hoisted(cat(filt(filt(n("a"), same_k("a", "b")), same_k("b", "a")), filt(n("b"), C(true)))),
              filt(filt(cat(n("a"), filt(n("b"), C(true))), same_k("a", "b")), same_k("b", "a")));

    // A path variable counts as bound: p = (a) WHERE p.len = a.k.
    Expr reads_path = B(BinOp::Eq, A("p", "len"), A("a", "k"));
    EXPECT_EQ(hoisted(PathPattern::named("p", filt(n("a"), reads_path.clone()))),
              filt(PathPattern::named("p", n("a")), reads_path.clone()));
}

TEST(Hoist, ConditionsNeverLeaveAlternationsRepetitionsOptionalsOrPrefixes) {
    auto inner = [] { return filt(n("x"), same_k("x", "a")); };  // reads a, bound outside
    PathPrefix any{PathMode::Walk, PathSearch::any(1)};
    std::vector<PathPattern> sealed;
    sealed.push_back(uni(inner(), n("y")));
    sealed.push_back(PathPattern::repeat(inner(), 1, 2));
    sealed.push_back(PathPattern::questioned(inner()));
    sealed.push_back(PathPattern::selected(any, inner()));
    for (PathPattern& s : sealed) {
        SCOPED_TRACE(s.to_string());
        PathPattern p = cat(n("a"), std::move(s));
        PathPattern want = p.clone();
        EXPECT_EQ(hoisted(std::move(p)), want);
    }
}

TEST(Hoist, ConditionsOnEarlierStatementsJoinPlainStatements) {
    // MATCH (a) MATCH (b) WHERE b.k = a.k: one statement, filter above the join.
    Query merged = hoist_query(query_of(simple(n("a")), simple(filt(n("b"), same_k("b", "a")))));
    EXPECT_EQ(merged, query_of(simple(filt(join(n("a"), n("b")), same_k("b", "a")))));

    // MATCH (a) OPTIONAL MATCH (b) WHERE b.k = a.k: nothing merges.
    Query opt = query_of(simple(n("a")), optional(filt(n("b"), same_k("b", "a"))));
    Query opt_want = opt.clone();
    EXPECT_EQ(hoist_query(std::move(opt)), opt_want);

    // A path prefix on either side stops the merge.
    PathPrefix shortest{PathMode::Walk, PathSearch::shortest_paths(1)};
    Query pre = query_of(simple(PathPattern::selected(shortest, n("a"))), simple(filt(n("b"), same_k("b", "a"))));
    Query pre_want = pre.clone();
    EXPECT_EQ(hoist_query(std::move(pre)), pre_want);

    // A variable bound nowhere merges the run of plain statements back to the
    // first OPTIONAL one and ends at its top.
    Query unbound = query_of(simple(n("a")), optional(n("b")), simple(n("c")),
                             simple(filt(n("d"), same_k("d", "zz"))));
    EXPECT_EQ(hoist_query(std::move(unbound)),
              query_of(simple(n("a")), optional(n("b")),
                       simple(filt(join(n("c"), n("d")), same_k("d", "zz")))));
}

TEST(Hoist, SubqueryConditionsRiseToTheVariablesTheyCorrelate) {
    // MATCH (a) MATCH (b) WHERE EXISTS { (a)-->(b) }: the condition reads a and
    // b, so it ends above the join of both statements.
    auto correlated = [] { return Expr::exists(query_of(simple(chain(n("a"), er(), n("b"))))); };
    EXPECT_EQ(hoist_query(query_of(simple(n("a")), simple(filt(n("b"), correlated())))),
              query_of(simple(filt(join(n("a"), n("b")), correlated()))));

    // MATCH (a) MATCH (b) WHERE EXISTS { (b)-->(x) }: x is the body's own
    // variable, so the condition stays with b.
    auto local = [] { return Expr::exists(query_of(simple(chain(n("b"), er(), n("x"))))); };
    EXPECT_EQ(hoist_query(query_of(simple(n("a")), simple(filt(n("b"), local())))),
              query_of(simple(n("a")), simple(filt(n("b"), local()))));

    // ... unless the outer query binds x too: then the body is correlated on it.
    EXPECT_EQ(hoist_query(query_of(simple(n("x")), simple(filt(n("b"), local())))),
              query_of(simple(filt(join(n("x"), n("b")), local()))));
}

}  // namespace
