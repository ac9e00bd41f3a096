// The nesting limit: chains built by loops and nesting built by recursion are
// refused with the nesting message once the tree would pass 1000 levels, at
// any length of input and without exhausting the stack; trees within the
// limit parse.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "grammar_corpus.hpp"
#include "parser/label_expr_grammar.hpp"

namespace kelvra::parser::testing {
namespace {

// Reserving once keeps the 100000-copy inputs from regrowing the buffer; repeat("- ", 3) gives "-
// - - ".
std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out.append(s);
    return out;
}

// `first` followed by n - 1 copies of `sep` + `next`: an n-term chain.
std::string chain(std::string_view first, std::string_view sep, std::string_view next, std::size_t n) {
    // The loop starts at 1, so n of 0 or 1 both give just `first`; chain("1", " + ", "1", 3) gives
    // "1 + 1 + 1".
    std::string out(first);
    for (std::size_t i = 1; i < n; ++i) {
        out.append(sep);
        out.append(next);
    }
    return out;
}

// nested("(", "1", ")", 2) gives "((1))"; with n of 0 the text is `inner` alone.
std::string nested(std::string_view open, std::string_view inner, std::string_view close, std::size_t n) {
    return repeat(open, n) + std::string(inner) + repeat(close, n);
}

// Only the exact nesting message counts: any other error, or a debug form, counts as not refused.
bool refused(const std::string& outcome) { return outcome == nesting_too_deep_message(); }

// Expression shapes of n levels (a chain of n terms is n levels deep).
struct Shape {
    // Names the shape in failure output.
    const char* name;
    // Builds the text for a tree of n levels.
    std::string (*make)(std::size_t n);
};

// Each maker takes off the levels its fixed parts add, so make(n) is n levels deep: "parentheses"
// wraps n - 1 pairs around 1, and "and/or" uses (n + 1) / 2 terms since each term joins two
// levels, so n of 1001 gives 501 terms.
const Shape kExprShapes[] = {
    {"sum", [](std::size_t n) { return chain("1", " + ", "1", n); }},
    {"or", [](std::size_t n) { return chain("a", " OR ", "b", n); }},
    {"and/or", [](std::size_t n) { return chain("a", " AND ", "b OR c", (n + 1) / 2); }},
    {"comparison", [](std::size_t n) { return chain("a", " < ", "b", n); }},
    {"parentheses", [](std::size_t n) { return nested("(", "1", ")", n - 1); }},
    {"negation", [](std::size_t n) { return repeat("- ", n - 1) + "1"; }},
    {"not", [](std::size_t n) { return repeat("NOT ", n - 1) + "a"; }},
    {"field chain", [](std::size_t n) { return chain("a.b", ".", "c", n); }},
    {"list", [](std::size_t n) { return nested("[", "1", "]", n - 1); }},
    {"record", [](std::size_t n) { return nested("{a: ", "1", "}", n - 1); }},
    {"list type", [](std::size_t n) { return "x IS " + nested("[", "INT", "]", n - 2); }},
    {"calls", [](std::size_t n) { return nested("abs(", "1", ")", n - 1); }},
    {"is null", [](std::size_t n) { return "x" + repeat(" IS NULL", n - 1); }},
};

TEST(Nesting, ExpressionsWithinTheLimitParse) {
    for (const Shape& s : kExprShapes) {
        // 1000 is the limit itself, so a limit that is off by one fails here.
        EXPECT_FALSE(refused(expr_outcome(s.make(900)))) << s.name;
        EXPECT_FALSE(refused(expr_outcome(s.make(1000)))) << s.name;
    }
}

TEST(Nesting, ExpressionsPastTheLimitAreRefused) {
    for (const Shape& s : kExprShapes) {
        // 1001 is the first depth past the limit; 100000 checks that a far longer input gets the
        // same message.
        EXPECT_TRUE(refused(expr_outcome(s.make(1001)))) << s.name;
        EXPECT_TRUE(refused(expr_outcome(s.make(100000)))) << s.name;
    }
}

// Query shapes whose trees grow with n; `deep` stays within the limit and
// `too_deep` passes it.
struct QueryShape {
    const char* name;
    std::string (*make)(std::size_t n);
    // The largest n expected to parse.
    std::size_t deep;
    // An n expected to be refused; it need not be deep + 1.
    std::size_t too_deep;
};

// Shapes that divide n give the same text for neighbouring n: for "quantified groups", 996 and 997
// both give 498 groups, so too_deep is 998, which gives 499.
const QueryShape kQueryShapes[] = {
    {"concatenation", [](std::size_t n) { return "MATCH " + repeat("(a)", n); }, 998, 999},
    {"union", [](std::size_t n) { return "MATCH " + chain("(a)", "|", "(b)", n); }, 998, 999},
    {"label union", [](std::size_t n) { return "MATCH (a:" + chain("A", "|", "B", n) + ")"; }, 997, 998},
    {"pattern parentheses", [](std::size_t n) { return "MATCH " + nested("(", "(a)", ")", n); }, 997, 998},
    {"quantified groups", [](std::size_t n) { return "MATCH " + nested("(", "(a)", ")+", n / 2); }, 996, 998},
    {"comma operands", [](std::size_t n) { return "MATCH " + chain("(a)", ", ", "(b)", n); }, 998, 999},
    {"match statements", [](std::size_t n) { return chain("MATCH (a)", " ", "MATCH (b)", n); }, 998, 999},
    {"where chain", [](std::size_t n) { return "MATCH (a) WHERE " + chain("x", " OR ", "y", n); }, 997, 998},
    {"exists", [](std::size_t n) { return nested("MATCH (a) WHERE EXISTS { ", "MATCH (b)", " }", n / 4); }, 900, 1000},
    {"value", [](std::size_t n) { return nested("MATCH (a) RETURN VALUE { ", "MATCH (b) RETURN 1", " }", n / 2); }, 900,
     1000},
    {"filler where", [](std::size_t n) { return nested("MATCH (a WHERE EXISTS { ", "MATCH (b)", " })", n / 4); },
     900, 1010},
};

TEST(Nesting, QueriesWithinTheLimitParse) {
    for (const QueryShape& s : kQueryShapes) EXPECT_FALSE(refused(query_outcome(s.make(s.deep)))) << s.name;
}

TEST(Nesting, QueriesPastTheLimitAreRefused) {
    for (const QueryShape& s : kQueryShapes) {
        EXPECT_TRUE(refused(query_outcome(s.make(s.too_deep)))) << s.name;
        // At 100000 even the shapes that divide n by 4 give 25000 levels, far past the limit.
        EXPECT_TRUE(refused(query_outcome(s.make(100000)))) << s.name;
    }
}

}  // namespace
}  // namespace kelvra::parser::testing
