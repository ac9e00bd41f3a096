// The type checker's path types on random graphs with an inferred graph type
// of many node and edge types: bounded repetitions after edges and long
// chains stay within a size set by the pattern and the graph type, where
// unions without deduplication grew to millions of nodes (gigabytes).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compile.hpp"
#include "elaborate/elaborate.hpp"
#include "parser/grammar.hpp"
#include "random_graph.hpp"
#include "store/lazy_graph_store.hpp"
#include "typing/typechecker.hpp"

namespace kelvra::testing::fuzz {
namespace {

// The work the path types of `text` took to type-check against `schema`.
std::size_t path_type_work(const std::string& text, const types::Schema& schema) {
    auto parsed = parser::parse_query(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    if (!parsed) return 0;
    syntax::Query query = elaborate::elaborate_query(std::move(*parsed));
    typing::Typechecker checker(schema);
    typing::TypecheckResult result = checker.check_query(query);
    EXPECT_TRUE(result.ok) << text << ": " << (checker.errors.empty() ? "" : checker.errors.front());
    return types::kMaxPathTypeWork - checker.path_budget.left();
}

struct Shape {
    std::uint32_t nodes;
    std::uint32_t edges;
};

TEST(CompileBounds, RepetitionsAfterEdgesStaySmall) {
    const char* queries[] = {
        "MATCH (a)-[:R]-(b)-{1,1}(c) RETURN count(*) AS n LIMIT 0",
        "MATCH (a)-[:R]->(b)-[]->{1,3}(c) RETURN count(*) AS n LIMIT 0",
        "MATCH (a)((x)-[]->(y)){1,2}(b)-[:S]-(c) RETURN count(*) AS n LIMIT 0",
        "MATCH (a)-[]-(b)-[]-(c)-[]-(d)-{0,2}(e)-[]-(f) RETURN count(*) AS n LIMIT 0",
        "MATCH (a)(()-[]-()-[:T]-()){2,3}(b)(()~[]~()){1,2}(c) RETURN count(*) AS n LIMIT 0",
    };
    TempDir dir;
    for (Shape shape : {Shape{20, 44}, Shape{30, 66}, Shape{50, 110}}) {
        for (std::uint32_t seed : {1u}) {
            const std::string path = dir.file("g" + std::to_string(shape.nodes) + "_" + std::to_string(seed));
            write_random_graph(seed, shape.nodes, shape.edges, path);
            auto opened = store::LazyGraphStore::open(path);
            ASSERT_TRUE(opened.has_value()) << opened.error().message;
            const types::Schema schema = opened->active_schema();
            const std::size_t types = schema.nodes->size() + schema.edges->size();
            for (const char* q : queries) {
                SCOPED_TRACE(q);
                // Before, the first query took 0.5 to 15 s and 0.1 to 2.5 GB
                // here; now it takes a few thousand steps.
                EXPECT_LE(path_type_work(q, schema), 100 * types * types);
                auto compiled = compile_query_with_diagnostics_with(q, schema);
                EXPECT_TRUE(compiled.has_value()) << compiled.error().message();
            }
        }
    }
}

TEST(CompileBounds, PathTypesPastTheBudgetFailTheStatement) {
    // A long chain of edges of any direction between many node types: the
    // check ends after a bounded amount of work with one clear error (here
    // with a smaller budget than the default, to keep the test short).
    TempDir dir;
    const std::string path = dir.file("g");
    write_random_graph(7, 50, 110, path);
    auto opened = store::LazyGraphStore::open(path);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    std::string text = "MATCH (a)";
    for (int i = 0; i < 40; ++i) text += "-[]-()";
    text += " RETURN count(*) AS n";
    auto parsed = parser::parse_query(text);
    ASSERT_TRUE(parsed.has_value());
    syntax::Query query = elaborate::elaborate_query(std::move(*parsed));
    typing::Typechecker checker(opened->active_schema());
    checker.path_work_limit = 100000;
    EXPECT_FALSE(checker.check_query(query).ok);
    EXPECT_EQ(checker.errors, std::vector<std::string>{types::PathTypeTooLarge().what()});
    EXPECT_TRUE(checker.contexts.empty());

    // A shorter chain fits in the same budget.
    auto shorter = parser::parse_query("MATCH (a)-[]-()-[]-()-[]-(b) RETURN count(*) AS n");
    ASSERT_TRUE(shorter.has_value());
    EXPECT_TRUE(checker.check_query(elaborate::elaborate_query(std::move(*shorter))).ok);
    EXPECT_TRUE(checker.errors.empty());
}

}  // namespace
}  // namespace kelvra::testing::fuzz
