// Lists of number literals are read straight into their constant; every
// input must give what the general element-by-element route gives: the same
// tree, levels, end position and message.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grammar_corpus.hpp"
#include "parser/expr_grammar_internal.hpp"

namespace kelvra::parser::testing {
namespace {

// The outcome of one route: message or debug form, levels and end position.
std::string list_route_outcome(std::string_view text, std::size_t above, ListRoute route) {
    auto tokens = Lexer::tokenize(text);
    if (!tokens) return "lex: " + tokens.error();
    Parser p(std::move(*tokens));
    auto e = parse_expression(p, above, ExprForm::Logical, route);
    if (!e) return "error: " + e.error();
    return e->value.debug_string() + " levels " + std::to_string(e->levels) + " end " + std::to_string(p.pos());
}

TEST(NumberList, ReadsTheConstantOfTheGeneralRoute) {
    const Case cases[] = {
        {"[1, -2, 3.5, -0.0, 0]", "Const(List([Int(1), Int(-2), Float(3.5), Float(-0.0), Int(0)]))"},
        {"[1e3]", "Const(List([Float(1000.0)]))"},
        {"[1, 2,]", "expected expression, got RBracket"},
        {"[1, 2", "expected RBracket, got Eof"},
        {"[1 + 2, 3]", "non-constant list literal elements are not supported yet"},
    };
    for (const Case& c : cases) {
        const std::string direct = list_route_outcome(c.text, 0, ListRoute::NumbersDirect);
        EXPECT_EQ(direct, list_route_outcome(c.text, 0, ListRoute::General)) << c.text;
        EXPECT_EQ(expr_outcome(c.text), c.outcome) << c.text;
    }
}

// Generated lists: mostly numbers, with now and then a token that sends the
// list to the general route (or makes it malformed), read at depths that
// include the last few below the nesting limit.
TEST(NumberList, GeneratedInputsMatchTheGeneralRoute) {
    const std::vector<std::string> numbers = {"0", "7", "12.5", "1e-3", "9223372036854775807", "3.4e38", ".5"};
    const std::vector<std::string> odd = {"- -1", "+", "x", "[1]", "[]", "(2)", "IS NULL", "INT", "]", ",", "",
                                          "-", "1 2", "NULL", "'s'", "[-1, 2.0]", "- 4", "1 AS", "2 IN [2]"};
    std::mt19937 rng(7);
    const std::size_t depths[] = {0, 5, kMaxNestingLevels - 4, kMaxNestingLevels - 3, kMaxNestingLevels - 2,
                                  kMaxNestingLevels - 1, kMaxNestingLevels};
    for (int round = 0; round < 3000; ++round) {
        std::string text = "[";
        const std::size_t length = rng() % 6;
        for (std::size_t i = 0; i < length; ++i) {
            if (i > 0) text += rng() % 12 == 0 ? " " : ", ";
            if (rng() % 7 == 0) {
                text += odd[rng() % odd.size()];
            } else {
                if (rng() % 2 == 0) text += "-";
                text += numbers[rng() % numbers.size()];
            }
        }
        if (rng() % 10 != 0) text += "]";
        if (rng() % 8 == 0) text += rng() % 2 == 0 ? " + 1" : ", 2";
        const std::size_t above = depths[rng() % std::size(depths)];
        EXPECT_EQ(list_route_outcome(text, above, ListRoute::NumbersDirect),
                  list_route_outcome(text, above, ListRoute::General))
            << text << " at depth " << above;
    }
}

}  // namespace
}  // namespace kelvra::parser::testing
