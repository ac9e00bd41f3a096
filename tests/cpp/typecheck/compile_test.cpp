// The compile pipeline from a parsed query: type errors, warnings, the
// statically-empty verdict and the statement shape after optimization.
#include "compile.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace {

using namespace typecheck_test;
using kelvra::CompileError;
using kelvra::compile_parsed_query;

TEST(CompileError, Messages) {
    EXPECT_EQ(CompileError::parse("unexpected token").message(), "Parse error: unexpected token");
    EXPECT_EQ(CompileError::type({"first", "second"}).message(), "Type error: first; second");
    EXPECT_EQ(CompileError::type({}).message(), "Type error: ");
}

TEST(CompilePipeline, TypeErrorsFailAndDropWarnings) {
    // MATCH (n:Nope) RETURN u, v: a warning, then two errors.
    Query q = query_of(plain(n("n", "Nope")));
    returns(q, list(V("u"), V("v")));
    auto result = compile_parsed_query(std::move(q), people_schema());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), CompileError::Kind::Type);
    EXPECT_EQ(result.error().message(),
              "Type error: Variable u not found in context; Variable v not found in context");
}

TEST(CompilePipeline, StaticallyEmptyQueriesCompileWithTheirWarningsOnce) {
    // MATCH (n:Nope), (m:Nope) RETURN n: the same warning twice, kept once.
    Query q = query_of(plain(PathPattern::join(n("n", "Nope"), n("m", "Nope"))));
    returns(q, list(V("n")));
    auto result = compile_parsed_query(std::move(q), people_schema());
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(result->statically_empty);
    EXPECT_EQ(result->warnings, std::vector<std::string>{
        "node pattern (:Nope) does not match any node type in the active schema (label not in schema)"});
    ASSERT_EQ(result->query.matches.size(), 1u);
}

TEST(CompilePipeline, AggregateOnlyQueriesAnswerTheirOneRow) {
    auto compile = [](PathPattern pattern, std::vector<Expr> items, bool grouped = false) {
        Query q = query_of(plain(std::move(pattern)));
        if (grouped) q.group_by.emplace(list(V("n")));
        returns(q, std::move(items));
        auto result = compile_parsed_query(std::move(q), people_schema());
        EXPECT_TRUE(result) << result.error().message();
        return result->statically_empty;
    };
    // MATCH (n:Nope) RETURN count(*): one row holding 0.
    EXPECT_FALSE(compile(n("n", "Nope"), list(count_star())));
    EXPECT_FALSE(compile(n("n", "Nope"), list(count_star(), agg(GeneralSetKind::Max, A("n", "x")))));
    // Rows of a match that cannot exist: nothing to answer.
    EXPECT_TRUE(compile(n("n", "Nope"), list(V("n"))));
    EXPECT_TRUE(compile(n("n", "Nope"), list(V("n"), count_star()), true));
    // An aggregate over a group variable folds inside each (absent) row.
    EXPECT_TRUE(compile(chain(n("a", "Nope"), PathPattern::repeat(er("e"), 1, 2), n("b")),
                        list(agg(GeneralSetKind::Sum, A("e", "since")))));
}

TEST(CompilePipeline, StatementShapeAfterOptimization) {
    Schema schema = Schema::star();
    // MATCH (a) MATCH (b) RETURN a, b: one plain MATCH of the join.
    Query plain_two = query_of(plain(n("a")), plain(n("b")));
    returns(plain_two, list(V("a"), V("b")));
    auto collapsed = compile_parsed_query(std::move(plain_two), schema);
    ASSERT_TRUE(collapsed);
    ASSERT_EQ(collapsed->query.matches.size(), 1u);
    EXPECT_FALSE(collapsed->query.matches[0].is_optional());
    EXPECT_EQ(collapsed->query.matches[0].pattern, PathPattern::join(n("a"), n("b")));
    EXPECT_EQ(collapsed->query.returns->size(), 2u);

    // An OPTIONAL statement, or a path prefix, keeps every statement.
    auto kept = compile_parsed_query(query_of(plain(n("a")), optional(chain(n("a"), er("e"), n("b")))), schema);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->query.matches.size(), 2u);
    EXPECT_FALSE(kept->query.matches[0].is_optional());
    EXPECT_TRUE(kept->query.matches[1].is_optional());

    auto shortest = compile_parsed_query(
        query_of(plain(n("a")), plain(PathPattern::selected({PathMode::Walk, PathSearch::shortest_paths(1)},
                                                            chain(n("a"), er("e"), n("b"))))),
        schema);
    ASSERT_TRUE(shortest);
    EXPECT_EQ(shortest->query.matches.size(), 2u);
}

}  // namespace
