/*
 * Checks record types for element properties. Open records admit keys beyond those listed, closed
 * records admit only the listed keys, and zero is the empty record type. The tests cover text
 * forms, lookup with get, in-place extend, meet, inclusion and emptiness. Field types are
 * SimpleType values built by the helpers. The text form sorts keys whatever order entries are
 * given in.
 */
#include "types/property_type.hpp"

#include <gtest/gtest.h>

namespace {

using kelvra::types::PropertyType;
using kelvra::types::SimpleType;
using K = SimpleType::Kind;

SimpleType t(K k) { return SimpleType(k); }
PropertyType open(std::vector<PropertyType::Entry> e = {}) { return PropertyType::open(std::move(e)); }
// Both helpers default to no entries, giving the open record {*} and the closed record {}.
PropertyType closed(std::vector<PropertyType::Entry> e = {}) { return PropertyType::closed(std::move(e)); }

TEST(PropertyType, TextForms) {
    struct Case {
        PropertyType type;
        const char* text;
        const char* debug;
    } cases[] = {
        {open(), "{*}", "Open({})"},
        {closed(), "{}", "Closed({})"},
        {PropertyType::zero(), "\xE2\x8A\xA5", "Zero"},
        {open({{"a", t(K::Z)}}), "{a:int,*}", "Open({\"a\": Z})"},
        {closed({{"b", SimpleType::list(t(K::S))}, {"a", t(K::Z)}}), "{a:int,b:[str]}",
         "Closed({\"a\": Z, \"b\": List(S)})"},
        {open({{"name", t(K::S)}, {"age", t(K::Z)}}), "{age:int,name:str,*}", "Open({\"age\": Z, \"name\": S})"},
    };
    // Keys print sorted, so b, a becomes a, b; an open record adds ,* after its fields.
    for (const Case& c : cases) {
        EXPECT_EQ(c.type.to_string(), c.text);
        EXPECT_EQ(c.type.debug_string(), c.debug);
    }
}

TEST(PropertyType, GetAndExtend) {
    // A key missing from an open record gives Star, from a closed record Null, and from zero Zero.
    EXPECT_EQ(PropertyType::get(open(), "x"), t(K::Star));
    EXPECT_EQ(PropertyType::get(closed(), "x"), t(K::Null));
    EXPECT_EQ(PropertyType::get(PropertyType::zero(), "x"), t(K::Zero));
    EXPECT_EQ(PropertyType::get(open({{"x", t(K::F)}}), "x"), t(K::F));
    EXPECT_EQ(PropertyType::get(closed({{"x", t(K::F)}}), "x"), t(K::F));

    PropertyType r = open({{"a", t(K::Z)}});
    // shared is copied before extend, to show that extending r leaves an earlier copy unchanged.
    PropertyType shared = r;
    // extend replaces the type of an existing key: a goes from int to str.
    PropertyType::extend(r, "a", t(K::S));
    // "0" sorts before "a" in the text form.
    PropertyType::extend(r, "0", t(K::B));
    EXPECT_EQ(r.to_string(), "{0:bool,a:str,*}");
    EXPECT_EQ(shared.to_string(), "{a:int,*}");  // the copy taken before is unchanged

    PropertyType c = closed();
    PropertyType::extend(c, "k", t(K::Z));
    EXPECT_EQ(c, closed({{"k", t(K::Z)}}));

    PropertyType z = PropertyType::zero();
    // extend on zero is a no-op; the record stays zero.
    PropertyType::extend(z, "a", t(K::Z));
    EXPECT_EQ(z, PropertyType::zero());
}

TEST(PropertyType, Meet) {
    auto aZ = std::pair{std::string("a"), t(K::Z)};
    auto bS = std::pair{std::string("b"), t(K::S)};
    struct Case {
        // Open meets closed as the closed record, which fails to zero if the open side lists a key
        // the closed one lacks. Two open records merge their fields. Two closed records with
        // different key sets give zero. A field conflict such as Z against F keeps the record but
        // gives that field Zero.
        PropertyType a, b, expected;
    } cases[] = {
        {open({aZ}), closed({aZ, bS}), closed({aZ, bS})},
        {closed({aZ, bS}), open({aZ}), closed({aZ, bS})},
        {open({{"c", t(K::Z)}}), closed({aZ, bS}), PropertyType::zero()},
        {open({aZ}), open({bS}), open({aZ, bS})},
        {open({aZ}), open({{"a", t(K::F)}}), open({{"a", t(K::Zero)}})},
        {closed({aZ}), closed({aZ, bS}), PropertyType::zero()},
        {closed({aZ}), closed({{"a", t(K::Star)}}), closed({aZ})},
        {closed(), closed(), closed()},
        {PropertyType::zero(), open(), PropertyType::zero()},
        {open(), PropertyType::zero(), PropertyType::zero()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PropertyType::meet(c.a, c.b), c.expected) << c.a.debug_string() << " meet " << c.b.debug_string();
    // The a field meets Z with F and becomes Zero. meet keeps the record, but is_empty still
    // reports it empty.
    EXPECT_TRUE(PropertyType::is_empty(PropertyType::meet(open({aZ}), open({{"a", t(K::F)}}))));
}

TEST(PropertyType, MeetOfOpenAndClosedMeetsOpenTypeFirstInBothOrders) {
    // Unions keep their order, so the argument order of the field meet shows.
    PropertyType o = open({{"a", SimpleType::make_union(t(K::Z), t(K::F))}});
    PropertyType c = closed({{"a", SimpleType::make_union(t(K::F), t(K::Z))}});
    // In either argument order the field meet takes the open side's type first, so both results
    // print int | float, o's union order.
    EXPECT_EQ(PropertyType::meet(o, c).to_string(), "{a:int | float}");
    EXPECT_EQ(PropertyType::meet(c, o).to_string(), "{a:int | float}");
}

TEST(PropertyType, IsSubtype) {
    auto aZ = std::pair{std::string("a"), t(K::Z)};
    auto bS = std::pair{std::string("b"), t(K::S)};
    struct Case {
        PropertyType a, b;
        bool expected;
    } cases[] = {
        {closed({aZ, bS}), open({aZ}), true},
        {closed({aZ, bS}), closed({aZ}), false},
        {closed({bS}), open({aZ}), false},
        {open(), open({aZ, bS}), true},
        {open(), closed({aZ, bS}), true},
        {open(), PropertyType::zero(), false},
        {closed(), PropertyType::zero(), false},
        {PropertyType::zero(), PropertyType::zero(), true},
        {PropertyType::zero(), closed({aZ}), true},
        {open({aZ}), closed({bS}), false},
        {open({aZ}), closed({aZ, bS}), true},
        {open({aZ}), open({{"a", t(K::F)}}), false},
        {open({aZ}), open({bS}), true},
        {closed({aZ}), closed({{"a", t(K::Star)}}), true},
        {closed({{"a", t(K::Null)}}), closed({aZ}), false},
    };
    // The failure message prints the pair as a <: b in text form.
    for (const Case& c : cases)
        EXPECT_EQ(PropertyType::is_subtype(c.a, c.b), c.expected) << c.a.to_string() << " <: " << c.b.to_string();
}

TEST(PropertyType, IsEmpty) {
    EXPECT_TRUE(PropertyType::is_empty(PropertyType::zero()));
    EXPECT_FALSE(PropertyType::is_empty(open()));
    EXPECT_FALSE(PropertyType::is_empty(closed()));
    // A closed record with a field of type list of Zero counts as empty, though the record itself
    // is not zero.
    EXPECT_TRUE(PropertyType::is_empty(closed({{"a", SimpleType::list(t(K::Zero))}})));
}

}  // namespace
