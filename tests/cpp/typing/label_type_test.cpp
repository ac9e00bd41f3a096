/*
 * Tests LabelType, the label expression built from single labels, Star, Top, Empty, And, Or and
 * Neg. It covers building a conjunction from a list, reading required and candidate label lists
 * back out, and flattening conjunctions. It also checks text and debug forms, meet, and a table of
 * is_subtype cases, each of which names both operands on failure.
 */
#include "typing/label_type.hpp"

#include <gtest/gtest.h>

#include "support/error.hpp"

namespace {

using kelvra::typing::LabelType;
using SV = std::vector<std::string_view>;

// These builders move their operands in, so nested expressions read like formulas.
LabelType L(std::string n) { return LabelType::label(std::move(n)); }
LabelType And(LabelType a, LabelType b) { return LabelType::and_(std::move(a), std::move(b)); }
LabelType Or(LabelType a, LabelType b) { return LabelType::or_(std::move(a), std::move(b)); }
LabelType Neg(LabelType a) { return LabelType::neg(std::move(a)); }

// from_list nests to the right as A & (B & C) and throws on an empty list. required_labels
// collects the labels every And branch demands, giving nothing under an Or or for Star.
// or_candidate_labels accepts only plain labels joined by Or and returns nullopt for anything
// else.
TEST(LabelType, FromListAndLabelLists) {
    std::vector<std::string> abc{"A", "B", "C"};
    LabelType set = LabelType::from_list(abc);
    EXPECT_EQ(set, And(L("A"), And(L("B"), L("C"))));
    EXPECT_EQ(set.to_string(), "(A & (B & C))");
    EXPECT_EQ(LabelType::required_labels(set), (SV{"A", "B", "C"}));
    std::vector<std::string> one{"A"};
    EXPECT_EQ(LabelType::from_list(one).to_string(), "A");
    EXPECT_THROW((void)LabelType::from_list(std::span<const std::string>{}), kelvra::support::InternalError);

    EXPECT_EQ(LabelType::required_labels(LabelType::star()), SV{});
    EXPECT_EQ(LabelType::required_labels(And(L("A"), Or(L("B"), L("C")))), SV{"A"});
    EXPECT_EQ(LabelType::required_labels(Or(L("A"), L("B"))), SV{});
    EXPECT_EQ(LabelType::required_labels(And(And(L("A"), L("B")), L("C"))), (SV{"A", "B", "C"}));

    EXPECT_EQ(LabelType::or_candidate_labels(Or(L("A"), Or(L("B"), L("C")))), (SV{"A", "B", "C"}));
    EXPECT_EQ(LabelType::or_candidate_labels(L("A")), SV{"A"});
    EXPECT_EQ(LabelType::or_candidate_labels(Or(L("A"), And(L("B"), L("C")))), std::nullopt);
    EXPECT_EQ(LabelType::or_candidate_labels(LabelType::star()), std::nullopt);

    // Both nestings flatten to the same left-to-right list of three conjuncts.
    for (const LabelType& nested : {And(And(L("A"), L("B")), L("C")), And(L("A"), And(L("B"), L("C")))}) {
        std::vector<const LabelType*> out;
        LabelType::push_conjuncts(nested, out);
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(out[0]->name(), "A");
        EXPECT_EQ(out[2]->name(), "C");
    }
}

// Text wraps every binary or negated form in parentheses and shows names raw. The debug form
// quotes names and escapes an embedded quote.
TEST(LabelType, TextForms) {
    struct Case {
        LabelType type;
        const char* text;
        const char* debug;
    } cases[] = {
        {Or(L("A"), Neg(L("B"))), "(A | !(B))", "Or(Label(\"A\"), Neg(Label(\"B\")))"},
        {LabelType::star(), "*", "Star"},
        {LabelType::top(), "\xE2\x8A\xA4", "Top"},
        {LabelType::empty(), "\xCE\xB5", "Empty"},
        {And(L("a\"b"), LabelType::star()), "(a\"b & *)", "And(Label(\"a\\\"b\"), Star)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.type.to_string(), c.text);
        EXPECT_EQ(c.type.debug_string(), c.debug);
    }
}

// Top is the identity of meet, and equal operands give one copy. Otherwise the conjuncts of both
// sides merge in order with duplicates dropped, so (A & B) meet (B & C) gives A, B, C. Nothing
// simplifies further: A meet !A stays a conjunction, and Star stays as a conjunct.
TEST(LabelType, Meet) {
    LabelType x = Or(L("X"), L("Y"));
    EXPECT_EQ(LabelType::meet(LabelType::top(), x), x);
    EXPECT_EQ(LabelType::meet(x, LabelType::top()), x);
    EXPECT_EQ(LabelType::meet(L("A"), L("A")).to_string(), "A");
    EXPECT_EQ(LabelType::meet(L("A"), L("B")).to_string(), "(A & B)");
    EXPECT_EQ(LabelType::meet(And(L("A"), L("B")), And(L("B"), L("C"))).to_string(), "(A & (B & C))");
    EXPECT_EQ(LabelType::meet(And(And(L("A"), L("B")), L("A")), L("C")).to_string(), "(A & (B & C))");
    EXPECT_EQ(LabelType::meet(L("A"), Neg(L("A"))).to_string(), "(A & !(A))");
    EXPECT_EQ(LabelType::meet(LabelType::star(), L("A")).to_string(), "(* & A)");
    EXPECT_EQ(LabelType::meet(x, x), x);
}

// Negations on the right are tested by their parity: A against !B, !A and !!A gives true, false
// and true. Star fits either side, and Empty fits a plain label but not its negation.
TEST(LabelType, IsSubtypeParity) {
    LabelType A = L("A"), B = L("B"), C = L("C");
    LabelType star = LabelType::star(), top = LabelType::top(), eps = LabelType::empty();
    struct Case {
        LabelType l, r;
        bool expected;
    } cases[] = {
        {A, A, true},
        {A, B, false},
        {And(A, B), B, true},
        {Or(A, B), A, true},
        {And(A, B), Or(C, B), true},
        {star, A, true},
        {star, Neg(Neg(Neg(A))), true},
        {star, LabelType::empty(), true},
        {A, star, true},
        {A, top, true},
        {top, A, false},
        {A, Neg(B), true},
        {A, Neg(A), false},
        {A, Neg(Neg(A)), true},
        {And(A, C), Neg(A), true},
        {Neg(A), Neg(B), true},
        {eps, A, true},
        {eps, Neg(A), false},
        {A, eps, false},
        {eps, eps, true},
        {A, And(A, B), false},
        {And(A, B), And(A, B), true},
        {A, Or(B, A), true},
        {A, Or(B, C), false},
        {A, Neg(And(A, B)), true},   // And on the right: A <: A holds, so go on with B, inverted
        {A, Neg(Or(B, A)), false},
        {And(A, star), B, true},     // the second conjunct is Star
    };
    for (const Case& c : cases)
        EXPECT_EQ(LabelType::is_subtype(c.l, c.r), c.expected) << c.l.to_string() << " <: " << c.r.to_string();
}

}  // namespace
