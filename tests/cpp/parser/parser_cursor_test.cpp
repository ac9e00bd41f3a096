/*
 * Tests Parser's cursor over a lexed token list, whose constructor demands a final Eof. check,
 * eat, peek and advance compare kinds or whole tokens and step along the list, while expect-style
 * calls return errors naming the wanted and the found token. Some calls advance even when they
 * fail and others stay, and reads past the end see Eof.
 */
#include "parser/parser.hpp"

#include <gtest/gtest.h>

#include "parser/lexer.hpp"
#include "support/error.hpp"

namespace {

using namespace kelvra::parser;

// Lexes the text and builds a parser over its tokens, Eof included.
Parser cursor(std::string_view text) {
    auto tokens = Lexer::tokenize(text);
    EXPECT_TRUE(tokens) << tokens.error();
    return Parser(std::move(*tokens));
}

TEST(ParserCursor, RequiresEofAtTheEnd) {
    // An empty list, or one without a final Eof, throws InternalError.
    EXPECT_THROW(Parser(std::vector<Token>{}), kelvra::support::InternalError);
    EXPECT_THROW(Parser(std::vector<Token>{Token::name("a")}), kelvra::support::InternalError);
}

TEST(ParserCursor, AdvanceCheckEatComparePayloads) {
    Parser p = cursor("a ( b");
    EXPECT_TRUE(p.check(Token::name("a")));
    EXPECT_FALSE(p.check(Token::name("b")));
    EXPECT_TRUE(p.check(TokenKind::Name));
    // eat compares whole tokens, so a name differing in case does not match, and the failed eat
    // leaves the position at 0.
    EXPECT_FALSE(p.eat(Token::name("A")));
    EXPECT_EQ(p.pos(), 0u);
    // peek with no argument reads the token after the current one.
    EXPECT_TRUE(p.peek().is(TokenKind::LParen));
    EXPECT_EQ(p.advance(), Token::name("a"));
    EXPECT_TRUE(p.eat(TokenKind::LParen));
    EXPECT_TRUE(p.eat(Token::name("b")));
    EXPECT_EQ(p.pos(), 3u);
    EXPECT_TRUE(p.check(TokenKind::Eof));
    // Moving past Eof leaves every read on Eof.
    EXPECT_TRUE(p.advance().is(TokenKind::Eof));
    // advance still moves the position past the Eof at 3, to 4, and peek(5) shows Eof too.
    EXPECT_EQ(p.pos(), 4u);
    EXPECT_TRUE(p.current().is(TokenKind::Eof));
    EXPECT_TRUE(p.peek(5).is(TokenKind::Eof));
    p.set_pos(1);
    EXPECT_TRUE(p.check(TokenKind::LParen));
}

TEST(ParserCursor, ExpectReportsBothTokensAndStays) {
    Parser p = cursor("x 'y'");
    auto r = p.expect(Token(TokenKind::RParen));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), R"(expected RParen, got Name("x"))");
    EXPECT_EQ(p.pos(), 0u);
    r = p.expect(Token::name("z"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), R"(expected Name("z"), got Name("x"))");
    EXPECT_TRUE(p.expect(Token::name("x")));
    EXPECT_EQ(p.expect(TokenKind::Comma).error(), R"(expected Comma, got StringLit("y"))");
    EXPECT_TRUE(p.expect(TokenKind::StringLit));
    EXPECT_EQ(p.expect(TokenKind::Semicolon).error(), "expected Semicolon, got Eof");
}

TEST(ParserCursor, MoveFirstOperationsFailAfterMoving) {
    Parser p = cursor("12 x");
    // These calls consume the current token even when it is the wrong kind, so the position moves
    // from 1 to 2 and then past Eof to 3.
    EXPECT_EQ(p.expect_number(), 12);
    auto n = p.expect_number();
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), R"(expected number, got Name("x"))");
    EXPECT_EQ(p.pos(), 2u);
    EXPECT_EQ(p.expect_number().error(), "expected number, got Eof");
    EXPECT_EQ(p.pos(), 3u);
    EXPECT_TRUE(p.check(TokenKind::Eof));

    Parser v = cursor("n 1");
    EXPECT_EQ(v.expect_var_name("SET"), "n");
    EXPECT_EQ(v.expect_var_name("REMOVE").error(),
              "REMOVE: expected variable name, got Number(1) (Feature GD04 'simple expression support' is "
              "not enabled in this MVP)");

    using Named = std::pair<std::string, bool>;
    Parser g = cursor("g DEFAULT default 1.5");
    // Returns the name and whether it came from the DEFAULT keyword token; lower-case default
    // lexes as a plain name.
    EXPECT_EQ(g.graph_type_name_or_default(), Named("g", false));
    EXPECT_EQ(g.graph_type_name_or_default(), Named("DEFAULT", true));
    EXPECT_EQ(g.graph_type_name_or_default(), Named("default", false));
    EXPECT_EQ(g.graph_type_name_or_default().error(), "expected graph type name, got FloatLit(1.5)");
}

TEST(ParserCursor, NameKeywordsIgnoreAsciiCaseOnly) {
    Parser p = cursor("To tox CASE when");
    // Name keywords ignore ASCII case but must match the whole name, so 't' fails against 'To'.
    EXPECT_FALSE(p.eat_name_keyword("t"));
    EXPECT_TRUE(p.eat_name_keyword("TO"));
    EXPECT_FALSE(p.eat_name_keyword("to"));
    EXPECT_EQ(p.expect_name_keyword("TO").error(), R"(expected TO, got Name("tox"))");
    // The failed expect_name_keyword left the position where it was.
    EXPECT_EQ(p.pos(), 1u);
    p.advance();
    EXPECT_TRUE(p.peek_name_keyword("WHEN"));
    EXPECT_FALSE(p.peek_name_keyword("CASE"));
    EXPECT_TRUE(p.expect_name_keyword("case"));
    EXPECT_FALSE(p.peek_name_keyword("when"));  // only Eof follows
    // Keyword tokens are never name keywords, even with the same letters.
    Parser k = cursor("match");
    // 'match' lexes as the Match keyword token, not a Name, so no name keyword can match it.
    EXPECT_FALSE(k.eat_name_keyword("match"));
    EXPECT_EQ(k.expect_name_keyword("THEN").error(), "expected THEN, got Match");
}

}  // namespace
