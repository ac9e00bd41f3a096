// Node and edge scans: candidates, label expressions, property types and
// predicates, orientations of edges, self-loops and the budget.
#include <gtest/gtest.h>

#include "match_support.hpp"

namespace kelvra::test {
namespace {

using Rows = std::vector<std::string>;

class ScanTest : public ::testing::Test, protected MatchFixture {
protected:
    void SetUp() override { build_people(store); }
};

TEST_F(ScanTest, NodeLabelExpressionsAreEvaluatedOnTheNodesOwnLabels) {
    struct Case {
        const char* what;
        LabelType label;
        Rows rows;
    };
    const Case cases[] = {
        {"wildcard", LabelType::star(), {"n0 | a=n0", "n1 | a=n1", "n2 | a=n2", "n3 | a=n3"}},
        {"one label", L("Person"), {"n0 | a=n0", "n1 | a=n1"}},
        {"label nobody carries", L("Ghost"), {}},
        {"conjunction", LabelType::and_(L("Person"), L("Admin")), {"n1 | a=n1"}},
        {"disjunction", LabelType::or_(L("Admin"), L("City")), {"n1 | a=n1", "n3 | a=n3"}},
        {"negation keeps the unlabelled node", LabelType::neg(L("Person")), {"n2 | a=n2", "n3 | a=n3"}},
        {"negated conjunct", LabelType::and_(L("Person"), LabelType::neg(L("Admin"))), {"n0 | a=n0"}},
        {"empty label expression", LabelType::empty(), {"n2 | a=n2"}},
    };
    for (const Case& c : cases) EXPECT_EQ(run(N("a", c.label)), c.rows) << c.what;
}

TEST_F(ScanTest, AnonymousNodeBindsNothingAndLimitStopsTheScan) {
    EXPECT_EQ(run(PathPattern::node(std::nullopt)), (Rows{"n0 |", "n1 |", "n2 |", "n3 |"}));
    EXPECT_EQ(run(N("a"), 2), (Rows{"n0 | a=n0", "n1 | a=n1"}));
}

// Property tests read whole maps, or single properties where the store can.
template <class Store>
class PropertyTest : public ::testing::Test, protected MatchFixtureT<Store> {
protected:
    void SetUp() override { build_people(this->store); }
};
using Stores = ::testing::Types<FakeGraph, SingleReadGraph>;
TYPED_TEST_SUITE(PropertyTest, Stores);

TYPED_TEST(PropertyTest, PropertyTypeAndPredicatesOfTheDescriptor) {
    auto run = [this](const PathPattern& p) { return this->run(p); };
    using types::PropertyType;
    using types::SimpleType;
    auto with_props = [](PropertyType props, std::vector<syntax::ValuePred> preds = {}) {
        Descriptor d = desc("a");
        d.dtype.props = std::move(props);
        d.value_preds = std::move(preds);
        return PathPattern::node(std::move(d));
    };
    const SimpleType int_t(SimpleType::Kind::Z);
    const SimpleType str_t(SimpleType::Kind::S);
    const SimpleType float_t(SimpleType::Kind::F);
    // age IS int: the float age of n3 and the missing age of n2 fail.
    EXPECT_EQ(run(with_props(PropertyType::open({{"age", int_t}}))), (Rows{"n0 | a=n0", "n1 | a=n1"}));
    EXPECT_EQ(run(with_props(PropertyType::open({{"age", float_t}}))), (Rows{"n3 | a=n3"}));
    // A closed record admits exactly the listed names.
    EXPECT_EQ(run(with_props(PropertyType::closed({{"age", int_t}}))), Rows{});
    EXPECT_EQ(run(with_props(PropertyType::closed({{"age", int_t}, {"name", str_t}}))), (Rows{"n0 | a=n0", "n1 | a=n1"}));
    EXPECT_EQ(run(with_props(PropertyType::closed())), (Rows{"n2 | a=n2"}));
    EXPECT_EQ(run(with_props(PropertyType::zero())), Rows{});
    // Predicates compare as filters: 30 < 35.0 holds, a missing property fails.
    EXPECT_EQ(run(with_props(PropertyType::open(), {{"age", BinOp::Lt, model::Value(35.0)}})), (Rows{"n0 | a=n0", "n3 | a=n3"}));
    EXPECT_EQ(run(with_props(PropertyType::open(), {{"age", BinOp::Ge, model::Value(std::int64_t{40})},
                                                   {"name", BinOp::Eq, model::Value("bob")}})),
              (Rows{"n1 | a=n1"}));
    EXPECT_EQ(run(with_props(PropertyType::open(), {{"name", BinOp::Eq, model::Value()}})), Rows{});
    // A store that reads single properties never copies a map for an open type.
    if constexpr (runtime::engine::SinglePropertyRead<TypeParam>) {
        this->store.node_prop_reads = 0;
        run(with_props(PropertyType::open({{"age", int_t}}), {{"name", BinOp::Eq, model::Value("bob")}}));
        EXPECT_EQ(this->store.node_prop_reads, 0);
        EXPECT_GT(this->store.single_prop_reads, 0);
    }
}

TEST_F(ScanTest, UnconstrainedDescriptorsReadNeitherLabelsNorProperties) {
    run(N("a"));
    EXPECT_EQ(store.node_label_reads, 0);
    EXPECT_EQ(store.node_prop_reads, 0);
}

// (a:Person {age: v}) with the predicate pushed into the descriptor.
PathPattern person_with_age(model::Value age) {
    Descriptor d = desc("a", L("Person"));
    d.value_preds.push_back({"age", BinOp::Eq, std::move(age)});
    return PathPattern::node(std::move(d));
}

TEST_F(ScanTest, EqualityIndexAnswerIsTheCandidateList) {
    const Rows expected{"n1 | a=n1"};
    EXPECT_EQ(run(person_with_age(model::Value(std::int64_t{40}))), expected);
    EXPECT_EQ(store.node_scans, 0);  // from the label set, not from every node
    store.add_eq_index("Person", "age");
    store.node_prop_reads = 0;
    EXPECT_EQ(run(person_with_age(model::Value(std::int64_t{40}))), expected);
    EXPECT_EQ(store.node_prop_reads, 1);  // only the one index hit is tested
    // A present but empty answer means no match, without any scan.
    store.node_prop_reads = 0;
    EXPECT_EQ(run(person_with_age(model::Value(std::int64_t{41}))), Rows{});
    EXPECT_EQ(store.node_prop_reads, 0);
    EXPECT_EQ(store.node_scans, 0);
}

TEST_F(ScanTest, UnknownLabelFallsBackToEveryNodeAndMatchesNothing) {
    EXPECT_EQ(run(N("a", LabelType::and_(L("Ghost"), L("Person")))), Rows{});
    EXPECT_EQ(run(N("a", L("Ghost"))), Rows{});
    EXPECT_EQ(store.node_scans, 1);
}

TEST_F(ScanTest, EdgeScansByVariant) {
    EXPECT_EQ(run(E(PK::EdgeRight, "e", L("KNOWS"))), Rows{"n0 d0 n1 | e=d0"});
    EXPECT_EQ(run(E(PK::EdgeLeft, "e", L("KNOWS"))), Rows{"n1 d0 n0 | e=d0"});
    // A scanned undirected edge yields both orientations; a self-loop once,
    // as a step from its node does.
    EXPECT_EQ(run(E(PK::EdgeUndirected, "e")), (Rows{"n0 u2 n2 | e=u2", "n2 u2 n0 | e=u2", "n2 u3 n2 | e=u3"}));
    // Any direction: forward, then backward, then undirected.
    EXPECT_EQ(run(E(PK::EdgeAnyDirection, "e", LabelType::or_(L("KNOWS"), L("FRIEND")))),
              (Rows{"n0 d0 n1 | e=d0", "n1 d0 n0 | e=d0", "n0 u2 n2 | e=u2", "n2 u2 n0 | e=u2"}));
    // Edge scans take no limit.
    EXPECT_EQ(run(E(PK::EdgeRight), 1).size(), 3u);
}

TEST_F(ScanTest, DirectedScanStopsWhenTheBudgetExpires) {
    hooks.budget_expires_after = 2;
    EXPECT_EQ(run(E(PK::EdgeRight, "e")), (Rows{"n0 d0 n1 | e=d0", "n1 d1 n3 | e=d1"}));
}

TEST(ElementTest, RunEdgePatternRejectsOtherVariants) {
    MatchFixture f;
    Matcher m(f.store, f.vars, f.hooks);
    EXPECT_THROW(m.run_edge_pattern(N("a")), support::InternalError);
}

}  // namespace
}  // namespace kelvra::test
