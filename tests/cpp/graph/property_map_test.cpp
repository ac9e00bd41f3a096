// The flat property map: name order, later values win, order-free equality.
#include "model/property_map.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvra::model {
namespace {

// Collects names in iteration order, which the map keeps sorted.
std::vector<std::string> names(const PropertyMap& m) {
    std::vector<std::string> out;
    for (const auto& [name, value] : m) out.push_back(name);
    return out;
}

// Of repeated names the later value wins, so a gets 4 and b gets 3. A null value still counts as
// an entry, so dropping c makes the maps unequal, while listing the same pairs in another order
// does not.
TEST(PropertyMap, KeepsNamesSortedAndTheLaterOfTwoValues) {
    const PropertyMap m{{"b", Value(1)}, {"a", Value(2)}, {"b", Value(3)}, {"c", Value()}, {"a", Value(4)}};
    EXPECT_EQ(names(m), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(m.at("a"), Value(4));
    EXPECT_EQ(m.at("b"), Value(3));
    EXPECT_EQ(m, (PropertyMap{{"c", Value()}, {"b", Value(3)}, {"a", Value(4)}}));
    EXPECT_NE(m, (PropertyMap{{"a", Value(4)}, {"b", Value(3)}}));
}

// insert_or_assign overwrites but reports true only for a new name. emplace never overwrites.
// erase returns how many entries it removed: 1, then 0.
TEST(PropertyMap, InsertEmplaceEraseAndLookupByView) {
    PropertyMap m;
    EXPECT_TRUE(m.insert_or_assign("z", Value(1)).second);
    EXPECT_FALSE(m.insert_or_assign("z", Value(2)).second);
    EXPECT_FALSE(m.emplace("z", Value(9)).second);
    EXPECT_TRUE(m.emplace("m", Value(5)).second);
    m["a"] = Value("x");
    EXPECT_EQ(names(m), (std::vector<std::string>{"a", "m", "z"}));
    EXPECT_EQ(m.find(std::string_view("z"))->second, Value(2));
    EXPECT_EQ(m.find("nope"), m.end());
    EXPECT_EQ(m.erase("m"), 1u);
    EXPECT_EQ(m.erase("m"), 0u);
    EXPECT_EQ(names(m), (std::vector<std::string>{"a", "z"}));
    EXPECT_THROW((void)m.at("m"), std::out_of_range);
}

}  // namespace
}  // namespace kelvra::model
