#include "optimizer/pushdown.hpp"

#include <gtest/gtest.h>

#include "rewrite_builders.hpp"

namespace {

using namespace rewrite_test;
using kelvra::optimizer::pushdown::rewrite;

Expr cmp(BinOp op, Expr l, Expr r) { return B(op, std::move(l), std::move(r)); }
Expr is_typed(std::string var, std::string attr, SK k) {
    return B(BinOp::Is, A(std::move(var), std::move(attr)), T(k));
}

// An element of kind `k` binding `var` with the given predicates and
// property type.
PathPattern el_with(PK k, std::string var, std::vector<ValuePred> preds,
                    PropertyType props_type = PropertyType::open()) {
    Descriptor d = D(std::move(var));
    d.dtype.props = std::move(props_type);
    d.value_preds = std::move(preds);
    return PathPattern::element(k, std::move(d));
}
PathPattern n_with(std::string var, std::vector<ValuePred> preds, PropertyType props_type = PropertyType::open()) {
    return el_with(PK::Node, std::move(var), std::move(preds), std::move(props_type));
}

TEST(Pushdown, NodeComparisonsBecomeValuePredicates) {
    // (n) WHERE n.age > 30 AND n.name = 'x': the filter disappears.
    EXPECT_EQ(rewrite(filt(n("n"), and_(cmp(BinOp::Gt, A("n", "age"), C(30)), eq_attr("n", "name", C("x"))))),
              n_with("n", {{"age", BinOp::Gt, Value(30)}, {"name", BinOp::Eq, Value("x")}}));

    // A constant on the left mirrors the operator.
    struct Case {
        BinOp written;
        BinOp stored;
    } cases[] = {{BinOp::Lt, BinOp::Gt}, {BinOp::Gt, BinOp::Lt}, {BinOp::Le, BinOp::Ge},
                 {BinOp::Ge, BinOp::Le}, {BinOp::Eq, BinOp::Eq}, {BinOp::Ne, BinOp::Ne}};
    for (const Case& c : cases) {
        SCOPED_TRACE(kelvra::syntax::op_name(c.written));
        EXPECT_EQ(rewrite(filt(n("n"), cmp(c.written, C(30), A("n", "age")))),
                  n_with("n", {{"age", c.stored, Value(30)}}));
        EXPECT_EQ(rewrite(filt(n("n"), cmp(c.written, A("n", "age"), C(30)))),
                  n_with("n", {{"age", c.written, Value(30)}}));
    }

    // Comparisons accumulate after the predicates a descriptor already has.
    EXPECT_EQ(rewrite(filt(n_with("n", {{"x", BinOp::Ge, Value(0)}}),
                           and_(eq_attr("n", "x", C(1)), eq_attr("n", "x", C(2))))),
              n_with("n", {{"x", BinOp::Ge, Value(0)}, {"x", BinOp::Eq, Value(1)}, {"x", BinOp::Eq, Value(2)}}));
}

TEST(Pushdown, TypeTestsExtendPropertyTypesOfNodesAndEdges) {
    // The last of conflicting tests wins, replacing the pattern's own type.
    PathPattern node = n_with("n", {}, PropertyType::open({{"x", SimpleType(SK::B)}}));
    EXPECT_EQ(rewrite(filt(std::move(node), and_(is_typed("n", "x", SK::Z), is_typed("n", "x", SK::S)))),
              n_with("n", {}, PropertyType::open({{"x", SimpleType(SK::S)}})));

    // An edge takes type tests but keeps comparisons in the filter.
    PathPattern path = chain(n("a"), er("e"), n("b"));
    Expr cond = and_(is_typed("e", "w", SK::F), cmp(BinOp::Gt, A("e", "w"), C(1)));
    EXPECT_EQ(rewrite(filt(std::move(path), std::move(cond))),
              filt(chain(n("a"), el_with(PK::EdgeRight, "e", {}, PropertyType::open({{"w", SimpleType(SK::F)}})),
                         n("b")),
                   cmp(BinOp::Gt, A("e", "w"), C(1))));
}

TEST(Pushdown, ResidualConditions) {
    Expr a = cmp(BinOp::Eq, A("m", "b"), A("m", "c"));
    Expr b = B(BinOp::Or, cmp(BinOp::Gt, A("m", "a"), C(1)), cmp(BinOp::Gt, A("m", "b"), C(2)));
    Expr c = Expr::call("F", list(V("m")));
    auto both = [] { return join(n("n"), n("m")); };

    // Left-nested residuals are rebuilt right-nested around what moved out.
    Expr mixed = and_(and_(and_(a.clone(), cmp(BinOp::Gt, A("n", "a"), C(1))), b.clone()), c.clone());
    EXPECT_EQ(rewrite(filt(both(), std::move(mixed))),
              filt(join(n_with("n", {{"a", BinOp::Gt, Value(1)}}), n("m")),
                   and_(a.clone(), and_(b.clone(), c.clone()))));

    // Nothing movable: the condition stays exactly as written.
    Expr kept = and_(and_(a.clone(), b.clone()), c.clone());
    EXPECT_EQ(rewrite(filt(both(), kept.clone())), filt(both(), kept.clone()));

    // Two attributes, two constants, NOT, and a type test against an
    // expression all stay.
    std::vector<Expr> unmovable;
    unmovable.push_back(cmp(BinOp::Lt, A("n", "a"), A("m", "a")));
    unmovable.push_back(cmp(BinOp::Lt, C(1), C(2)));
    unmovable.push_back(Expr::unop(UnOp::Not, eq_attr("n", "a", C(1))));
    unmovable.push_back(B(BinOp::Is, A("n", "a"), V("m")));
    unmovable.push_back(cmp(BinOp::Add, A("n", "a"), C(1)));
    for (Expr& e : unmovable) {
        SCOPED_TRACE(e.to_string());
        EXPECT_EQ(rewrite(filt(both(), e.clone())), filt(both(), e.clone()));
    }
}

TEST(Pushdown, NestedFiltersAreAllRewritten) {
    PathPattern p = filt(join(filt(n("a"), eq_attr("a", "x", C(1))), n("b")), eq_attr("b", "y", C(2)));
    EXPECT_EQ(rewrite(std::move(p)),
              join(n_with("a", {{"x", BinOp::Eq, Value(1)}}), n_with("b", {{"y", BinOp::Eq, Value(2)}})));
}

TEST(Pushdown, OnlyVariablesBoundOnEveryMatchReceiveConstraints) {
    // ((a)-[:R]->(n) | (a)-[:S]->(m)) WHERE n.x = 1: rows of the right branch
    // have no n and must still fail the condition, so it stays.
    PathPattern alt = uni(chain(n("a"), er(), n("n")), chain(n("a"), er(), n("m")));
    PathPattern alt_want = alt.clone();
    EXPECT_EQ(rewrite(filt(std::move(alt), eq_attr("n", "x", C(1)))),
              filt(std::move(alt_want), eq_attr("n", "x", C(1))));

    // A variable of both branches is constrained in both.
    EXPECT_EQ(rewrite(filt(uni(chain(n("a"), er(), n("n")), chain(n("a"), er(), n("m"))), eq_attr("a", "x", C(1)))),
              uni(chain(n_with("a", {{"x", BinOp::Eq, Value(1)}}), er(), n("n")),
                  chain(n_with("a", {{"x", BinOp::Eq, Value(1)}}), er(), n("m"))));

    // Under "?", under a repetition (a group variable), only inside a named
    // path, or not bound by the pattern at all: the conjunct stays.
    struct Case {
        PathPattern pattern;
        Expr cond;
    } kept[] = {
        {cat(n("a"), PathPattern::questioned(cat(er(), n("b")))), eq_attr("b", "x", C(1))},
        {cat(n("a"), PathPattern::repeat(cat(er(), n("b")), 1, 3)), is_typed("b", "x", SK::Z)},
        {join(n("a"), PathPattern::named("p", n("b"))), eq_attr("b", "x", C(1))},
        {n("a"), eq_attr("z", "x", C(1))},
    };
    for (Case& c : kept) {
        SCOPED_TRACE(c.pattern.to_string());
        PathPattern want = filt(c.pattern.clone(), c.cond.clone());
        EXPECT_EQ(rewrite(filt(std::move(c.pattern), std::move(c.cond))), want);
    }
}

TEST(Pushdown, SelectiveSearchesConstrainOnlyTheirEndpoints) {
    auto search = [](PathSearch s, bool constrained) {
        auto pred = [&](std::string v) {
            return constrained ? n_with(v, {{"k", BinOp::Eq, Value(1)}}) : n(std::move(v));
        };
        return PathPattern::selected(PathPrefix{PathMode::Walk, s},
                                     chain(pred("a"), er("e"), n("x"), er("f"), pred("b")));
    };
    Expr cond = and_(and_(eq_attr("a", "k", C(1)), eq_attr("x", "k", C(1))), eq_attr("b", "k", C(1)));

    // ANY SHORTEST: a and b receive their comparisons, x stays in the filter.
    EXPECT_EQ(rewrite(filt(search(PathSearch::shortest_paths(1), false), cond.clone())),
              filt(search(PathSearch::shortest_paths(1), true), eq_attr("x", "k", C(1))));

    // ALL: every variable of the inner pattern can be constrained.
    PathPattern all = rewrite(filt(search(PathSearch::all(), false), cond.clone()));
    PathPattern all_want = PathPattern::selected(
        PathPrefix{PathMode::Walk, PathSearch::all()},
        chain(n_with("a", {{"k", BinOp::Eq, Value(1)}}), er("e"), n_with("x", {{"k", BinOp::Eq, Value(1)}}), er("f"),
              n_with("b", {{"k", BinOp::Eq, Value(1)}})));
    EXPECT_EQ(all, all_want);
}

}  // namespace
