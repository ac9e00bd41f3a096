/*
 * Tests the runtime's variable bindings and result rows. Assignment keeps element bindings (path
 * values) and scalar bindings apart, both keyed by VarId. It offers unification checks, merging,
 * filling of unbound names, and the group wrapping and concatenation used for repetitions.
 * ResultRow pairs a list of paths, whose last entry is the current path, with an assignment.
 * IntermediateResult holds such rows and is grouped and unioned. VarTable interns names to ids and
 * maps them back.
 */
#include "runtime/result_row.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/error.hpp"

namespace kelvra::runtime {
namespace {

using model::Path;
using model::Value;
using PV = model::PathValue;

// Fixture sharing one VarTable per test, so every var and make call maps the same name to the same
// VarId and separately built assignments can be compared.
class Bindings : public ::testing::Test {
protected:
    VarId var(std::string_view name) { return vars.intern(name); }

    // An assignment from (name, binding) pairs, in any order.
    Assignment make(std::initializer_list<std::pair<std::string_view, PV>> bindings) {
        Assignment a;
        // Bindings are added in list order through extend, so a repeated name would replace the
        // earlier binding, as LookupExtendAndKeys shows.
        for (const auto& [name, value] : bindings) a.extend(var(name), value);
        return a;
    }

    VarTable vars;
};

TEST_F(Bindings, CanUnifyComparesSharedNamesOnly) {
    const struct {
        Assignment a, b;
        bool unify;
    } cases[] = {
        {make({{"x", PV::node(3)}}), make({{"x", PV::null()}}), false},
        {make({{"x", PV::null()}}), make({{"x", PV::null()}}), true},
        {make({{"x", PV::node(3)}}), make({{"y", PV::node(4)}}), true},
        {make({{"x", PV::directed_edge(7)}}), make({{"x", PV::undirected_edge(7)}}), false},
        {make({{"x", PV::node(3)}}), make({{"x", PV::directed_edge(3)}}), false},
        {make({{"g", PV::list({PV::node(1)})}}), make({{"g", PV::list({PV::node(1)})}}), true},
        {make({{"g", PV::list({PV::node(1)})}}), make({{"g", PV::list({PV::node(1), PV::node(2)})}}), false},
        // The shared name comes after names bound on one side only.
        {make({{"a", PV::node(1)}, {"z", PV::node(9)}}), make({{"b", PV::node(2)}, {"z", PV::node(8)}}), false},
        {Assignment(), make({{"x", PV::node(1)}}), true},
    };
    // Null unifies only with null. Edges of different direction with the same id differ, as do a
    // node and an edge sharing an id. Group lists must match in length and elements. An empty
    // assignment unifies with anything. Every case runs in both argument orders because can_unify
    // must be symmetric.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(Assignment::can_unify(cases[i].a, cases[i].b), cases[i].unify) << "case " << i;
        EXPECT_EQ(Assignment::can_unify(cases[i].b, cases[i].a), cases[i].unify) << "case " << i;
    }
}

TEST_F(Bindings, CanUnifyComparesScalarsStructurally) {
    // Binds d only as a scalar, never as an element.
    const auto scalar = [&](Value v) {
        Assignment a;
        a.extend_scalar(var("d"), std::move(v));
        return a;
    };
    EXPECT_TRUE(Assignment::can_unify(scalar(1.5), scalar(1.5)));
    EXPECT_FALSE(Assignment::can_unify(scalar(1.5), scalar(2.0)));
    // Integer 1 and float 1.0 do not unify: scalars are compared by kind as well as by number.
    EXPECT_FALSE(Assignment::can_unify(scalar(1), scalar(1.0)));
    // A name in the element map does not meet the same name in the scalar map.
    EXPECT_TRUE(Assignment::can_unify(make({{"d", PV::node(1)}}), scalar(1)));
}

TEST_F(Bindings, UnifyMergesAndTheRightSideWins) {
    const Assignment left = make({{"x", PV::node(3)}, {"m", PV::node(5)}});
    Assignment right = make({{"x", PV::node(3)}, {"y", PV::node(4)}, {"a", PV::null()}});
    right.extend_scalar(var("d"), Value(0.5));

    const Assignment expected = [&] {
        Assignment e = make({{"x", PV::node(3)}, {"m", PV::node(5)}, {"y", PV::node(4)}, {"a", PV::null()}});
        e.extend_scalar(var("d"), Value(0.5));
        return e;
    }();
    // The result holds every element name of either side plus the right side's scalar d.
    EXPECT_EQ(Assignment::unify(left, right), expected);
    // A temporary copy of left is passed as an rvalue, so both an lvalue and an rvalue left side
    // must give the same merge.
    EXPECT_EQ(Assignment::unify(Assignment(left), right), expected);
    EXPECT_EQ(left, make({{"x", PV::node(3)}, {"m", PV::node(5)}}));  // inputs unchanged

    // Without a prior can_unify the right side's binding is the one kept.
    const Assignment clash = Assignment::unify(make({{"x", PV::node(1)}}), make({{"x", PV::node(2)}}));
    // x takes the right side's node 2 instead of gaining a second binding, leaving one element
    // binding in total.
    EXPECT_EQ(*clash.get(var("x")), PV::node(2));
    ASSERT_EQ(clash.elements().size(), 1u);
}

TEST_F(Bindings, LookupExtendAndKeys) {
    // from_optional binds only when a variable is given; with nullopt it yields an empty
    // assignment, as the next line checks.
    Assignment a = Assignment::from_optional(var("x"), PV::node(1));
    EXPECT_EQ(Assignment::from_optional(std::nullopt, PV::node(1)), Assignment());
    a.extend_scalar(var("d"), Value(0.5));
    // x now has both an element binding and a scalar binding, and the two lookups return them
    // independently.
    a.extend_scalar(var("x"), Value(7));
    EXPECT_EQ(*a.get(var("x")), PV::node(1));
    EXPECT_EQ(*a.get_scalar(var("x")), Value(7));
    // d is bound only as a scalar, so the element lookup finds nothing; a name bound nowhere gives
    // null from either lookup.
    EXPECT_EQ(a.get(var("d")), nullptr);
    EXPECT_EQ(a.get_scalar(var("nope")), nullptr);

    // Extending an already bound name replaces its binding instead of adding a second entry.
    a.extend(var("x"), PV::node(2));
    EXPECT_EQ(*a.get(var("x")), PV::node(2));
    EXPECT_EQ(a.elements().size(), 1u);

    // keys lists x once although it is bound in both maps, followed by the scalar-only d.
    EXPECT_EQ(a.keys(), (std::vector<VarId>{var("x"), var("d")}));
}

TEST_F(Bindings, FillNonesAndEmptyListsKeepExistingBindings) {
    Assignment a = make({{"a", PV::node(1)}, {"n", PV::null()}});
    const std::vector<VarId> names{var("b"), var("a"), var("n")};
    // Only b is unbound, so only b gains a null; a keeps node 1 and n keeps its existing null.
    a.fill_nones(names);
    EXPECT_EQ(a, make({{"a", PV::node(1)}, {"n", PV::null()}, {"b", PV::null()}}));

    Assignment e;
    e.fill_empty_list(std::vector<VarId>{var("e")});
    EXPECT_EQ(e, make({{"e", PV::list({})}}));
    // e keeps its empty list and only a is added.
    e.fill_empty_list(std::vector<VarId>{var("e"), var("a")});
    EXPECT_EQ(e, make({{"e", PV::list({})}, {"a", PV::list({})}}));
}

TEST_F(Bindings, ToGroupWrapsEveryElementBinding) {
    Assignment a = make({{"x", PV::node(1)}, {"p", PV::null()}});
    a.extend_scalar(var("d"), Value(2));
    // Each element binding, null included, becomes a one-element list, and the scalar d stays as
    // it was.
    a.to_group();
    Assignment once = make({{"x", PV::list({PV::node(1)})}, {"p", PV::list({PV::null()})}});
    once.extend_scalar(var("d"), Value(2));
    EXPECT_EQ(a, once);
    // A second call wraps again, nesting the list one level deeper.
    a.to_group();
    EXPECT_EQ(*a.get(var("x")), PV::list({PV::list({PV::node(1)})}));
}

TEST_F(Bindings, ConcatGroupAppendsListsAndKeepsOnlyTheLeftNames) {
    Assignment left = make({{"e", PV::list({PV::directed_edge(1)})}, {"n", PV::node(1)}, {"m", PV::list({})}});
    left.extend_scalar(var("d"), Value(1));
    const Assignment right = make({{"e", PV::list({PV::directed_edge(2)})},
                                   {"f", PV::list({PV::directed_edge(9)})},
                                   {"n", PV::list({PV::directed_edge(2)})}});
    // Trace: e is [1] on the left and [2] on the right, giving [1, 2]. n is a plain node on the
    // left and keeps it. m has no right-hand binding and stays empty. f exists only on the right
    // and is dropped. The left scalar d is absent from the result.
    EXPECT_EQ(Assignment::concat_group(left, right),
              make({{"e", PV::list({PV::directed_edge(1), PV::directed_edge(2)})},
                    {"n", PV::node(1)},
                    {"m", PV::list({})}}));
}

TEST(PathValueToValue, ConvertsEveryBinding) {
    const struct {
        PV binding;
        Value value;
    } cases[] = {
        {PV::node(3), Value::node(3)},
        {PV::directed_edge(4), Value::edge(4)},
        {PV::null(), Value()},
        {PV::list({PV::undirected_edge(4), PV::null()}), Value(model::List{Value::edge(4), Value()})},
        {PV::path({PV::node(1), PV::directed_edge(5), PV::node(2)}),
         Value::path({Value::node(1), Value::edge(5), Value::node(2)})},
        {PV::list({PV::list({})}), Value(model::List{Value(model::List{})})},
    };
    // Directed and undirected edges alike map to an edge Value and null maps to the null Value.
    // Lists and paths convert element by element, nesting included.
    for (const auto& c : cases) EXPECT_EQ(path_value_to_value(c.binding), c.value) << c.value;
}

Path path_of(std::vector<PV> elements) { return Path{std::move(elements)}; }

TEST_F(Bindings, RowsExtendJoinAndConcatWithoutTouchingTheirInputs) {
    const Path p1 = path_of({PV::node(1), PV::directed_edge(5), PV::node(2)});
    const ResultRow row(p1, make({{"a", PV::node(1)}}));
    const PV segment[] = {PV::node(2), PV::directed_edge(6), PV::node(3)};

    // The segment starts at node 2, the last node of p1, so the result has 3 + 3 - 1 = 5 elements.
    // The row's assignment is replaced by the one passed in, not merged with it.
    const ResultRow extended = row.extend_path(segment, make({{"b", PV::node(3)}}));
    EXPECT_EQ(extended.path(), path_of({PV::node(1), PV::directed_edge(5), PV::node(2), PV::directed_edge(6),
                                        PV::node(3)}));
    EXPECT_EQ(extended.assignment, make({{"b", PV::node(3)}}));
    // row is const and stays as built, because extend_path returns a new row.
    EXPECT_EQ(row.path(), p1);
    EXPECT_EQ(row.assignment, make({{"a", PV::node(1)}}));
    // Extending a temporary copy must give the same path as extending the const original.
    EXPECT_EQ(ResultRow(row).extend_path(segment, Assignment()).path(), extended.path());

    ResultRow two;
    two.paths.push_back(path_of({PV::node(7)}));
    two.paths.push_back(path_of({PV::node(8)}));
    // join appends the other row's paths after this row's own: p1, then [7], then [8]. path()
    // reads the last of these.
    const ResultRow joined = row.join(two, Assignment());
    ASSERT_EQ(joined.paths.size(), 3u);
    EXPECT_EQ(joined.paths[0], p1);
    EXPECT_EQ(joined.path(), path_of({PV::node(8)}));

    // Only the last path grows.
    const ResultRow fused = joined.extend_path(path_of({PV::node(8), PV::directed_edge(1), PV::node(9)}), {});
    EXPECT_EQ(fused.paths[0], p1);
    EXPECT_EQ(fused.path(), path_of({PV::node(8), PV::directed_edge(1), PV::node(9)}));

    // with_same_paths copies the paths and takes the given assignment whole.
    const ResultRow same = row.with_same_paths(make({{"z", PV::null()}}));
    EXPECT_EQ(same.paths, row.paths);
    EXPECT_EQ(same.assignment, make({{"z", PV::null()}}));

    // A row without paths has nothing to extend and stays pathless, and asking it for its current
    // path throws InternalError.
    EXPECT_TRUE(ResultRow().extend_path(segment, {}).paths.empty());
    EXPECT_THROW((void)ResultRow().path(), support::InternalError);
}

TEST_F(Bindings, RepetitionGroupsAndConcatenatesIterations) {
    IntermediateResult first;
    first.emplace_back(path_of({PV::node(1), PV::directed_edge(10), PV::node(2)}), make({{"e", PV::directed_edge(10)}}));
    IntermediateResult second;
    second.emplace_back(path_of({PV::node(2), PV::directed_edge(11), PV::node(3)}), make({{"e", PV::directed_edge(11)}}));
    second.emplace_back(path_of({PV::node(2), PV::directed_edge(12), PV::node(4)}), make({{"e", PV::directed_edge(12)}}));

    // to_group returns a grouped copy: paths keep their order and content, and each element
    // binding becomes a one-element list.
    const IntermediateResult g1 = to_group(first);
    const IntermediateResult g2 = to_group(second);
    EXPECT_EQ(*first[0].assignment.get(var("e")), PV::directed_edge(10));  // input unchanged
    ASSERT_EQ(g2.size(), 2u);
    EXPECT_EQ(g2[1].path(), second[1].path());

    // The first step's row is joined with the second row of the next step. Paths 1-10-2 and 2-12-4
    // meet at node 2, and e's lists [10] and [12] join into [10, 12].
    const ResultRow two_steps = g1[0].concat_group(g2[1]);
    EXPECT_EQ(two_steps.path(),
              path_of({PV::node(1), PV::directed_edge(10), PV::node(2), PV::directed_edge(12), PV::node(4)}));
    EXPECT_EQ(two_steps.assignment, make({{"e", PV::list({PV::directed_edge(10), PV::directed_edge(12)})}}));

    // union_of keeps rows in input order: the single row of first, then both rows of second, three
    // in all.
    const IntermediateResult all = union_of(to_group(first), to_group(second));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].path(), first[0].path());
    EXPECT_EQ(all[2].path(), second[1].path());
}

TEST(VarTable, InternsOnceAndNamesBack) {
    VarTable vars;
    const VarId x = vars.intern("x");
    const VarId y = vars.intern("y");
    EXPECT_NE(x, y);
    // Interning an existing name returns its id again, while find looks up without interning and
    // gives nullopt for z.
    EXPECT_EQ(vars.intern("x"), x);
    EXPECT_EQ(vars.find("y"), y);
    EXPECT_EQ(vars.find("z"), std::nullopt);
    EXPECT_EQ(vars.name(y), "y");
    // Only two ids were issued by this fresh table, so id 7 has no name and name() throws
    // InternalError.
    EXPECT_THROW((void)vars.name(VarId{7}), support::InternalError);
}

}  // namespace
}  // namespace kelvra::runtime
