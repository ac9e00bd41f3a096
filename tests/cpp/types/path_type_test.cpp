#include "types/path_type.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "support/interrupt.hpp"

namespace {

using namespace kelvra::types;
using VK = VariableType::Kind;
using PK = PathType::Kind;

DescriptorType desc(std::string label, PropertyType props = PropertyType::open()) {
    return DescriptorType{LabelType::label(std::move(label)), std::move(props)};
}
VariableType N(std::string label) { return VariableType::node(desc(std::move(label))); }
NodePathType np(std::string label) { return NodePathType::from_descriptor(desc(std::move(label))); }
PathType P1(std::string a) { return PathType::node(desc(std::move(a))); }
PathType P2(std::string a, std::string b) { return PathType::step(P1(std::move(a)), np(std::move(b))); }
VariableType directed(VariableType l, VariableType r) {
    return VariableType::make_edge(VK::EdgeDirectional, DescriptorType::any(), std::move(l), std::move(r));
}
DescriptorType empty_props_desc() { return DescriptorType{LabelType::label("Z"), PropertyType::zero()}; }

TEST(PathType, FromVariable) {
    VariableType A = N("A"), B = N("B");
    VariableType ab = directed(A, B);
    EXPECT_EQ(PathType::from_variable(ab, 0), P2("A", "B"));
    EXPECT_EQ(PathType::from_variable(ab, 1), P2("B", "A"));
    EXPECT_EQ(PathType::from_variable(ab, 7), P2("A", "B"));
    for (Orientation o : {2, 3})
        EXPECT_EQ(PathType::from_variable(ab, o), PathType::make_union(P2("A", "B"), P2("B", "A")));
    EXPECT_EQ(PathType::from_variable(directed(A, A), 2), P2("A", "A"));

    VariableType und = VariableType::make_edge(VK::EdgeNonDirectional, DescriptorType::any(), A, B);
    EXPECT_EQ(PathType::from_variable(und, 0), PathType::make_union(P2("A", "B"), P2("B", "A")));
    EXPECT_EQ(PathType::from_variable(A, 1), P1("A"));
    EXPECT_EQ(PathType::from_variable(VariableType::make_union(A, ab), 0),
              PathType::make_union(P1("A"), P2("A", "B")));

    for (const VariableType& zero_kind :
         {directed(A, VariableType::null()), VariableType::scalar(SimpleType()), VariableType::null(),
          VariableType::path(), VariableType::group(A, 1), VariableType::zero()})
        EXPECT_EQ(PathType::from_variable(zero_kind, 0), PathType()) << zero_kind.to_string();
}

TEST(PathType, ConsFirstLastUnion) {
    PathType ab = P2("A", "B");
    EXPECT_EQ(PathType::cons(ab, N("C")), PathType::step(ab, np("C")));
    EXPECT_EQ(PathType::cons(ab, VariableType::node(empty_props_desc())), PathType());
    EXPECT_EQ(PathType::cons(ab, VariableType::null()), PathType());
    EXPECT_EQ(PathType::cons(ab, VariableType::group(N("C"), 3)), PathType::step(ab, np("C")));
    EXPECT_EQ(PathType::cons(ab, VariableType::make_union(N("C"), N("D"))),
              PathType::make_union(PathType::step(ab, np("C")), PathType::step(ab, np("D"))));

    PathType abc = PathType::step(ab, np("C"));
    EXPECT_EQ(PathType::first(abc), N("A"));
    EXPECT_EQ(PathType::last(abc), N("C"));
    EXPECT_EQ(PathType::first(PathType()), VariableType::zero());
    EXPECT_EQ(PathType::last(PathType()), VariableType::zero());
    PathType alt = PathType::make_union(abc, P2("D", "C"));
    EXPECT_EQ(PathType::first(alt), VariableType::make_union(N("A"), N("D")));
    EXPECT_EQ(PathType::last(alt), N("C"));

    EXPECT_EQ(PathType::union_(PathType(), ab), ab);
    EXPECT_EQ(PathType::union_(ab, PathType()), ab);
    EXPECT_EQ(PathType::union_(ab, P2("A", "B")), ab);
    EXPECT_EQ(PathType::union_(ab, abc), PathType::make_union(ab, abc));
}

TEST(PathType, Unsatisfiability) {
    PathType empty_node = PathType::node(empty_props_desc());
    EXPECT_TRUE(PathType::is_unsatisfiable(PathType()));
    EXPECT_FALSE(PathType::is_unsatisfiable(PathType::make_union(PathType(), P1("A"))));
    EXPECT_TRUE(PathType::is_unsatisfiable(
        PathType::node(DescriptorType{LabelType::label("A"), PropertyType::open({{"x", SimpleType()}})})));
    EXPECT_FALSE(PathType::is_unsatisfiable(PathType::node(DescriptorType{
        LabelType::and_(LabelType::label("A"), LabelType::neg(LabelType::label("A"))), PropertyType::open()})));
    EXPECT_TRUE(PathType::is_unsatisfiable(PathType::step(PathType::step(empty_node, np("B")), np("C"))));
    EXPECT_TRUE(PathType::is_unsatisfiable(PathType::make_union(empty_node, PathType::step(P1("A"), NodePathType{LabelType::star(), PropertyType::zero()}))));
}

TEST(PathType, MeetNarrowsTheJunctionBySchema) {
    Schema s = Schema::from_parts({N("A"), N("B"), N("C")}, {});
    PathType any = PathType::node(DescriptorType::any());
    // Junction of two one-node path types: one alternative per fitting schema
    // node type, unioned left to right.
    auto fit = [](const char* l) {
        return PathType::node(DescriptorType{LabelType::and_(LabelType::label(l), LabelType::star()), PropertyType::open()});
    };
    EXPECT_EQ(PathType::meet(s, any, any),
              PathType::make_union(PathType::make_union(fit("A"), fit("B")), fit("C")));
    EXPECT_EQ(PathType::meet(s, P1("B"), any), fit("B"));
    EXPECT_EQ(PathType::meet(s, P1("B"), P1("B")), PathType::node(DescriptorType{LabelType::label("B"), PropertyType::open()}));
    EXPECT_EQ(PathType::meet(s, P1("A"), P1("B")), PathType());
    EXPECT_EQ(PathType::meet(s, P1("D"), any), PathType());

    // k nodes met with j nodes give k + j - 1 nodes; the prefix of `a` is kept.
    PathType m = PathType::meet(s, P2("A", "B"), P2("B", "C"));
    EXPECT_EQ(m, PathType::step(PathType::step(P1("A"), NodePathType{LabelType::label("B"), PropertyType::open()}), np("C")));

    // Zero on either side.
    EXPECT_EQ(PathType::meet(s, PathType(), any), PathType());
    EXPECT_EQ(PathType::meet(s, any, PathType()), PathType());

    // An unsatisfiable alternative of `b` is dropped without a union.
    PathType b = PathType::make_union(P1("A"), P1("C"));
    EXPECT_EQ(PathType::meet(s, P1("C"), b), PathType::node(desc("C")));
    // ... and likewise for `a`.
    EXPECT_EQ(PathType::meet(s, PathType::make_union(P1("A"), P1("C")), P1("A")), PathType::node(desc("A")));
    // Path-type unions keep both satisfiable alternatives in order.
    EXPECT_EQ(PathType::meet(s, any, b), PathType::make_union(fit("A"), fit("C")));
}

TEST(PathType, UnionsAreSets) {
    PathType ab = PathType::make_union(P1("A"), P1("B"));
    // Every alternative of `b` already one of `a`: `a` itself.
    EXPECT_EQ(PathType::union_(ab, PathType::make_union(P1("B"), P1("A"))).identity(), ab.identity());
    // Steps to equal last nodes merge over the union of their prefixes.
    EXPECT_EQ(PathType::union_(P2("A", "C"), P2("B", "C")), PathType::step(ab, np("C")));
    EXPECT_EQ(PathType::union_(PathType::make_union(P2("A", "C"), P1("D")),
                               PathType::make_union(P2("B", "C"), P1("D"))),
              PathType::make_union(PathType::step(ab, np("C")), P1("D")));
    // Alternatives without a repeat form the plain union.
    EXPECT_EQ(PathType::union_(P2("A", "C"), P2("A", "D")), PathType::make_union(P2("A", "C"), P2("A", "D")));

    // A merged step is unsatisfiable only when both were.
    PathType empty = PathType::node(empty_props_desc());
    PathType half = PathType::union_(PathType::step(empty, np("C")), P2("A", "C"));
    EXPECT_FALSE(PathType::is_unsatisfiable(half));
    EXPECT_TRUE(
        PathType::is_unsatisfiable(PathType::union_(PathType::step(empty, np("C")), PathType::step(empty, np("C")))));

    // First and last name each distinct node type once.
    PathType twice = PathType::make_union(PathType::make_union(P2("A", "B"), P2("A", "C")), P2("D", "B"));
    EXPECT_EQ(PathType::first(twice), VariableType::make_union(N("A"), N("D")));
    EXPECT_EQ(PathType::last(twice), VariableType::make_union(N("B"), N("C")));
}

// The number of distinct nodes behind a path type (its size in memory).
std::size_t node_count(const PathType& root) {
    std::unordered_set<const void*> seen;
    std::vector<const PathType*> pending{&root};
    while (!pending.empty()) {
        const PathType* p = pending.back();
        pending.pop_back();
        if (p->is(PK::Zero) || !seen.insert(p->identity()).second) continue;
        if (p->is(PK::Union)) {
            pending.push_back(&p->union_first());
            pending.push_back(&p->union_second());
        } else if (p->is(PK::Step)) {
            pending.push_back(&p->prefix());
        }
    }
    return seen.size();
}

// A graph type of `k` node types and the path type of an edge pattern that
// any two of them fit, in both orientations.
struct Dense {
    Schema schema;
    PathType edge;
};

Dense dense(int k) {
    Schema::List nodes;
    PathType edge;
    for (int i = 0; i < k; ++i) nodes.push_back(N("L" + std::to_string(i)));
    for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j)
            edge = PathType::union_(std::move(edge), P2("L" + std::to_string(i), "L" + std::to_string(j)));
    return {Schema::from_parts(std::move(nodes), {}), std::move(edge)};
}

TEST(PathType, ConcatenationsStayBoundedByTheGraphType) {
    // Without sets, each concatenation multiplied the alternatives by k^2;
    // with them a position holds at most a few nodes per pair of node types.
    const int k = 12;
    const std::size_t steps = 40;
    Dense d = dense(k);
    PathTypeBudget budget;
    PathType path = d.edge;
    for (std::size_t i = 0; i < steps; ++i) {
        path = PathType::meet(d.schema, path, d.edge, &budget);
        // Repetition types its inner pattern by the square of its path type.
        PathType square = PathType::meet(d.schema, path, path, &budget);
        ASSERT_FALSE(PathType::is_unsatisfiable(square));
    }
    EXPECT_LE(node_count(path), (steps + 2) * 3 * k * k);
    EXPECT_LE(kMaxPathTypeWork - budget.left(), steps * 500 * k * k);
    EXPECT_EQ(PathType::first(path), PathType::first(d.edge));
    EXPECT_EQ(PathType::last(path), PathType::last(d.edge));
}

TEST(PathType, TheBudgetEndsAnOperation) {
    Dense d = dense(8);
    PathTypeBudget small(100);
    EXPECT_THROW(PathType::meet(d.schema, d.edge, d.edge, &small), PathTypeTooLarge);
    PathTypeBudget enough;
    EXPECT_NO_THROW(PathType::meet(d.schema, d.edge, d.edge, &enough));

    // A long operation asks the host whether to stop.
    kelvra::support::set_interrupt_check([] { return true; });
    PathType path = d.edge;
    EXPECT_THROW(
        for (int i = 0; i < 1000; ++i) path = PathType::meet(d.schema, path, d.edge), kelvra::support::Interrupted);
    kelvra::support::set_interrupt_check(nullptr);
}

TEST(PathType, NodeDescriptor) {
    EXPECT_EQ(node_descriptor(N("A")), desc("A"));
    EXPECT_EQ(node_descriptor(VariableType::null()), std::nullopt);
}

}  // namespace
