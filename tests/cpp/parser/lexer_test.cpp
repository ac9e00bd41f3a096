/*
 * Specifies the query lexer by its outputs: Lexer::tokenize gives tokens ending in Eof or an error
 * string, and the lex helper flattens either into one string so most tests compare table rows.
 * Token's debug forms, kind order, equality and copy and move behaviour are covered first. Then
 * come keyword case rules, function keywords that need a bracket, two-word tokens, punctuation,
 * comments, strings, numbers and error positions. Randomised tests with fixed seeds compare number
 * lexing at the end of a text with lexing that has room after it, and float values bit for bit
 * against std::from_chars.
 */
#include "parser/lexer.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace kelvra::parser;

// Debug forms of the tokens before Eof, separated by spaces, or "error: " and
// the lexer's message.
std::string lex(std::string_view text) {
    auto tokens = Lexer::tokenize(text);
    // An error returns early, so table rows can hold the error text in place of tokens.
    if (!tokens) return "error: " + tokens.error();
    EXPECT_FALSE(tokens->empty());
    EXPECT_TRUE(tokens->back().is(TokenKind::Eof));
    std::string out;
    // Stops one short of the end so the final Eof is left out, while checking that no Eof appears
    // earlier.
    for (std::size_t i = 0; i + 1 < tokens->size(); ++i) {
        EXPECT_FALSE((*tokens)[i].is(TokenKind::Eof)) << "Eof before the end of " << text;
        if (!out.empty()) out.push_back(' ');
        (*tokens)[i].append_debug(out);
    }
    return out;
}

// One table row: the input text and the output lex must give for it.
struct Case {
    const char* text;
    const char* tokens;
};

// Each mismatch reports its input, and the loop still runs through the remaining rows.
void check_table(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(lex(c.text), c.tokens) << "input: " << c.text;
}

TEST(TokenDebug, FormsOfEveryPayloadKind) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<Token, const char*>> cases = {
        {Token::name("n"), R"(Name("n"))"},
        {Token::string_lit("abc"), R"(StringLit("abc"))"},
        {Token::string_lit("a\"b\\c\td\n\r'x'"), R"(StringLit("a\"b\\c\td\n\r'x'"))"},
        {Token::string_lit(std::string("\0", 1) + "e\u0301\u200b"), R"(StringLit("\0e\u{301}\u{200b}"))"},
        {Token::number(42), "Number(42)"},
        {Token::number(std::numeric_limits<std::int64_t>::max()), "Number(9223372036854775807)"},
        {Token::float_lit(1.5), "FloatLit(1.5)"},
        {Token::float_lit(inf), "FloatLit(inf)"},
        {Token(TokenKind::RParen), "RParen"},
        {Token(TokenKind::TypeKw), "TypeKw"},
        {Token(TokenKind::NoDetach), "NoDetach"},
        {Token(TokenKind::GroupBy), "GroupBy"},
        {Token(TokenKind::Eof), "Eof"},
    };
    for (const auto& [token, debug] : cases) EXPECT_EQ(token.debug(), debug);
}

// Pins the numeric value of chosen kinds out of 104, so any reordering of the enum fails here.
TEST(TokenKinds, FixedOrder) {
    EXPECT_EQ(kTokenKindCount, 104u);
    const std::vector<std::pair<int, const char*>> anchors = {
        {0, "Name"},      {3, "StringLit"}, {4, "True"},      {25, "OrderBy"}, {32, "Typed"},
        {37, "TypeKw"},   {48, "BTree"},    {56, "GroupBy"},  {57, "Count"},   {68, "Value"},
        {69, "LParen"},   {85, "Ne"},       {95, "RightArrow"}, {102, "RBTilde"}, {103, "Eof"},
    };
    for (const auto& [index, name] : anchors) {
        EXPECT_EQ(token_kind_name(static_cast<TokenKind>(index)), name) << index;
    }
}

// Equality compares kind and payload: names are case-sensitive, a Number never equals a FloatLit
// of the same value, and 0.0 equals -0.0 as it does under ==.
TEST(TokenEquality, KindAndPayload) {
    EXPECT_EQ(Token::name("a"), Token::name("a"));
    EXPECT_NE(Token::name("a"), Token::name("A"));
    EXPECT_NE(Token::name("a"), Token::string_lit("a"));
    EXPECT_NE(Token::number(1), Token::float_lit(1.0));
    EXPECT_EQ(Token::float_lit(0.0), Token::float_lit(-0.0));
    EXPECT_EQ(Token(TokenKind::Comma), Token(TokenKind::Comma));
    EXPECT_NE(Token(TokenKind::Comma), Token(TokenKind::Dot));
    // Assigning to a copy must leave the source's text untouched.
    Token copy = Token::name("original");
    Token other = copy;
    other = Token::name("changed");
    EXPECT_EQ(copy.text(), "original");
}

// Texts up to eight bytes sit in the token, longer ones in memory it owns:
// copies and moves, between tokens of any kinds, keep every payload whole.
TEST(TokenValue, CopiesAndMovesKeepEveryPayload) {
    // Texts of 0, 8 and 9 bytes sit either side of the inline limit, next to a 100-byte text and
    // tokens with a number, a float or no payload.
    const std::vector<Token> originals = {
        Token::name(""),          Token::name("abcdefgh"),           Token::name("abcdefghi"),
        Token::string_lit("a'b"), Token::string_lit(std::string(100, 'x')), Token::number(-7),
        Token::float_lit(2.5),    Token(TokenKind::Comma),           Token(TokenKind::Name),
    };
    for (const Token& from : originals) {
        for (const Token& to : originals) {
            // Every ordered pair is tried, so each kind of payload is overwritten by each other
            // kind, by copy and by move.
            Token copied = to;
            copied = from;
            EXPECT_EQ(copied, from) << from.debug() << " over " << to.debug();
            EXPECT_EQ(copied.debug(), from.debug());
            Token moved = to;
            Token source = from;
            moved = std::move(source);
            EXPECT_EQ(moved, from);
            Token built(std::move(moved));
            EXPECT_EQ(built, from);
            // Self-assignment must leave the token whole.
            built = built;
            EXPECT_EQ(built, from);
        }
    }
    // The originals must survive every copy made from them.
    EXPECT_EQ(originals[2].text(), "abcdefghi");
    EXPECT_EQ(originals[4].text().size(), 100u);
    // A list that grows copies or moves every token it holds.
    std::vector<Token> grown;
    for (int i = 0; i < 100; ++i) grown.push_back(originals[static_cast<std::size_t>(i) % originals.size()]);
    for (std::size_t i = 0; i < grown.size(); ++i) EXPECT_EQ(grown[i], originals[i % originals.size()]);
}

TEST(Lexer, EmptyWhitespaceAndCommentsGiveOnlyEof) {
    for (const char* text : {"", "  \n\t", "-- note", "--", "/* x */", "/* open", "/*/", " -- a\n/* b */ "}) {
        auto tokens = Lexer::tokenize(text);
        ASSERT_TRUE(tokens) << text;
        ASSERT_EQ(tokens->size(), 1u) << text;
        EXPECT_TRUE(tokens->front().is(TokenKind::Eof));
    }
}

// Case rules differ per keyword: match and where work in lower or upper case but not mixed, on,
// type and index only in upper case, str only lower while STRING only upper. Several spellings
// share one kind, as is, IS, typed and TYPED all give Typed, and a keyword prefix such as matches
// stays one name.
TEST(Lexer, KeywordSpellingIsCaseExact) {
    check_table({
        {"match MATCH Match where WHERE Where", R"(Match Match Name("Match") Where Where Name("Where"))"},
        {"true false TRUE FALSE null NULL Null", R"(True False Name("TRUE") Name("FALSE") Null Null Name("Null"))"},
        {"on any use set create insert delete type index default",
         R"(Name("on") Name("any") Name("use") Name("set") Name("create") Name("insert") Name("delete"))"
         R"( Name("type") Name("index") Name("default"))"},
        {"ON ANY USE SET CREATE INSERT DELETE TYPE INDEX DEFAULT",
         "On Any Use Set Create Insert Delete TypeKw Index Default"},
        {"is IS typed TYPED", "Typed Typed Typed Typed"},
        {"int INT INTEGER integer Int", R"(Int Int Int Name("integer") Name("Int"))"},
        {"str STR STRING string", R"(Str Name("STR") Str Name("string"))"},
        {"bool BOOL BOOLEAN boolean float FLOAT", R"(Bool Bool Bool Name("boolean") Float Float)"},
        {"DETACH NODETACH BTREE INDEXES TYPES list LIST", R"(Detach NoDetach BTree Indexes Types Name("list") List)"},
        {"_x x_1 matches MATCHED", R"(Name("_x") Name("x_1") Name("matches") Name("MATCHED"))"},
    });
}

// Function keywords need a following '(' after whitespace only, Unicode spaces included; a comment
// or the end of text in between leaves a name. value and record need '{' instead, and collect,
// collect_list and array_agg all give CollectList.
TEST(Lexer, FunctionKeywordsOnlyBeforeBracket) {
    check_table({
        {"count(x)", R"(Count LParen Name("x") RParen)"},
        {"COUNT \n (*)", "Count LParen Star RParen"},
        {"count\u3000(", "Count LParen"},
        {"count x", R"(Name("count") Name("x"))"},
        {"count", R"(Name("count"))"},
        {"count /**/ (", R"(Name("count") LParen)"},
        {"count --c\n(", R"(Name("count") LParen)"},
        {"Count(", R"(Name("Count") LParen)"},
        {"sum(avg(min(max(", "Sum LParen Avg LParen Min LParen Max LParen"},
        {"collect( collect_list( array_agg( COLLECT( COLLECT_LIST( ARRAY_AGG(",
         "CollectList LParen CollectList LParen CollectList LParen CollectList LParen CollectList LParen "
         "CollectList LParen"},
        {"coalesce(DURATION(floor(CAST(", "Coalesce LParen Duration LParen Floor LParen Cast LParen"},
        {"value {", "Value LBrace"},
        {"VALUE{", "Value LBrace"},
        {"value", R"(Name("value"))"},
        {"value (", R"(Name("value") LParen)"},
        {"record {a", R"(Record LBrace Name("a"))"},
        {"record(", R"(Name("record") LParen)"},
    });
}

// The first word must be all upper or all lower case while the second may be in any case, as order
// By and nulls Last show. Whitespace, Unicode spaces included, may join them, but a comment
// between them, a longer second word or no second word leaves plain names.
TEST(Lexer, TwoWordTokens) {
    check_table({
        {"GROUP BY x", R"(GroupBy Name("x"))"},
        {"group by", "GroupBy"},
        {"GROUP by", "GroupBy"},
        {"group\nBY", "GroupBy"},
        {"GROUP\u00a0bY", "GroupBy"},
        {"Group By", R"(Name("Group") Name("By"))"},
        {"GROUP/**/BY", R"(Name("GROUP") Name("BY"))"},
        {"GROUP BYE", R"(Name("GROUP") Name("BYE"))"},
        {"GROUP", R"(Name("GROUP"))"},
        {"GROUP (", R"(Name("GROUP") LParen)"},
        {"ORDER BY x DESC", R"(OrderBy Name("x") Desc)"},
        {"order By", "OrderBy"},
        {"ORDER BYx", R"(Name("ORDER") Name("BYx"))"},
        {"NULLS FIRST", "NullsFirst"},
        {"nulls Last", "NullsLast"},
        {"NULLS x", R"(Name("NULLS") Name("x"))"},
        {"Nulls first", R"(Name("Nulls") Name("first"))"},
    });
    // A two-word token takes one position in the list.
    auto tokens = Lexer::tokenize("SHOW GRAPH TYPES GROUP BY");
    ASSERT_TRUE(tokens);
    // SHOW, GRAPH, TYPES, the joined GROUP BY at index 3, then Eof.
    ASSERT_EQ(tokens->size(), 5u);
    EXPECT_TRUE((*tokens)[3].is(TokenKind::GroupBy));
}

TEST(Lexer, PunctuationCommentsAndArrows) {
    check_table({
        {"-->", "RightArrow"},
        {"->", "RightArrow"},
        {"a--->b", R"(Name("a"))"},
        {"(a)--(b)\n(c)", R"(LParen Name("a") RParen LParen Name("c") RParen)"},
        {"<--", "LeftArrow"},
        {"<-", "LeftArrow"},
        {"<-->", "LeftArrow Gt"},
        {"]-> ]- ]~ -[ <-[ ~[", "RBDashGt RBDash RBTilde DashLB LtDashLB TildeLB"},
        {"<> != ! <= >= < > :: : ~ -", "Ne Ne Bang Le Ge Lt Gt DoubleColon Colon Tilde Minus"},
        {"()[]{},.*/+=?&;|", "LParen RParen LBracket RBracket LBrace RBrace Comma Dot Star Slash Plus Eq "
                             "Question Amp Semicolon Pipe"},
        {"- -5", "Minus Minus Number(5)"},
        {"a /* x */ b", R"(Name("a") Name("b"))"},
        {"/*/ b */ c", R"(Name("c"))"},
        {"/**/d", R"(Name("d"))"},
        {"/* a /* b */ c */", R"(Name("c") Star Slash)"},
        {"a / b", R"(Name("a") Slash Name("b"))"},
    });
}

// A quote ends a string at once, so '' is empty and 'it''s' gives two strings. Backslashes are
// plain characters, newlines may appear inside, an unclosed string runs to the end of the text,
// and an invalid UTF-8 byte becomes U+FFFD.
TEST(Lexer, StringLiteralsHaveNoEscapes) {
    check_table({
        {"'abc'", R"(StringLit("abc"))"},
        {"''", R"(StringLit(""))"},
        {"'it''s'", R"(StringLit("it") StringLit("s"))"},
        {R"('a\b')", R"(StringLit("a\\b"))"},
        {"'abc", R"(StringLit("abc"))"},
        {"'line\nfeed'", R"(StringLit("line\nfeed"))"},
        {"'-- /* \"x\" ä'", R"(StringLit("-- /* \"x\" ä"))"},
        {"'\xff' x", R"(StringLit("�") Name("x"))"},
    });
}

// A point needs a digit after it to make a float, so '1.' and '1..2' keep separate dots. Leading
// zeros are dropped, letters after digits start a name, and a leading '-' is a separate Minus. Too
// large values become inf and too small ones 0.0 or the nearest subnormal.
TEST(Lexer, Numbers) {
    check_table({
        {"1.", "Number(1) Dot"},
        {"1..2", "Number(1) Dot Dot Number(2)"},
        {"007", "Number(7)"},
        {"12abc", R"(Number(12) Name("abc"))"},
        {"1.5", "FloatLit(1.5)"},
        {"0.5.5", "FloatLit(0.5) Dot Number(5)"},
        {"1e3", "FloatLit(1000.0)"},
        {"1E+2", "FloatLit(100.0)"},
        {"1e16", "FloatLit(1e16)"},
        {"2.5e20", "FloatLit(2.5e20)"},
        {"0.00001", "FloatLit(1e-5)"},
        {"1e400", "FloatLit(inf)"},
        {"1e-400", "FloatLit(0.0)"},
        {"2e-324", "FloatLit(0.0)"},
        {"2.5e-324", "FloatLit(5e-324)"},
        {"1e-310", "FloatLit(1e-310)"},
        {"4.9e-324", "FloatLit(5e-324)"},
        {"123456789012345 1234567890123456", "Number(123456789012345) Number(1234567890123456)"},
        {"9223372036854775807", "Number(9223372036854775807)"},
        {"999999999999999999 1000000000000000000", "Number(999999999999999999) Number(1000000000000000000)"},
        {"0.70588235294117652, 1.7976931348623157e308", "FloatLit(0.7058823529411765) Comma FloatLit(1.7976931348623157e308)"},
        {"1.7976931348623159e308", "FloatLit(inf)"},
        {"00000000000000000000001", "Number(1)"},
        {"-5", "Minus Number(5)"},
    });
}

// Runs of numbers separated by commas, and what ends such a run: the tokens
// must be those of the general loop, comments and errors included.
TEST(Lexer, NumberListsAndWhatEndsThem) {
    // Inside a list a number must lex as it would alone: a '--' after a comma still hides the rest
    // of its line, and '2e' is an error at byte 10, after '0.0, 1.0, '.
    check_table({
        {"[1,2.5,  3]", "LBracket Number(1) Comma FloatLit(2.5) Comma Number(3) RBracket"},
        {"1, -2", "Number(1) Comma Minus Number(2)"},
        {"1,--2\n3", "Number(1) Comma Number(3)"},
        {"1, /* x */ 2", "Number(1) Comma Number(2)"},
        {"1,\t2,\n3", "Number(1) Comma Number(2) Comma Number(3)"},
        {"1 ,2", "Number(1) Comma Number(2)"},
        {"1, 2e3, 4.", "Number(1) Comma FloatLit(2000.0) Comma Number(4) Dot"},
        {"1,", "Number(1) Comma"},
        {"1,  ", "Number(1) Comma"},
        {"1,2a", R"(Number(1) Comma Number(2) Name("a"))"},
        {"0.0, 1.0, 2e", "error: invalid number literal: '2e' at position 10"},
    });
}

// A number inside a long list is read eight bytes at a time, one near the
// end of the text byte by byte: every literal must give the same tokens
// either way, and the separators the same commas. Each list joins literals
// with a comma and spaces; its tokens are the literals' tokens, each lexed
// alone (short, so byte by byte), with a Comma between them.
TEST(Lexer, NumbersInLongListsLexAsAlone) {
    // Fixed literals cover int64's maximum, leading zeros, trailing and repeated points and digits
    // running into letters; 3000 random ones follow.
    std::vector<std::string> literals = {
        "0", "7", "0.0", "255.0", "1.5", "0.1", "007", "00.50", "1234567", "12345678", "1234567.0", "123456.7",
        "12345.67", "1.234567", "1.2345678", "0.0000001", "99999.99", "1e5", "1.5e-3", "2E2", "1.", "1.2.3", "12abc",
        "3x", "4.5e1", "6.0.0", "123456789012345678", "9223372036854775807", "4503599627370497.5",
    };
    // A fixed seed makes every run lex the same texts.
    std::mt19937_64 rng(5);
    for (int i = 0; i < 3000; ++i) {
        // Up to eight digits before the point and after it, either part empty.
        std::string literal(1 + rng() % 8, '0');
        for (char& c : literal) c = static_cast<char>('0' + rng() % 10);
        // Two in three literals get a point and zero to eight fraction digits.
        if (rng() % 3 != 0) {
            literal += '.';
            for (std::size_t d = rng() % 9; d > 0; --d) literal += static_cast<char>('0' + rng() % 10);
        }
        literals.push_back(literal);
    }
    const char* separators[] = {",", ", ", ",  ", ",        "};
    std::string text;
    std::string expected;
    for (std::size_t i = 0; i < literals.size(); ++i) {
        const std::string alone = lex(literals[i]);
        // Every literal must lex without error alone, so the joined list has an exact expected
        // form.
        ASSERT_EQ(alone.rfind("error", 0), std::string::npos) << literals[i];
        if (i > 0) {
            // A comma followed by zero, one, two or eight spaces, chosen at random, varies where
            // each literal starts.
            text += separators[rng() % 4];
            expected += " Comma ";
        }
        text += literals[i];
        expected += alone;
    }
    EXPECT_EQ(lex(text), expected);
    // The last literal of a list ends it, whatever follows the list.
    for (const char* tail : {"]", " ]", ",]", ", -1", ", x", ", ", ",", "e5", "e", "."}) {
        const std::string list = "1.0, 22.5, 333, 4444.25, 5" + std::string(tail) + "                ";
        const std::string last = lex("5" + std::string(tail));
        if (last.rfind("error", 0) == 0) {
            // Only the tail 'e' errors here, and its 5 sits at byte 25, after '1.0, 22.5, 333,
            // 4444.25, '.
            EXPECT_EQ(lex(list), "error: invalid number literal: '5e' at position 25") << list;
        } else {
            // Otherwise the list gives the first four literals with their commas, then the last
            // literal with its tail.
            EXPECT_EQ(lex(list), lex("1.0, 22.5, 333, 4444.25, ") + " " + last) << list;
        }
    }
}

// Near the end of a text numbers are read byte by byte; with spaces after
// the text, eight bytes at a time. Any text of number characters, commas,
// points, exponents, spaces and others must give the same tokens, or the
// same error, both ways.
TEST(Lexer, NumberTextsLexAsWithRoomAfterThem) {
    // Digits 0 to 5 appear twice, so they are drawn more often than the other characters.
    const std::string_view alphabet = "0123456789012345.,, eE-x]\t";
    std::mt19937_64 rng(7);
    const std::string room(16, ' ');
    for (int round = 0; round < 20000; ++round) {
        std::string text(1 + rng() % 30, ' ');
        for (char& c : text) c = alphabet[rng() % alphabet.size()];
        // Texts start with a digit so each begins with a number literal.
        if (!std::isdigit(static_cast<unsigned char>(text[0]))) text[0] = '1';
        // Sixteen trailing spaces add no tokens and do not move any error position, so both texts
        // must lex the same.
        ASSERT_EQ(lex(text), lex(text + room)) << text;
    }
}

// Decimals of up to 19 digits without an exponent take shortcuts: each value
// must be the correctly rounded one that the general conversion gives, at
// every length around the shortcuts' limits of 15 and 19 digits.
TEST(Lexer, ShortDecimalsConvertCorrectlyRounded) {
    std::mt19937_64 rng(3);
    for (int round = 0; round < 40000; ++round) {
        // From 2 to 21 digits, 1 to digits - 1 of them before the point, so both parts are
        // non-empty.
        const std::size_t digits = 2 + rng() % 20;
        const std::size_t int_digits = 1 + rng() % (digits - 1);
        std::string text;
        for (std::size_t i = 0; i < digits; ++i) {
            if (i == int_digits) text.push_back('.');
            text.push_back(static_cast<char>('0' + rng() % 10));
        }
        double expected = 0.0;
        // std::from_chars gives the correctly rounded double to compare against.
        std::from_chars(text.data(), text.data() + text.size(), expected);
        auto tokens = Lexer::tokenize(text);
        ASSERT_TRUE(tokens) << text;
        ASSERT_TRUE((*tokens)[0].is(TokenKind::FloatLit)) << text;
        // Comparing bit patterns catches a result one unit off in the last place and tells -0.0
        // from 0.0.
        EXPECT_EQ(std::bit_cast<std::uint64_t>((*tokens)[0].float_value()), std::bit_cast<std::uint64_t>(expected))
            << text;
    }
}

// A fraction of zeros is read as the integer part without a division; the
// value must still be the general conversion's, at every length of either
// part, signs of zero and the shortcut's digit limits included.
TEST(Lexer, FractionsOfZerosGiveTheIntegerPart) {
    // Integer parts of 14, 15, 19 and 20 digits straddle the shortcut limits; '1.0e2' adds an
    // exponent and the last text holds four floats.
    for (const char* text : {"0.0", "0.000", "254.0", "7.000", "100.0", "99999999999999.0", "999999999999999.0",
                             "123456789012345.0", "1234567890123456789.0", "12345678901234567890.0", "1.0e2",
                             "10.00, 0.0, 3.50, 2.0"}) {
        auto tokens = Lexer::tokenize(text);
        ASSERT_TRUE(tokens) << text;
        const std::string_view view(text);
        std::size_t at = 0;
        for (const Token& t : *tokens) {
            if (!t.is(TokenKind::FloatLit)) continue;
            // Each float's text runs to the next comma or the end; at then skips the comma and the
            // single space after it.
            const std::size_t end = std::min(view.find(',', at), view.size());
            double expected = 0.0;
            std::from_chars(view.data() + at, view.data() + end, expected);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(t.float_value()), std::bit_cast<std::uint64_t>(expected)) << text;
            at = std::min(end + 2, view.size());
        }
    }
}

// Decimals whose exact value lies at or within a 64-bit rounding of a point
// halfway between two doubles: a quotient rounded first to 64 bits and then
// to 53 would land on the wrong side of some of them.
TEST(Lexer, DecimalsNearHalfwayPointsRoundOnce) {
    // Each text lies at or near a halfway point: 9007199254740993 is 2^53 + 1, midway between the
    // doubles 2^53 and 2^53 + 2.
    for (const char* text : {"277582.1380407580", "612896.2728373594", "6551193.3914688644", "525.846160129272846",
                             "91639.9715625063327", "566147224029.5116577", "9007199254740993.0",
                             "9007199254740995.0", "4503599627370497.5"}) {
        double expected = 0.0;
        std::from_chars(text, text + std::string_view(text).size(), expected);
        auto tokens = Lexer::tokenize(text);
        ASSERT_TRUE(tokens) << text;
        ASSERT_TRUE((*tokens)[0].is(TokenKind::FloatLit)) << text;
        EXPECT_EQ(std::bit_cast<std::uint64_t>((*tokens)[0].float_value()), std::bit_cast<std::uint64_t>(expected))
            << text;
    }
}

// The error quotes the literal only up to where it fails, so '2else' reports '2e', and gives its
// first digit's position; integers above 2^63 - 1 are out of range.
TEST(Lexer, NumberErrorsNameTheLiteralAndItsFirstDigit) {
    check_table({
        {"1e", "error: invalid number literal: '1e' at position 0"},
        {"x 1e+", "error: invalid number literal: '1e+' at position 2"},
        {"1.5E-", "error: invalid number literal: '1.5E-' at position 0"},
        {"2else", "error: invalid number literal: '2e' at position 0"},
        {"9223372036854775808", "error: integer literal out of range: '9223372036854775808' at position 0"},
        {"'ä' 99999999999999999999", "error: integer literal out of range: '99999999999999999999' at position 4"},
    });
}

// Positions count characters, not bytes: after 'ä' the '#' is at 4. A byte-order mark or
// zero-width space is quoted as is, and an invalid UTF-8 byte is reported as U+FFFD.
TEST(Lexer, UnexpectedCharacterPositionsCountCharacters) {
    check_table({
        {"x # y", "error: unexpected character: '#' at position 2"},
        {"'ä' #", "error: unexpected character: '#' at position 4"},
        {"é", "error: unexpected character: 'é' at position 0"},
        {"\"a\"", "error: unexpected character: '\"' at position 0"},
        {"a\\b", "error: unexpected character: '\\' at position 1"},
        {"MATCH (n) WHERE n.x = $p", "error: unexpected character: '$' at position 22"},
        {"\xef\xbb\xbfMATCH", "error: unexpected character: '\xef\xbb\xbf' at position 0"},
        {"a\u200bb", "error: unexpected character: '\u200b' at position 1"},
        {"\x01", "error: unexpected character: '\x01' at position 0"},
        {"ab \xff", "error: unexpected character: '\xef\xbf\xbd' at position 3"},
    });
    // Each of these ASCII characters is rejected on its own.
    for (char c : std::string_view("%@^`")) {
        EXPECT_EQ(lex(std::string(1, c)), std::string("error: unexpected character: '") + c + "' at position 0");
    }
}

// Unicode spaces such as U+3000, U+00A0, U+0085 and U+2028, vertical tab, form feed and CRLF all
// separate names.
TEST(Lexer, UnicodeWhiteSpaceSeparatesTokens) {
    EXPECT_EQ(lex("a\u3000b\u00a0c\u0085d\u2028e\u1680f\u2009g\u205fh\u202fi\v\fj\r\nk"),
              R"(Name("a") Name("b") Name("c") Name("d") Name("e") Name("f") Name("g") Name("h") Name("i"))"
              R"( Name("j") Name("k"))");
}

// '-[' opens and ']->' closes the edge pattern, count( gives Count, ORDER BY and NULLS LAST each
// give one token, and '{1,3}' lexes as braces around a number list.
TEST(Lexer, RepresentativeStatement) {
    EXPECT_EQ(lex("MATCH (a:Person WHERE a.age >= 18)-[e:KNOWS]->{1,3}(b) "
                  "RETURN b.name AS n, count(*) ORDER BY n NULLS LAST LIMIT 10;"),
              R"(Match LParen Name("a") Colon Name("Person") Where Name("a") Dot Name("age") Ge Number(18) )"
              R"(RParen DashLB Name("e") Colon Name("KNOWS") RBDashGt LBrace Number(1) Comma Number(3) )"
              R"(RBrace LParen Name("b") RParen Return Name("b") Dot Name("name") As Name("n") Comma Count )"
              R"(LParen Star RParen OrderBy Name("n") NullsLast Limit Number(10) Semicolon)");
}

}  // namespace
