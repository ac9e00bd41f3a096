// Candidates of a node pattern under a WHERE condition taken from equality
// indexes: which conditions are answered by index lookups (one equality, an
// OR of equalities on one property, an IN list), that such an answer reads
// no node, and which conditions keep no row at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "../common/fake_graph.hpp"
#include "../common/fake_graph_view.hpp"
#include "runtime/engine/match_element.hpp"
#include "runtime/engine/match_utilities.hpp"
#include "syntax/descriptor.hpp"
#include "syntax/expr.hpp"
#include "types/label_type.hpp"

namespace kelvra::testing {
namespace {

using model::Value;
using syntax::BinOp;
using syntax::Expr;

Expr C(Value v) { return Expr::constant(std::move(v)); }
Expr A(std::string attr) { return Expr::attr("a", std::move(attr)); }
Expr B(BinOp op, Expr l, Expr r) { return Expr::binop(op, std::move(l), std::move(r)); }
Expr Eq(std::string attr, Value v) { return B(BinOp::Eq, A(std::move(attr)), C(std::move(v))); }
Value I(std::int64_t i) { return Value(i); }
Value list(std::initializer_list<Value> items) { return Value(model::List(items)); }

class IndexProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        store.add_node({"Person"}, {{"id", I(5)}, {"grp", I(1)}});
        store.add_node({"Person"}, {{"id", Value(6.0)}, {"grp", I(2)}});
        store.add_node({"City"}, {{"id", I(5)}});
        store.add_node({"Person"}, {{"id", I(7)}, {"grp", I(1)}});
        store.add_eq_index("Person", "id");
        desc.var = "a";
        desc.dtype.label = types::LabelType::label("Person");
    }

    // The index answer for `cond`; absent when the condition has no probe
    // or no index answers it.
    std::optional<model::IdList> candidates(const Expr& cond) {
        store.node_scans = 0;
        store.node_prop_reads = 0;
        const std::optional<runtime::engine::EqualityProbe> probe = runtime::engine::equality_probe(&desc, cond);
        if (!probe) return std::nullopt;
        std::optional<model::IdList> ids = runtime::engine::probe_candidate_nodes(test::FakeGraphView(store), &desc, *probe);
        // Index answers and the label's list only: no node is read.
        EXPECT_EQ(store.node_scans, 0) << cond.to_string();
        EXPECT_EQ(store.node_prop_reads, 0) << cond.to_string();
        return ids;
    }

    test::FakeGraph store;
    syntax::Descriptor desc;
};

TEST_F(IndexProbeTest, EqualitiesOnOneIndexedPropertyAreLookedUp) {
    struct Case {
        Expr cond;
        std::optional<model::IdList> ids;
    };
    std::vector<Case> cases;
    cases.push_back({Eq("id", I(6)), model::IdList{1}});  // the float twin is found
    cases.push_back({B(BinOp::Or, Eq("id", I(7)), Eq("id", I(5))), model::IdList{0, 3}});
    cases.push_back({B(BinOp::Or, B(BinOp::Eq, C(I(6)), A("id")), B(BinOp::Or, Eq("id", I(5)), Eq("id", I(5)))),
                     model::IdList{0, 1}});
    cases.push_back({B(BinOp::In, A("id"), C(list({I(7), Value(), I(5)}))), model::IdList{0, 3}});
    cases.push_back({B(BinOp::In, A("id"), C(list({}))), model::IdList{}});
    cases.push_back({B(BinOp::Or, Eq("id", I(8)), Eq("id", I(9))), model::IdList{}});
    // The first conjunct of a probed shape is the one looked up.
    cases.push_back({B(BinOp::And, Eq("grp", I(1)), B(BinOp::Or, Eq("id", I(6)), Eq("id", I(7)))), std::nullopt});
    cases.push_back({B(BinOp::And, B(BinOp::Or, Eq("id", I(6)), Eq("id", I(7))), Eq("grp", I(1))),
                     model::IdList{1, 3}});
    // Not answered by the index: two properties, a float constant, an
    // unindexed property, an OR with another shape.
    cases.push_back({B(BinOp::Or, Eq("id", I(5)), Eq("grp", I(1))), std::nullopt});
    cases.push_back({B(BinOp::Or, Eq("id", I(5)), Eq("id", Value(1.5))), std::nullopt});
    cases.push_back({B(BinOp::In, A("id"), C(list({I(5), Value(1.5)}))), std::nullopt});
    cases.push_back({B(BinOp::Or, Eq("grp", I(1)), Eq("grp", I(2))), std::nullopt});
    cases.push_back({B(BinOp::Or, Eq("id", I(5)), B(BinOp::Gt, A("id"), C(I(6)))), std::nullopt});
    for (const Case& c : cases) EXPECT_EQ(candidates(c.cond), c.ids) << c.cond.to_string();
}

TEST_F(IndexProbeTest, SeveralHitsKeepTheOrderOfTheLabelScan) {
    // A label list that is not ascending: its order decides, as in a scan.
    struct Reversed : test::FakeGraph {
        std::optional<model::IdList> nodes_with_label(std::string_view l) const {
            std::optional<model::IdList> ids = test::FakeGraph::nodes_with_label(l);
            if (ids) std::reverse(ids->begin(), ids->end());
            return ids;
        }
    };
    Reversed r;
    for (const std::int64_t id : {1, 2, 3}) r.add_node({"Person"}, {{"id", I(id)}});
    r.add_eq_index("Person", "id");
    const Expr cond = B(BinOp::In, A("id"), C(list({I(1), I(3), I(2)})));
    const auto probe = runtime::engine::equality_probe(&desc, cond);
    ASSERT_TRUE(probe);
    EXPECT_EQ(runtime::engine::probe_candidate_nodes(test::FakeGraphView(r), &desc, *probe), (model::IdList{2, 1, 0}));
}

TEST(NeverTrue, ConstantConjunctsOtherThanTrue) {
    struct Case {
        Expr cond;
        bool never;
    };
    std::vector<Case> cases;
    cases.push_back({C(Value(false)), true});
    cases.push_back({C(Value()), true});
    cases.push_back({C(I(1)), true});
    cases.push_back({B(BinOp::And, Eq("id", I(5)), B(BinOp::And, C(Value(true)), C(Value(false)))), true});
    cases.push_back({C(Value(true)), false});
    cases.push_back({Eq("id", I(5)), false});
    cases.push_back({B(BinOp::Or, C(Value(false)), Eq("id", I(5))), false});
    for (const Case& c : cases) EXPECT_EQ(runtime::engine::never_true(c.cond), c.never) << c.cond.to_string();
}

}  // namespace
}  // namespace kelvra::testing
