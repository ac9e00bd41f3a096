/*
 * Checks parse_label_expression over lexed text: ! binds tightest, then &, then |, with & and |
 * nesting to the left and parentheses grouping. The label helper prints the debug tree with the
 * token left after it, showing that only the expression is consumed. Depth is counted in levels
 * shared with the caller through outer_levels, and anything past 1000 is refused.
 */
#include "parser/label_expr_grammar.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "parser/lexer.hpp"

namespace {

using namespace kelvra::parser;

// The debug form of the label expression and the token left after it, or the
// message.
std::string label(std::string_view text, std::size_t outer_levels = 0) {
    auto tokens = Lexer::tokenize(text);
    EXPECT_TRUE(tokens) << tokens.error();
    Parser p(std::move(*tokens));
    // outer_levels stands for levels the caller has already used, and they count toward the same
    // limit.
    auto r = parse_label_expression(p, outer_levels);
    if (!r) return "error: " + r.error();
    return r->debug_string() + " then " + p.current().debug();
}

struct Case {
    std::string_view text;
    std::string_view expected;
};

// The "* ANY" row shows * alone becoming Star, with ANY left behind as its own token, Any.
TEST(LabelExpression, PrecedenceAndGrouping) {
    const Case cases[] = {
        {"Person", R"(Label("Person") then Eof)"},
        {"* ANY", "Star then Any"},
        {"A|B&!C", R"(Or(Label("A"), And(Label("B"), Neg(Label("C")))) then Eof)"},
        {"A&B|C", R"(Or(And(Label("A"), Label("B")), Label("C")) then Eof)"},
        {"A|B|C", R"(Or(Or(Label("A"), Label("B")), Label("C")) then Eof)"},
        {"A&B&C", R"(And(And(Label("A"), Label("B")), Label("C")) then Eof)"},
        {"!(A|B)&C", R"(And(Neg(Or(Label("A"), Label("B"))), Label("C")) then Eof)"},
        {"!(!A)", R"(Neg(Neg(Label("A"))) then Eof)"},
        {"A|(B|C)", R"(Or(Label("A"), Or(Label("B"), Label("C"))) then Eof)"},
        {"!*", "Neg(Star) then Eof"},
        // Only what the expression uses is consumed.
        {"A:B", R"(Label("A") then Colon)"},
        {"A {x INT}", R"(Label("A") then LBrace)"},
        {"A]->", R"(Label("A") then RBDashGt)"},
    };
    for (const Case& c : cases) EXPECT_EQ(label(c.text), c.expected) << c.text;
}

// A second ! needs parentheses, while !(!A) parses. The keyword token Limit and string literals
// are not labels, and empty parentheses fail.
TEST(LabelExpression, Errors) {
    const Case cases[] = {
        {"", "error: expected label, got Eof"},
        {"!!A", "error: expected label, got Bang"},
        {"A|", "error: expected label, got Eof"},
        {"A&|B", "error: expected label, got Pipe"},
        {"any", R"(Label("any") then Eof)"},  // only ANY in capitals is the wildcard
        {"limit", "error: expected label, got Limit"},
        {"'A'", R"(error: expected label, got StringLit("A"))"},
        {"(A", "error: expected RParen, got Eof"},
        {"(A B)", R"(error: expected RParen, got Name("B"))"},
        {"()", "error: expected label, got RParen"},
    };
    for (const Case& c : cases) EXPECT_EQ(label(c.text), c.expected) << c.text;
}

TEST(LabelExpression, NestingCountsTreeLevelsParenthesesAndTheCallersLevels) {
    const std::string too_deep = "error: statement nested too deeply (limit 1000 levels)";
    auto repeat = [](std::string_view s, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out.append(s);
        return out;
    };
    // A chain of n labels is n levels deep.
    EXPECT_NE(label("A" + repeat("|A", 999)).substr(0, 6), "error:");
    EXPECT_EQ(label("A" + repeat("|A", 1000)), too_deep);
    // With one outer level the same 1000-label chain is refused, since 1000 plus 1 passes the
    // limit.
    EXPECT_EQ(label("A" + repeat("|A", 999), 1), too_deep);
    EXPECT_EQ(label("A" + repeat("&A", 200000)), too_deep);
    // Each pair of parentheses and each negation is a level.
    EXPECT_NE(label(repeat("(", 999) + "A" + repeat(")", 999)).substr(0, 6), "error:");
    EXPECT_EQ(label(repeat("(", 1000) + "A" + repeat(")", 1000)), too_deep);
    // Each !( adds two levels, so 500 of them plus the label make 1001 and fail, while 499 make
    // 999 and pass.
    EXPECT_EQ(label(repeat("!(", 500) + "A" + repeat(")", 500)), too_deep);
    EXPECT_NE(label(repeat("!(", 499) + "A" + repeat(")", 499)).substr(0, 6), "error:");
    EXPECT_EQ(label(repeat("(", 300000) + "A"), too_deep);
    // The label itself is one level, so 1000 outer levels overflow and 999 reach exactly 1000.
    EXPECT_EQ(label("A", 1000), too_deep);
    EXPECT_EQ(label("A", 999), R"(Label("A") then Eof)");
    // Levels combine across branches: the deeper side counts.
    EXPECT_EQ(label(repeat("(", 999) + "A" + repeat(")", 999) + "|B"), too_deep);
    EXPECT_NE(label(repeat("(", 998) + "A" + repeat(")", 998) + "|B").substr(0, 6), "error:");
}

}  // namespace
