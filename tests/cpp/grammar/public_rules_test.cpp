// The rules other grammar files call: read one after another the way a
// statement grammar does, they build the same query as parse_query, and their
// `above` argument counts against the nesting limit.
#include <string_view>

#include <gtest/gtest.h>

#include "grammar_corpus.hpp"
#include "parser/label_expr_grammar.hpp"

namespace kelvra::parser::testing {
namespace {

Parser parser_over(std::string_view text) {
    auto tokens = Lexer::tokenize(text);
    EXPECT_TRUE(tokens.has_value());
    return Parser(std::move(*tokens));
}

TEST(PublicRules, StepByStepEqualsParseQuery) {
    const std::string_view text = "MATCH (a)-->(b) WHERE a.x = 1 OPTIONAL MATCH (b)~(c) RETURN a, COUNT(*) AS n LIMIT 2";
    Parser p = parser_over(text);
    ASSERT_TRUE(p.eat(TokenKind::Match));
    auto first = match_statement(p, false, 1);
    ASSERT_TRUE(first.has_value()) << first.error();
    std::vector<syntax::MatchStatement> matches;
    matches.push_back(std::move(*first));
    auto chain = continue_match_chain(p, std::move(matches), 1);
    ASSERT_TRUE(chain.has_value()) << chain.error();
    auto q = finish_query_after_matches(p, std::move(*chain), 0);
    ASSERT_TRUE(q.has_value()) << q.error();
    EXPECT_TRUE(p.check(TokenKind::Eof));

    auto whole = parse_query(text);
    ASSERT_TRUE(whole.has_value()) << whole.error();
    EXPECT_EQ(*q, *whole);
}

TEST(PublicRules, LevelsAboveCountAgainstTheLimit) {
    // "(1)" is two levels, "((1))" three.
    Parser fits = parser_over("(1)");
    EXPECT_TRUE(logical_op(fits, kMaxNestingLevels - 2).has_value());
    Parser deep = parser_over("((1))");
    auto refused = logical_op(deep, kMaxNestingLevels - 2);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), nesting_too_deep_message());

    // A node with a label: the element and its label are two levels.
    Parser node = parser_over("(:A)");
    EXPECT_TRUE(path_pattern(node, kMaxNestingLevels - 2).has_value());
    Parser node_deep = parser_over("(:A)");
    EXPECT_FALSE(path_pattern(node_deep, kMaxNestingLevels - 1).has_value());
}

}  // namespace
}  // namespace kelvra::parser::testing
