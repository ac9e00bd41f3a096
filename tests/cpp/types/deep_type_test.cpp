// Types nested thousands of levels deep (long unions, long label sets, long
// path types) are built, copied, compared, printed, tested and destroyed
// without exhausting the stack.
#include <gtest/gtest.h>

#include "types/path_type.hpp"
#include "types/variable_type.hpp"

namespace {

using namespace kelvra::types;
using SK = SimpleType::Kind;

// Every test builds structures this many levels deep. The value is even, which the text-length
// formula in SimpleTypeUnionChains relies on.
constexpr int kDepth = 4096;

// Starts from Z and adds kDepth leaves, S for even i and F for odd i. left_nested keeps the
// growing chain as the left operand, otherwise as the right, so both nesting shapes are exercised.
// Moving avoids copying the chain at each step.
SimpleType simple_chain(bool left_nested) {
    SimpleType acc(SK::Z);
    for (int i = 0; i < kDepth; ++i) {
        SimpleType leaf(i % 2 ? SK::F : SK::S);
        acc = left_nested ? SimpleType::make_union(std::move(acc), std::move(leaf))
                          : SimpleType::make_union(std::move(leaf), std::move(acc));
    }
    return acc;
}

TEST(DeepTypes, SimpleTypeUnionChains) {
    for (bool left : {true, false}) {
        SimpleType a = simple_chain(left);
        // Equality must also hold for the two separately built chains, not just for a copy of one.
        SimpleType b = simple_chain(left);  // built apart: equality walks every level
        EXPECT_EQ(a, b);
        SimpleType copy = a;
        EXPECT_EQ(copy, b);
        // Z prints as 3 characters. Each of the 2048 F leaves adds a 3-character separator plus 5
        // characters, and each of the 2048 S leaves adds 3 plus 3. That gives 3 + 2048*8 + 2048*6
        // = 28675.
        EXPECT_EQ(a.to_string().size(), 3 + (kDepth / 2) * (3 + 5) + (kDepth / 2) * (3 + 3));
        // Left nesting puts the chain first, so the text opens with nested Unions. Right nesting
        // puts the newest leaf first: F for i = 4095, then S for i = 4094.
        EXPECT_EQ(a.debug_string().rfind(left ? "Union(Union(" : "Union(F, Union(S, ", 0), 0u);
        EXPECT_TRUE(SimpleType::is_subtype(a, b));
        EXPECT_FALSE(SimpleType::has_null(a));
        EXPECT_FALSE(SimpleType::is_empty(a));
        SimpleType list = SimpleType::list(a);
        EXPECT_TRUE(SimpleType::is_subtype(list, SimpleType::list(b)));
        // F is one of the chain's alternatives, so meeting with it is not empty.
        EXPECT_FALSE(SimpleType::is_empty(SimpleType::meet(a, SimpleType(SK::F))));
    }
}

TEST(DeepTypes, LabelSetOfThousandsOfLabels) {
    std::vector<std::string> names;
    for (int i = 0; i < kDepth; ++i) names.push_back("L" + std::to_string(i));
    LabelType set = LabelType::from_list(names);
    LabelType again = LabelType::from_list(names);
    EXPECT_EQ(set, again);
    EXPECT_EQ(LabelType::required_labels(set).size(), static_cast<std::size_t>(kDepth));
    // A conjunction of labels is included in each single label it contains, including L4095 at the
    // innermost end.
    EXPECT_TRUE(LabelType::is_subtype(set, LabelType::label("L4095")));
    EXPECT_TRUE(LabelType::is_subtype(set, again));
    // The set requires L0, so it cannot be included in !(L0); that alone makes the whole condition
    // false.
    EXPECT_FALSE(LabelType::is_subtype(set, LabelType::neg(LabelType::label("L0"))) &&
                 !LabelType::is_subtype(set, LabelType::neg(LabelType::label("L1"))));
    EXPECT_EQ(LabelType::meet(set, again), set);
    std::string text = set.to_string();
    // from_list nests to the right, L0 & (L1 & (...)), so the text closes with a run of
    // parentheses.
    EXPECT_EQ(text.substr(0, 12), "(L0 & (L1 & ");
    EXPECT_EQ(text.back(), ')');
    EXPECT_FALSE(set.debug_string().empty());
}

TEST(DeepTypes, VariableTypeUnionAndEndpointChains) {
    VariableType acc = VariableType::any_node();
    // Each round makes the previous edges the left endpoint of a new directional edge, so the
    // nesting runs through the left endpoint 4096 times.
    VariableType edges = VariableType::any_node();
    for (int i = 0; i < kDepth; ++i) {
        acc = VariableType::make_union(std::move(acc), VariableType::node(
            DescriptorType{LabelType::label("N" + std::to_string(i % 7)), PropertyType::open()}));
        edges = VariableType::make_edge(VariableType::Kind::EdgeDirectional, DescriptorType::any(), std::move(edges),
                                        VariableType::any_node());
    }
    VariableType copy = acc;
    EXPECT_EQ(copy, acc);
    EXPECT_TRUE(VariableType::is_subtype(acc, acc));
    EXPECT_FALSE(VariableType::is_empty(acc));
    EXPECT_FALSE(acc.to_string().empty());
    EXPECT_FALSE(edges.to_string().empty());
    EXPECT_EQ(edges, VariableType(edges));
    // Under the star schema every union leaf yields an entry, even though only seven labels
    // repeat: the starting any_node plus 4096 added nodes gives 4097.
    EXPECT_EQ(VariableType::refine_to_nodes(Schema::star(), acc).size(), static_cast<std::size_t>(kDepth + 1));
}

TEST(DeepTypes, LongPathTypes) {
    PathType p = PathType::node(DescriptorType::any());
    // Each cons appends an any_node step, so the first node is still the starting any-descriptor
    // node.
    for (int i = 0; i < kDepth; ++i) p = PathType::cons(std::move(p), VariableType::any_node());
    PathType copy = p;
    EXPECT_EQ(copy, p);
    EXPECT_FALSE(PathType::is_unsatisfiable(p));
    EXPECT_EQ(PathType::first(p), VariableType::any_node());
}

}  // namespace
