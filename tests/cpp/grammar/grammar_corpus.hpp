// Helpers of the grammar tests: the outcome of parsing a text, as the debug
// form of what was built or as the message that ended the parse.
#pragma once

#include <string>
#include <utility>
#include <string_view>

#include <gtest/gtest.h>

#include "parser/grammar.hpp"
#include "parser/lexer.hpp"

namespace kelvra::parser::testing {

// A table row: the input and either the expected debug form or the expected
// message.
struct Case {
    const char* text;
    const char* outcome;
};

// Parses `text` as one expression that must use every token.
inline std::string expr_outcome(std::string_view text) {
    auto tokens = Lexer::tokenize(text);
    if (!tokens) return tokens.error();
    Parser p(std::move(*tokens));
    auto e = logical_op(p);
    if (!e) return e.error();
    if (!p.check(TokenKind::Eof)) return "left over: " + p.current().debug();
    return e->debug_string();
}

// A debug form with the parts every element of these tests shares left
// out: the any-element type, and empty filter and predicate lists.
inline std::string compact(std::string debug) {
    for (std::string_view noise : {", dtype: DescriptorType { label: Star, props: Open({}) }", ", value_filters: []",
                                   ", value_preds: []"}) {
        for (auto at = debug.find(noise); at != std::string::npos; at = debug.find(noise, at))
            debug.erase(at, noise.size());
    }
    return debug;
}

// Parses `text` as one path pattern operand that must use every token.
inline std::string pattern_outcome(std::string_view text) {
    auto tokens = Lexer::tokenize(text);
    if (!tokens) return tokens.error();
    Parser p(std::move(*tokens));
    auto pattern = path_pattern_operand(p);
    if (!pattern) return pattern.error();
    if (!p.check(TokenKind::Eof)) return "left over: " + p.current().debug();
    return compact(pattern->debug_string());
}

inline std::string query_outcome(std::string_view text) {
    auto q = parse_query(text);
    if (!q) return q.error();
    return compact(q->debug_string());
}

// Expects each case's text to have its outcome under `outcome`.
template <std::size_t N>
void expect_outcomes(std::string (*outcome)(std::string_view), const Case (&cases)[N]) {
    for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.outcome) << c.text;
}

}  // namespace kelvra::parser::testing
