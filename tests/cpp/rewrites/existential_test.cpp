#include "optimizer/existential.hpp"

#include <gtest/gtest.h>

#include "rewrite_builders.hpp"

namespace {

using namespace rewrite_test;
namespace existential = kelvra::optimizer::existential;
using kelvra::types::Schema;

// A body the fake checker proves empty: its pattern is a node labelled Nope,
// or a filter whose condition is the constant false.
Query empty_body() { return query_of(simple(PathPattern::node(D("x", labelled("Nope"))))); }
Query live_body() { return query_of(simple(n("x"))); }

class Folding : public ::testing::Test {
protected:
    // Stands in for the type check: records every body it is asked about.
    existential::EmptyBodyProof proof = [this](const Query& body, const Schema&) {
        checked.push_back(body.debug_string());
        const PathPattern& p = body.matches.at(0).pattern;
        if (const auto* f = p.get_if<PathPattern::Filter>()) return f->cond == C(false);
        const auto& desc = *p.element_desc();
        return desc && desc->dtype.label == LabelType::label("Nope");
    };
    Schema schema = Schema::star();
    std::vector<std::string> checked;

    Expr fold(Expr e) {
        existential::fold_in_expr(e, schema, proof);
        return e;
    }
};

TEST_F(Folding, EmptyBodiesBecomeConstants) {
    EXPECT_EQ(fold(Expr::exists(empty_body())), C(false));
    EXPECT_EQ(fold(Expr::not_exists(empty_body())), C(true));
    EXPECT_EQ(fold(Expr::exists(live_body())), Expr::exists(live_body()));
    // A VALUE subquery is never replaced, but its body is folded.
    auto value_of = [](Expr inner) {
        return Expr::value_subquery(with_returns(live_body(), items(item(std::move(inner)))));
    };
    EXPECT_EQ(fold(value_of(Expr::exists(empty_body()))), value_of(C(false)));
}

TEST_F(Folding, InnerSubqueriesFoldBeforeTheirBodyIsChecked) {
    // EXISTS { MATCH (y) WHERE EXISTS { MATCH (x:Nope) } }: the inner one folds
    // to false, which the outer body's check then sees.
    Expr nested = Expr::exists(query_of(simple(filt(n("y"), Expr::exists(empty_body())))));
    EXPECT_EQ(fold(std::move(nested)), C(false));
    ASSERT_EQ(checked.size(), 2u);
    EXPECT_EQ(checked[0], empty_body().debug_string());
    EXPECT_EQ(checked[1], query_of(simple(filt(n("y"), C(false)))).debug_string());
}

TEST_F(Folding, ReachesEveryOperandButNotTheBodysOrderBy) {
    std::vector<std::pair<Expr, Expr>> branches;
    branches.emplace_back(Expr::exists(empty_body()), Expr::not_exists(empty_body()));
    Expr e = Expr::call("F", list(count_of(Expr::exists(empty_body())), Expr::case_(std::move(branches), std::nullopt),
                                  Expr::list_comprehension("i", V("l"), Expr::exists(empty_body()), V("i"))));
    std::vector<std::pair<Expr, Expr>> folded_branches;
    folded_branches.emplace_back(C(false), C(true));
    Expr want = Expr::call("F", list(count_of(C(false)), Expr::case_(std::move(folded_branches), std::nullopt),
                                     Expr::list_comprehension("i", V("l"), C(false), V("i"))));
    EXPECT_EQ(fold(std::move(e)), want);

    // A body's own ORDER BY is not visited; its GROUP BY and RETURN are.
    auto body = [](bool folded) {
        Query q = with_returns(live_body(), items(item(folded ? C(false) : Expr::exists(empty_body()))));
        q.group_by.emplace();
        q.group_by->push_back(folded ? C(false) : Expr::exists(empty_body()));
        q.order_by.emplace();
        q.order_by->push_back(SortSpec{SortKey{Expr::exists(empty_body())}, SortDir::Asc, std::nullopt});
        return Expr::value_subquery(std::move(q));
    };
    EXPECT_EQ(fold(body(false)), body(true));
}

TEST_F(Folding, PatternsFoldEveryFilterCondition) {
    auto pattern = [](bool folded) {
        auto cond = [&] { return folded ? C(false) : Expr::exists(empty_body()); };
        return PathPattern::named(
            "p", join(filt(n("a"), cond()),
                      PathPattern::questioned(uni(PathPattern::repeat(filt(n("b"), cond()), 1, 2),
                                                  PathPattern::selected(PathPrefix{}, filt(n("c"), cond()))))));
    };
    PathPattern p = pattern(false);
    existential::fold_in_pattern(p, schema, proof);
    EXPECT_EQ(p, pattern(true));
}

}  // namespace
