// The store-free pattern utilities: labels of a variable's patterns, endpoint
// shapes, path measures and the walk over filter conditions.
#include "runtime/engine/joins.hpp"
#include "runtime/engine/match_utilities.hpp"

#include <gtest/gtest.h>

#include "match_support.hpp"

namespace kelvra::test {
namespace {

using runtime::engine::EdgeDir;
using Names = std::vector<std::string>;

// Builds the two-statement input the helpers take. The first pattern becomes a plain statement and
// the second an optional one, so every check below also shows that the helpers read both kinds of
// statement.
std::vector<syntax::MatchStatement> statements(PathPattern a, PathPattern b) {
    std::vector<syntax::MatchStatement> out;
    out.push_back(syntax::MatchStatement::simple(std::move(a)));
    out.push_back(syntax::MatchStatement::optional(std::move(b)));
    return out;
}

TEST(MatchUtilitiesTest, LabelsForVarWalkStopsAtSelectedAndNamed) {
    // Variable v carries labels B and A on a node and C on an edge inside a repeat. Under a filter
    // it carries A, and it carries Hidden only inside the named subpattern p. The expected A, B, C
    // is sorted, lists A once, and takes the edge label while leaving out Hidden.
    const auto sts = statements(
        cat(N("v", LabelType::and_(L("B"), L("A"))), PathPattern::repeat(E(PK::EdgeRight, "v", L("C")), 1, 2)),
        PathPattern::union_(PathPattern::filter(N("v", L("A")), Expr::constant(model::Value(true))),
                            PathPattern::named("p", N("v", L("Hidden")))));
    EXPECT_EQ(runtime::engine::labels_for_var(sts, "v"), (Names{"A", "B", "C"}));
    // A variable that no pattern binds gives an empty list, not an error.
    EXPECT_EQ(runtime::engine::labels_for_var(sts, "w"), Names{});
}

TEST(MatchUtilitiesTest, OrCandidateLabelsNeedEveryBindingPatternToBeADisjunction) {
    // The first statement binds v through the disjunction B or A and the second through the plain
    // label B. The plain label is accepted, and the candidates come back sorted as A, B.
    const auto ors = statements(N("v", LabelType::or_(L("B"), L("A"))), N("v", L("B")));
    EXPECT_EQ(runtime::engine::or_candidate_labels_for_var(ors, "v"), (Names{"A", "B"}));
    // A negated label in any binding pattern makes the whole answer empty.
    const auto mixed = statements(N("v", LabelType::or_(L("B"), L("A"))), N("v", LabelType::neg(L("C"))));
    EXPECT_EQ(runtime::engine::or_candidate_labels_for_var(mixed, "v"), std::nullopt);
    // Unlike labels_for_var, an unbound variable gives nullopt here rather than an empty list.
    EXPECT_EQ(runtime::engine::or_candidate_labels_for_var(ors, "w"), std::nullopt);
}

TEST(MatchUtilitiesTest, EndpointShapesLookThroughFilters) {
    // A filter around a node is looked through, so both its variable and its unconstrained shape
    // are seen.
    const PathPattern filtered = PathPattern::filter(N("a"), Expr::constant(model::Value(true)));
    EXPECT_EQ(runtime::engine::endpoint_var(filtered), "a");
    EXPECT_TRUE(runtime::engine::is_unconstrained_node(filtered));
    // A node with no descriptor at all counts as unconstrained.
    EXPECT_TRUE(runtime::engine::is_unconstrained_node(PathPattern::node(std::nullopt)));
    EXPECT_FALSE(runtime::engine::is_unconstrained_node(N("a", L("A"))));
    // A value predicate alone, with no label, is enough to make the node constrained.
    Descriptor with_pred = desc("a");
    with_pred.value_preds.push_back({"x", BinOp::Eq, model::Value(std::int64_t{1})});
    EXPECT_FALSE(runtime::engine::is_unconstrained_node(PathPattern::node(std::move(with_pred))));
    // An edge pattern is never an unconstrained node.
    EXPECT_FALSE(runtime::engine::is_unconstrained_node(E(PK::EdgeRight)));
    // A concatenation has no single endpoint, so the answer is nullopt.
    EXPECT_EQ(runtime::engine::endpoint_var(cat(N("a"), N("b"))), std::nullopt);

    const PathPattern left = E(PK::EdgeLeft, "e");
    const auto edge = runtime::engine::single_edge_dir(left);
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->dir, EdgeDir::Left);
    EXPECT_EQ(edge->desc->var, "e");
    // An edge that may go either way has no single direction, so the result is empty.
    EXPECT_FALSE(runtime::engine::single_edge_dir(E(PK::EdgeAnyDirection)));
}

TEST(MatchUtilitiesTest, PathMeasuresAndFilterWalks) {
    using model::PathValue;
    // Items alternate node, edge, node. With five items there are two edges, and the last edge
    // keeps its undirected kind.
    const model::Path path{{PathValue::node(1), PathValue::directed_edge(7), PathValue::node(2),
                            PathValue::undirected_edge(9), PathValue::node(3)}};
    EXPECT_EQ(runtime::engine::last_edge_of(path), PathValue::undirected_edge(9));
    EXPECT_EQ(runtime::engine::path_edge_len(path), 2u);
    // A path of one node has no edge to return.
    EXPECT_EQ(runtime::engine::last_edge_of(model::Path{{PathValue::node(1)}}), std::nullopt);

    // The variables sit in two filter expressions: a attribute comparison on a, and a bare
    // reference to outer on an edge that is wrapped in questioned.
    const PathPattern p = cat(PathPattern::filter(N("a"), attr_cmp("a", "x", BinOp::Eq, model::Value(1.0))),
                              PathPattern::questioned(PathPattern::filter(E(PK::EdgeRight), Expr::var("outer"))));
    std::set<std::string> vars;
    // The walk reaches the filter inside questioned as well as the one at top level, and it adds
    // names to the set passed in.
    runtime::engine::walk_pattern_expr_vars(p, vars);
    EXPECT_EQ(vars, (std::set<std::string>{"a", "outer"}));
    EXPECT_FALSE(runtime::engine::pattern_filters_contain_subquery(p));
    // The optional edge still counts as an edge, while a union of two nodes has none.
    EXPECT_TRUE(runtime::engine::pattern_has_edge(p));
    EXPECT_FALSE(runtime::engine::pattern_has_edge(PathPattern::union_(N("a"), N("b"))));
}

}  // namespace
}  // namespace kelvra::test
