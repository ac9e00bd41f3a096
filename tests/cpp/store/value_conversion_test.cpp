/*
 * Checks converting model values into stored property values and back. Text, including text inside
 * lists and record values, is interned into a string table on the fixture's pager. Reading back
 * resolves ids through a table, either the live one or one reloaded from the pages. Node, edge,
 * path and temporal values fail with InvalidData and a fixed message, even when nested in lists or
 * records. Stored ids that the table does not hold fail the same way.
 */
#include "store/value_conversion.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "store_fixture.hpp"

namespace {

using namespace kelvra::store;
using kelvra::model::List;
using kelvra::model::Record;
using kelvra::model::Value;
using kelvra::pager::PageType;
using kelvra::support::IoErrorKind;

class ValueConversionTest : public kelvra::testing::StoreFile {
protected:
    void SetUp() override {
        // The pager must exist before the table can be created on it.
        StoreFile::SetUp();
        strings_.emplace(std::move(*StringTable::create(pager(), PageType::StringTable)));
    }
    StringTable& strings() { return *strings_; }

private:
    std::optional<StringTable> strings_;
};

TEST_F(ValueConversionTest, StorableValuesRoundTripThroughTheFile) {
    const Value values[] = {
        Value(),
        Value(-7),
        Value(2.5),
        Value(true),
        Value("héllo"),
        Value(""),
        Value(List{Value(1), Value(), Value("héllo"), Value(List{})}),
        Value(Record{{"b", Value(List{Value(Record{{"x", Value(false)}})})}, {"a", Value()}}),
    };
    std::vector<PropValue> stored;
    for (const Value& v : values) {
        auto prop = value_to_prop(v, strings(), pager());
        ASSERT_TRUE(prop.has_value()) << v << ": " << prop.error().message;
        stored.push_back(std::move(*prop));
    }
    // Repeated strings share one id; a Null inside a list stays.
    EXPECT_EQ(std::get<PropValue::List>(stored[6].v)[2], stored[4]);
    EXPECT_EQ(std::get<PropValue::List>(stored[6].v)[1], PropValue{PropNull{}});

    // Reloading from the pages checks that the interned text reached the file, not only the live
    // table.
    auto loaded = StringTable::load(strings().pages(), pager());
    ASSERT_TRUE(loaded.has_value());
    for (std::size_t i = 0; i < std::size(values); ++i) {
        auto back = prop_to_value(stored[i], *loaded);
        ASSERT_TRUE(back.has_value()) << back.error().message;
        EXPECT_EQ(*back, values[i]);
    }
    // Float bits survive, NaN included.
    auto nan = value_to_prop(Value(std::nan("")), strings(), pager());
    // This value is converted back through the live table.
    EXPECT_TRUE(std::isnan(prop_to_value(*nan, strings())->as_float()));
}

TEST_F(ValueConversionTest, UnstorableValuesFailTheConversion) {
    const std::string reference = "node / edge reference values cannot be stored as properties";
    const std::string temporal = "temporal values cannot be stored as properties yet";
    const struct {
        Value value;
        std::string message;
    } cases[] = {
        {Value::node(1), reference},
        {Value::edge(2), reference},
        {Value::path({Value::node(1)}), reference},
        {Value::date(3), temporal},
        {Value::local_datetime(4), temporal},
        {Value(List{Value(1), Value(Record{{"when", Value::date(1)}})}), temporal},
    };
    for (const auto& c : cases) {
        auto prop = value_to_prop(c.value, strings(), pager());
        ASSERT_FALSE(prop.has_value()) << c.value;
        EXPECT_EQ(prop.error().kind, IoErrorKind::InvalidData);
        EXPECT_EQ(prop.error().message, c.message);
    }
}

TEST_F(ValueConversionTest, StoredMapsAndIdsFromTheFile) {
    // On the empty table these take ids 0 and 1, so k's id is below a's even though "a" sorts
    // first.
    const auto k = *strings().intern("k", pager());
    const auto a = *strings().intern("a", pager());
    // A key stored twice keeps its later value; keys come back in byte order.
    const PropValue map{PropValue::Map{{k, PropValue{std::int64_t{1}}}, {a, PropValue{true}}, {k, PropValue{std::int64_t{2}}}}};
    EXPECT_EQ(*prop_to_value(map, strings()), Value(Record{{"a", Value(true)}, {"k", Value(2)}}));

    // The table holds only two strings, so id 99 resolves to nothing, even inside a list.
    const PropValue dangling{PropValue::List{PropValue{StrId{99}}}};
    auto value = prop_to_value(dangling, strings());
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().kind, IoErrorKind::InvalidData);
    // A key id outside the table fails the same way.
    const PropValue dangling_key{PropValue::Map{{77, PropValue{PropNull{}}}}};
    EXPECT_EQ(prop_to_value(dangling_key, strings()).error().kind, IoErrorKind::InvalidData);
}

}  // namespace
