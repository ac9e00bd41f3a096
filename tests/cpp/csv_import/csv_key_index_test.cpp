// The node key index: growth, inline and long keys.
#include "model/csv_key_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kelvra::model::csv_loader::CsvKeyIndex;
using kelvra::model::csv_loader::CsvNames;

TEST(CsvKeyIndex, FindsEveryInsertedKeyAcrossGrowth) {
    CsvNames names;
    names.reserve(20000);
    CsvKeyIndex index(names);
    for (std::uint32_t i = 0; i < 20000; ++i) {
        // Short keys live in the slot, long ones (every third) are compared
        // against the names.
        names.push_back(i % 3 == 0 ? std::string(30, 'k') + std::to_string(i) : std::to_string(i));
        index.insert(i);
    }
    for (std::uint32_t i = 0; i < names.size(); ++i) ASSERT_EQ(index.find(names[i]), i) << names[i];
    for (std::string absent : {std::string(), std::string("20000"), std::string(30, 'k') + "1", std::string(23, 'x')})
        EXPECT_EQ(index.find(absent), std::nullopt) << absent;
}

TEST(CsvKeyIndex, ReserveKeepsTheKeysEnteredBefore) {
    CsvNames names;
    names.reserve(5000);
    CsvKeyIndex index(names);
    for (std::uint32_t i = 0; i < 5000; ++i) {
        if (i == 700) index.reserve(5000);
        names.push_back("n" + std::to_string(i));
        index.insert(i);
    }
    for (std::uint32_t i = 0; i < names.size(); ++i) ASSERT_EQ(index.find(names[i]), i) << names[i];
}

// Decimal keys take the dense array or the table by their canonical form and
// size; a later reserve raising the dense limit must not strand a number that
// already lives in the table.
TEST(CsvKeyIndex, NumberKeysKeepOneHomeEach) {
    const std::vector<std::string> keys = {"7",    "007",  "0",         "00",         "70000",     "999999999",
                                           "1000000000", "-1", "+1", "12a",        "3000000", "100000"};
    CsvNames names;
    names.reserve(keys.size());
    CsvKeyIndex index(names);
    for (std::uint32_t i = 0; i < keys.size(); ++i) {
        if (i == 6) index.reserve(1000000);  // dense limit up to 4000000, but not past "70000" and "999999999"
        names.push_back(keys[i]);
        index.insert(i);
    }
    for (std::uint32_t i = 0; i < keys.size(); ++i) ASSERT_EQ(index.find(keys[i]), i) << keys[i];
    for (std::string absent : {"1", "07", "69999", "70001", "3000001", "99999999", "0000"})
        EXPECT_EQ(index.find(absent), std::nullopt) << absent;
}

}  // namespace
