/*
 * Checks boolean label expressions over the labels an element carries. It covers building them
 * from lists, their text and debug forms, meet, and the inclusion test is_subtype. The last test
 * compares is_subtype with labels_satisfy on concrete label sets. One-letter helpers wrap the
 * constructors so expressions read as And(L("A"), ...). Star, top and empty are leaves of their
 * own. from_list nests conjunctions to the right and throws InternalError on an empty list.
 */
#include "types/label_type.hpp"

#include <gtest/gtest.h>

#include "support/error.hpp"

namespace {

using kelvra::types::LabelType;
using kelvra::types::labels_satisfy;
using SV = std::vector<std::string_view>;

// Each helper takes its arguments by value and moves them into the constructor.
LabelType L(std::string n) { return LabelType::label(std::move(n)); }
LabelType And(LabelType a, LabelType b) { return LabelType::and_(std::move(a), std::move(b)); }
LabelType Or(LabelType a, LabelType b) { return LabelType::or_(std::move(a), std::move(b)); }
LabelType Neg(LabelType a) { return LabelType::neg(std::move(a)); }

TEST(LabelType, FromListAndLabelLists) {
    std::vector<std::string> abc{"A", "B", "C"};
    LabelType set = LabelType::from_list(abc);
    EXPECT_EQ(set, And(L("A"), And(L("B"), L("C"))));
    EXPECT_EQ(set.to_string(), "(A & (B & C))");
    // required_labels lists the labels every match must carry, left to right.
    EXPECT_EQ(LabelType::required_labels(set), (SV{"A", "B", "C"}));
    std::vector<std::string> one{"A"};
    EXPECT_EQ(LabelType::from_list(one).to_string(), "A");
    EXPECT_THROW((void)LabelType::from_list(std::span<const std::string>{}), kelvra::support::InternalError);

    EXPECT_EQ(LabelType::required_labels(LabelType::star()), SV{});
    // Only labels on the And spine are required: the Or branch contributes none, and a plain Or
    // gives an empty list.
    EXPECT_EQ(LabelType::required_labels(And(L("A"), Or(L("B"), L("C")))), SV{"A"});
    EXPECT_EQ(LabelType::required_labels(Or(L("A"), L("B"))), SV{});
    // Left-nested And yields the same list as right-nested.
    EXPECT_EQ(LabelType::required_labels(And(And(L("A"), L("B")), L("C"))), (SV{"A", "B", "C"}));

    // or_candidate_labels lists the labels of an expression built only from Or over plain labels,
    // where a single label counts. An And inside, or Star, gives nullopt.
    EXPECT_EQ(LabelType::or_candidate_labels(Or(L("A"), Or(L("B"), L("C")))), (SV{"A", "B", "C"}));
    EXPECT_EQ(LabelType::or_candidate_labels(L("A")), SV{"A"});
    EXPECT_EQ(LabelType::or_candidate_labels(Or(L("A"), And(L("B"), L("C")))), std::nullopt);
    EXPECT_EQ(LabelType::or_candidate_labels(LabelType::star()), std::nullopt);

    // push_conjuncts flattens And nodes of either nesting into leaf pointers, left to right, so
    // both shapes give A first and C last. The pointers refer into nested, which outlives out.
    for (const LabelType& nested : {And(And(L("A"), L("B")), L("C")), And(L("A"), And(L("B"), L("C")))}) {
        std::vector<const LabelType*> out;
        LabelType::push_conjuncts(nested, out);
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(out[0]->name(), "A");
        EXPECT_EQ(out[2]->name(), "C");
    }
}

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
    // to_string wraps binary operators in parentheses, writes negation as !(...) and prints names
    // raw. debug_string names node kinds and quotes names, escaping an embedded quote with a
    // backslash.
    for (const Case& c : cases) {
        EXPECT_EQ(c.type.to_string(), c.text);
        EXPECT_EQ(c.type.debug_string(), c.debug);
    }
}

TEST(LabelType, Meet) {
    LabelType x = Or(L("X"), L("Y"));
    EXPECT_EQ(LabelType::meet(LabelType::top(), x), x);
    EXPECT_EQ(LabelType::meet(x, LabelType::top()), x);
    // Meeting a label with itself gives the label, not A & A.
    EXPECT_EQ(LabelType::meet(L("A"), L("A")).to_string(), "A");
    EXPECT_EQ(LabelType::meet(L("A"), L("B")).to_string(), "(A & B)");
    // A shared conjunct appears once: the second B is dropped, and the result is the right-nested
    // A & (B & C).
    EXPECT_EQ(LabelType::meet(And(L("A"), L("B")), And(L("B"), L("C"))).to_string(), "(A & (B & C))");
    // Duplicates within one side are removed as well, so the repeated A vanishes.
    EXPECT_EQ(LabelType::meet(And(And(L("A"), L("B")), L("A")), L("C")).to_string(), "(A & (B & C))");
    // A contradiction is not simplified: A & !A is kept as written.
    EXPECT_EQ(LabelType::meet(L("A"), Neg(L("A"))).to_string(), "(A & !(A))");
    // Star is kept as a conjunct rather than absorbed into A.
    EXPECT_EQ(LabelType::meet(LabelType::star(), L("A")).to_string(), "(* & A)");
    EXPECT_EQ(LabelType::meet(x, x), x);
}

TEST(LabelType, IsSubtypeParity) {
    LabelType A = L("A"), B = L("B"), C = L("C");
    LabelType star = LabelType::star(), top = LabelType::top(), eps = LabelType::empty();
    // Each row fixes the inclusion answer for one pair of expressions. Row comments trace the less
    // obvious ones.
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
        {And(A, C), Neg(A), false},  // an element carrying A and C carries A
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
    // On failure the message prints the pair as l <: r in text form.
    for (const Case& c : cases)
        EXPECT_EQ(LabelType::is_subtype(c.l, c.r), c.expected) << c.l.to_string() << " <: " << c.r.to_string();
}

// The one reading of a label expression on an element, whatever labels
// it carries: `!L` is "carries no L", `&` and `|` are conjunction and
// disjunction. The inclusion test agrees for every element's label set.
TEST(LabelType, ElementsWithSeveralLabels) {
    // from_list throws on an empty list, so an element with no labels is written as Star.
    const auto set = [](std::vector<std::string> names) {
        return names.empty() ? LabelType::star() : LabelType::from_list(std::span<const std::string>(names));
    };
    // Elements: none, A, A&B, B&A, A&B&C, C, A&A.
    const LabelType elements[] = {set({}),         set({"A"}), set({"A", "B"}), set({"B", "A"}),
                                  set({"A", "B", "C"}), set({"C"}), set({"A", "A"})};
    const LabelType A = L("A"), B = L("B"), C = L("C");
    struct Case {
        LabelType expr;
        // Seven characters, in the same order as elements.
        const char* holds;  // one character per element: 1 holds, 0 not
    } cases[] = {
        {Neg(A), "1000010"},
        {Neg(B), "1100011"},
        {And(A, B), "0011100"},
        {Or(A, C), "0111111"},
        {And(Neg(A), B), "0000000"},
        {And(A, Neg(B)), "0100001"},
        {Neg(And(A, B)), "1100011"},
        {Or(Neg(A), Neg(B)), "1100011"},
        {Neg(Or(A, B)), "1000010"},
        {Neg(Neg(A)), "0111101"},
        {And(A, Neg(A)), "0000000"},
        {Or(And(A, B), C), "0011110"},
        {And(Or(B, C), Neg(C)), "0011000"},
        {LabelType::star(), "1111111"},
        {LabelType::empty(), "1000000"},
    };
    // For example, Neg(A) is "1000010": it holds only on the unlabelled element and on C, the two
    // that carry no A.
    for (const Case& c : cases) {
        for (std::size_t i = 0; i < std::size(elements); ++i) {
            const bool expected = c.holds[i] == '1';
            EXPECT_EQ(labels_satisfy(elements[i], c.expr), expected)
                << elements[i].to_string() << " against " << c.expr.to_string();
            // An unlabelled element's Star is also the pattern wildcard, which
            // the inclusion test reads as every label set.
            if (i != 0) {
                // Every labelled element, including the reordered B&A and the duplicated A&A, must
                // get the same answer from the inclusion test as from labels_satisfy.
                EXPECT_EQ(LabelType::is_subtype(elements[i], c.expr), expected)
                    << elements[i].to_string() << " <: " << c.expr.to_string();
            }
        }
    }
}

}  // namespace
