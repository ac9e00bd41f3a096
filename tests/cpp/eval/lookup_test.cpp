// Variables, property lookups and field access: which binding wins, how
// element, group, null and path bindings read a property, and that both
// kinds of store read the same properties.
#include <gtest/gtest.h>

#include "eval_fixture.hpp"

namespace kelvra::eval_test {
namespace {

template <class Store>
class LookupTest : public EvalFixtureOf<Store> {
protected:
    // Records the ids that add_node and add_edge return, so that the tests do not assume any
    // numbering.
    void SetUp() override {
        alice = this->store.add_node({}, {{"name", Value("alice")}, {"age", Value(30)}});
        bob = this->store.add_node({}, {{"name", Value("bob")}});
        knows = this->store.add_edge({{"since", Value(2020)}});
    }
    std::uint32_t alice = 0, bob = 0, knows = 0;
};

using Stores = ::testing::Types<PropStore, SinglePropStore>;
TYPED_TEST_SUITE(LookupTest, Stores);

// Binds a node, an edge, a group with a null inside it, an element left null, and a one-node path.
TYPED_TEST(LookupTest, PropertiesOfElementBindings) {
    this->row.extend(this->var("a"), PathValue::node(this->alice));
    this->row.extend(this->var("e"), PathValue::undirected_edge(this->knows));
    this->row.extend(this->var("g"), PathValue::list({PathValue::node(this->alice), PathValue::null(),
                                                      PathValue::node(this->bob)}));
    this->row.extend(this->var("missing"), PathValue::null());
    this->row.extend(this->var("p"), PathValue::path({PathValue::node(this->alice)}));

    EXPECT_EVAL_VALUE(this->eval(A("a", "name")), Value("alice"));
    // A property the element lacks reads as null, not as an error.
    EXPECT_EVAL_VALUE(this->eval(A("a", "height")), Value());
    EXPECT_EVAL_VALUE(this->eval(A("e", "since")), Value(2020));
    // A group binding reads every element; a null element's error becomes null.
    EXPECT_EVAL_VALUE(this->eval(A("g", "name")), list({"alice", Value(), "bob"}));
    // An element left unbound by OPTIONAL MATCH has no id; IS NULL then holds.
    EXPECT_EVAL_ERROR(this->eval(A("missing", "name")), "variable 'missing' has no id");
    // IS NULL drops the "has no id" error, so it holds for an unbound OPTIONAL MATCH element.
    EXPECT_EVAL_VALUE(this->eval(Expr::is_null(A("missing", "name"), false)), Value(true));
    // A path binding has no id for property access, even when it holds a single node.
    EXPECT_EVAL_ERROR(this->eval(A("p", "name")), "variable 'p' has no id");
    EXPECT_EVAL_ERROR(this->eval(A("nobody", "name")), "variable 'nobody' not bound");
}

// Inside a comprehension, a node reads its property, an edge without "name" and an empty record
// both give null, and a record gives its own field.
TYPED_TEST(LookupTest, PropertiesOfComprehensionValues) {
    const Value people = list({Value::node(this->alice), Value::edge(this->knows),
                               Value(model::Record{{"name", Value("rec")}}), Value(model::Record{})});
    EXPECT_EVAL_VALUE(this->eval(Expr::list_comprehension("x", C(people), std::nullopt, A("x", "name"))),
                      list({"alice", Value(), "rec", Value()}));
    // A failing body gives null in the list; evaluated directly it is the error.
    EXPECT_EVAL_VALUE(this->eval(Expr::list_comprehension("x", C(list({3})), std::nullopt, A("x", "name"))),
                      list({Value()}));
    // Values bound directly in the comprehension scope, so that attribute access on a non-element
    // can be seen without the comprehension turning the error into null.
    const Value null_value, three(3);
    {
        // The guard that push returns unbinds x at the end of the block, so the next push starts
        // from the same depth; eval itself checks that the depth is unchanged.
        const auto binding = this->scope.push("x", null_value);
        EXPECT_EVAL_ERROR(this->eval(A("x", "name")), "attribute 'name' access on non-element value: NULL");
    }
    const auto binding = this->scope.push("x", three);
    EXPECT_EVAL_ERROR(this->eval(A("x", "name")), "attribute 'name' access on non-element value: 3");
}

using VarTest = EvalFixture;

// Names resolve in this order: comprehension variable, then the row's scalar, then the row's
// element, then the correlation frames from innermost outward.
TEST_F(VarTest, LookupOrderIsScopeScalarElementOuter) {
    row.extend_scalar(var("s"), Value(1.5));
    // s is bound both as a scalar and as an element; the scalar binding is the one returned.
    row.extend(var("s"), PathValue::node(9));  // the scalar wins
    row.extend(var("n"), PathValue::node(3));
    row.extend(var("e"), PathValue::directed_edge(4));
    row.extend(var("g"), PathValue::list({PathValue::undirected_edge(5), PathValue::null()}));
    EXPECT_EVAL_VALUE(eval(V("s")), Value(1.5));
    EXPECT_EVAL_VALUE(eval(V("n")), Value::node(3));
    EXPECT_EVAL_VALUE(eval(V("e")), Value::edge(4));
    // A group binding reads as a list, and its null member becomes a null item.
    EXPECT_EVAL_VALUE(eval(V("g")), list({Value::edge(5), Value()}));
    // A comprehension variable shadows the row.
    EXPECT_EVAL_VALUE(eval(Expr::list_comprehension("n", C(list({8})), std::nullopt, V("n"))), list({8}));

    // Outer rows come from correlation frames; the row's own n (node 3) still wins over the outer
    // n (node 12).
    Assignment outer;
    outer.extend(var("o"), PathValue::node(11));
    outer.extend(var("n"), PathValue::node(12));  // the row's own binding wins
    outer.extend_scalar(var("only_scalar"), Value(1));
    Assignment inner;
    inner.extend(var("o"), PathValue::node(21));  // innermost frame wins
    // Each push returns a guard that keeps the frame in place while it lives; f2 is the innermost
    // frame, so o reads node 21.
    const auto f1 = correlation.push(std::move(outer));
    const auto f2 = correlation.push(std::move(inner));
    EXPECT_EVAL_VALUE(eval(V("o")), Value::node(21));
    EXPECT_EVAL_VALUE(eval(V("n")), Value::node(3));
    // Outer rows lend element bindings only.
    EXPECT_EVAL_ERROR(eval(V("only_scalar")), "variable 'only_scalar' not bound");
    EXPECT_EVAL_ERROR(eval(V("never_interned")), "variable 'never_interned' not bound");
}

// Attribute lookup ignores scalar bindings, even a record-valued one, and reports s as not bound;
// reading a record uses Expr::field instead (see FieldAccess).
TEST_F(VarTest, AttrLookupSkipsScalarsAndFindsOuterElements) {
    store.add_node({}, {{"k", Value("outer")}});
    row.extend_scalar(var("s"), Value(model::Record{{"k", Value(1)}}));
    EXPECT_EVAL_ERROR(eval(A("s", "k")), "variable 's' not bound");
    Assignment outer;
    outer.extend(var("o"), PathValue::node(0));
    const auto frame = correlation.push(std::move(outer));
    // An element bound only in an outer frame is found by attribute lookup.
    EXPECT_EVAL_VALUE(eval(A("o", "k")), Value("outer"));
}

// Without single reads, one property read copies the whole property map exactly once.
TEST_F(VarTest, PropertyReadsWithoutSingleReadsCopyTheMapOnce) {
    store.add_node({}, {{"k", Value(1)}});
    row.extend(var("a"), PathValue::node(0));
    EXPECT_EVAL_VALUE(eval(A("a", "k")), Value(1));
    EXPECT_EQ(store.map_reads(), 1u);
}

// Builds the context by hand with no runner and no group names; the single-read store answers the
// lookup without any map copy.
TEST(SinglePropertyReads, DoNotCopyTheMap) {
    SinglePropStore store;
    store.add_node({}, {{"k", Value(1)}});
    runtime::VarTable vars;
    runtime::engine::ComprehensionScope scope;
    runtime::engine::CorrelationStack correlation;
    Assignment row;
    row.extend(vars.intern("a"), PathValue::node(0));
    const test::FakeGraphView<SinglePropStore> view(store);
    runtime::engine::EvalContext ctx{view, vars, scope, correlation};
    EXPECT_EVAL_VALUE(runtime::engine::run_expr(ctx, row, A("a", "k")), Value(1));
    EXPECT_EQ(store.map_reads(), 0u);
}

// A missing field or a null base gives null; a non-record base or an unbound variable is an error.
TEST_F(VarTest, FieldAccess) {
    const Value rec(model::Record{{"a", Value(1)}, {"b", list({2})}});
    EXPECT_EVAL_VALUE(eval(Expr::field(C(rec), "a")), Value(1));
    EXPECT_EVAL_VALUE(eval(Expr::field(C(rec), "zz")), Value());
    EXPECT_EVAL_VALUE(eval(Expr::field(Null(), "a")), Value());
    EXPECT_EVAL_ERROR(eval(Expr::field(C(Value::node(1)), "a")), "field access on non-record value: n1");
    EXPECT_EVAL_ERROR(eval(Expr::field(V("u"), "a")), "variable 'u' not bound");
}

}  // namespace
}  // namespace kelvra::eval_test
