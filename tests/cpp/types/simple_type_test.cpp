/*
 * Checks SimpleType through its public operations, using the short builders t, U and rec so that
 * each table row stays one line. Each test builds values, applies one static operation, and
 * compares the result by equality, which is structural and depends on operand order. The
 * operations covered are text and debug rendering, union building, meet, lenient subtyping, null
 * and emptiness queries, record field ordering, and the errors raised by wrong-variant accessors.
 * Table-driven tests print operands in debug form on failure, because the text form hides how
 * unions are nested.
 */
#include "types/simple_type.hpp"

#include <gtest/gtest.h>

#include "support/error.hpp"

namespace {

using kelvra::types::SimpleType;
using K = SimpleType::Kind;

// Only use this with leaf kinds: the last test shows that building a bare Union kind this way
// throws InternalError.
SimpleType t(K k) { return SimpleType(k); }
// Builds a union exactly as given, with no collapsing, unlike union_ below; both operands are
// moved into the result.
SimpleType U(SimpleType a, SimpleType b) { return SimpleType::make_union(std::move(a), std::move(b)); }
// Field order in the argument does not change the result's text, because records render with their
// fields sorted by name.
SimpleType rec(std::vector<SimpleType::Field> f) { return SimpleType::record(std::move(f)); }

// to_string flattens nested unions, so two unions nested differently print the same text.
// debug_string keeps the nesting and is the only form that tells them apart.
TEST(SimpleType, TextForms) {
    struct Case {
        SimpleType type;
        const char* text;
        const char* debug;
    } cases[] = {
        {t(K::Zero), "\xE2\x8A\xA5", "Zero"},
        {t(K::LocalDatetime), "local datetime", "LocalDatetime"},
        {U(U(t(K::Z), t(K::F)), t(K::S)), "int | float | str", "Union(Union(Z, F), S)"},
        {U(t(K::Z), U(t(K::F), t(K::S))), "int | float | str", "Union(Z, Union(F, S))"},
        {SimpleType::list(U(t(K::Z), t(K::S))), "[int | str]", "List(Union(Z, S))"},
        {SimpleType::group(U(t(K::Z), t(K::S))), "group<int | str>", "Group(Union(Z, S))"},
        {rec({{"b", t(K::S)}, {"a", t(K::Z)}}), "{a int, b str}", "Record({\"a\": Z, \"b\": S})"},
        {rec({}), "{}", "Record({})"},
        {rec({{"x\"y", t(K::Star)}}), "{x\"y *}", "Record({\"x\\\"y\": Star})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.type.to_string(), c.text);
        EXPECT_EQ(c.type.debug_string(), c.debug);
    }
}

// union_ treats Zero as an identity, so Z with Zero gives Z, and it returns one copy of two equal
// operands. Any other pair becomes a plain two-operand union; for example, Z with F prints as "int
// | float".
TEST(SimpleType, UnionKeepsEveryOperandAsBuilt) {
    EXPECT_EQ(SimpleType::union_(t(K::Zero), t(K::Zero)), t(K::Zero));
    EXPECT_EQ(SimpleType::union_(t(K::Z), t(K::Z)), t(K::Z));
    EXPECT_EQ(SimpleType::union_(t(K::Z), t(K::Zero)), t(K::Z));
    EXPECT_EQ(SimpleType::union_(t(K::Zero), t(K::F)), t(K::F));
    EXPECT_EQ(SimpleType::union_(t(K::Z), t(K::F)).to_string(), "int | float");
    // Equal operands are detected only as wholes; Star absorbs nothing.
    EXPECT_EQ(SimpleType::union_(U(t(K::Z), t(K::F)), t(K::Z)).to_string(), "int | float | int");
    // The result equals the hand-built union with Star first, so union_ keeps operand order.
    EXPECT_EQ(SimpleType::union_(t(K::Star), t(K::Z)), U(t(K::Star), t(K::Z)));
    // Equality is positional.
    EXPECT_NE(U(t(K::Z), t(K::F)), U(t(K::F), t(K::Z)));
    // The field types are equal but the names differ, so field names take part in record equality.
    EXPECT_NE(rec({{"a", t(K::Z)}}), rec({{"b", t(K::Z)}}));
}

// Star acts as the identity of meet, and unrelated leaf kinds meet to Zero. A union met with one
// of its branches gives that branch. Lists and groups meet element by element, and a list met with
// a group gives Zero. Records meet only when their field-name sets match, so {a} with {a, b} gives
// Zero.
TEST(SimpleType, Meet) {
    auto ZF = U(t(K::Z), t(K::F));
    struct Case {
        SimpleType a, b, expected;
    } cases[] = {
        {t(K::Null), t(K::Star), t(K::Null)},
        {t(K::Star), t(K::Null), t(K::Null)},
        {t(K::Null), t(K::Z), t(K::Zero)},
        {t(K::Zero), t(K::Star), t(K::Zero)},
        {t(K::Star), t(K::Zero), t(K::Zero)},
        {ZF, t(K::F), t(K::F)},
        {t(K::F), ZF, t(K::F)},
        {ZF, U(t(K::F), t(K::Z)), ZF},
        {SimpleType::list(t(K::Z)), SimpleType::list(t(K::F)), SimpleType::list(t(K::Zero))},
        {SimpleType::group(t(K::Star)), SimpleType::group(t(K::S)), SimpleType::group(t(K::S))},
        {SimpleType::group(t(K::Z)), SimpleType::list(t(K::Z)), t(K::Zero)},
        {rec({{"a", t(K::Z)}}), rec({{"a", t(K::Z)}, {"b", t(K::S)}}), t(K::Zero)},
        {rec({{"a", t(K::Z)}}), rec({{"b", t(K::Z)}}), t(K::Zero)},
        {rec({{"a", ZF}}), rec({{"a", t(K::F)}}), rec({{"a", t(K::F)}})},
        {rec({}), rec({}), rec({})},
        {t(K::Date), t(K::Date), t(K::Date)},
    };
    // On failure both operands are printed in debug form, because their text forms could hide a
    // difference in nesting.
    for (const Case& c : cases)
        EXPECT_EQ(SimpleType::meet(c.a, c.b), c.expected) << c.a.debug_string() << " meet " << c.b.debug_string();
    // List(Z) meet List(F) is List(Zero), as in the table above. is_empty reports it as empty
    // because its element is empty.
    EXPECT_TRUE(SimpleType::is_empty(SimpleType::meet(SimpleType::list(t(K::Z)), SimpleType::list(t(K::F)))));
}

// Star sits on either side of every pair, and a union on either side needs only one branch to fit.
// Zero fits Null but not Z. Records need the same field names, with each field fitting. A list
// never relates to a group or to its own element kind.
TEST(SimpleType, IsSubtypeIsLenient) {
    struct Case {
        SimpleType a, b;
        bool expected;
    } cases[] = {
        {U(t(K::Z), t(K::S)), t(K::Z), true},  // either branch on the left suffices
        {t(K::Z), U(t(K::F), t(K::Z)), true},
        {t(K::Z), t(K::Zero), false},
        {t(K::Zero), t(K::Null), true},
        {t(K::Null), t(K::Z), false},
        {t(K::Null), U(t(K::Z), t(K::Star)), true},
        {t(K::Z), t(K::Star), true},
        {t(K::Star), t(K::Z), true},
        {SimpleType::list(t(K::Star)), SimpleType::list(t(K::Z)), true},
        {SimpleType::group(t(K::Z)), SimpleType::list(t(K::Z)), false},
        {SimpleType::list(t(K::Z)), t(K::Z), false},
        {rec({{"a", t(K::Z)}, {"b", t(K::S)}}), rec({{"a", t(K::Star)}, {"b", t(K::S)}}), true},
        {rec({{"a", t(K::Z)}}), rec({{"a", t(K::Z)}, {"b", t(K::S)}}), false},
        {rec({{"a", t(K::Z)}}), rec({{"b", t(K::Z)}}), false},
        {rec({{"a", t(K::Z)}}), t(K::Z), false},
        {t(K::Edge), t(K::Edge), true},
        {t(K::Edge), t(K::Node), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SimpleType::is_subtype(c.a, c.b), c.expected) << c.a.debug_string() << " <: " << c.b.debug_string();
}

// Both queries look inside lists, groups, unions and record fields. A union of Zero with Z is not
// empty, while two Zero operands are. One empty field makes a record empty. The empty record is
// neither empty nor nullable.
TEST(SimpleType, NullAndEmptiness) {
    struct Case {
        SimpleType type;
        bool has_null, is_empty;
    } cases[] = {
        {t(K::Zero), false, true},
        {t(K::Star), true, false},
        {t(K::Null), true, false},
        {U(t(K::Zero), t(K::Z)), false, false},
        {U(t(K::Zero), t(K::Zero)), false, true},
        {SimpleType::list(t(K::Null)), true, false},
        {SimpleType::group(t(K::Zero)), false, true},
        {rec({{"a", t(K::Star)}}), true, false},
        {rec({{"a", t(K::Zero)}, {"b", t(K::Z)}}), false, true},
        {rec({}), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SimpleType::has_null(c.type), c.has_null) << c.type.debug_string();
        EXPECT_EQ(SimpleType::is_empty(c.type), c.is_empty) << c.type.debug_string();
    }
}

// The second "b" replaces the first, so b becomes str, not int. Names sort by byte value: "a"
// comes before "ab", and the name whose first byte is 0xC3 sorts after every ASCII name.
TEST(SimpleType, RecordKeepsLastOfDuplicateNamesAndByteOrder) {
    auto r = rec({{"b", t(K::Z)}, {"\xC3\xA9", t(K::F)}, {"b", t(K::S)}, {"ab", t(K::B)}, {"a", t(K::Z)}});
    EXPECT_EQ(r.to_string(), "{a int, ab bool, b str, \xC3\xA9 float}");
}

// Each of these wrong-variant requests throws InternalError: the Union kind without operands, and
// a union operand or record fields asked of a leaf.
TEST(SimpleType, PartsOfTheWrongVariantAreInternalErrors) {
    EXPECT_THROW((void)SimpleType(K::Union), kelvra::support::InternalError);
    EXPECT_THROW((void)t(K::Z).first(), kelvra::support::InternalError);
    EXPECT_THROW((void)t(K::Z).fields(), kelvra::support::InternalError);
}

}  // namespace
