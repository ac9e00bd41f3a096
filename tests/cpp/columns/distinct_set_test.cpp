// The distinct values of DISTINCT set functions per group: values compare as
// grouping compares them (1 and 1.0 apart, every NaN one value, -0.0 as
// 0.0), strings by their text whichever dictionary or lane brings them,
// nulls and failed rows never taken; node ids with and without groups.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "runtime/columns/fold_parts.hpp"

namespace kelvra::runtime::columns::distinct_set_test {
namespace {

using model::Value;

std::vector<std::uint32_t> identity(std::size_t n) {
    std::vector<std::uint32_t> sel(n);
    for (std::uint32_t i = 0; i < n; ++i) sel[i] = i;
    return sel;
}

// The rows of `v` that `set` takes, as positions.
std::vector<std::uint32_t> admitted(DistinctSet& set, const Vec& v, std::size_t n,
                                    const std::vector<std::uint32_t>* gid = nullptr) {
    const std::vector<std::uint32_t> sel = identity(n);
    std::vector<std::uint32_t> keep(n);
    const std::size_t m = set.admit(v, sel.data(), gid != nullptr ? gid->data() : nullptr, n, keep.data());
    keep.resize(m);
    return keep;
}

TEST(DistinctSet, NumbersAsGroupingComparesThemAcrossLanes) {
    DistinctSet set;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Floats: 1.0, NaN, -0.0, 0.0 (as -0.0), another NaN, 1.0 again, a null.
    const std::vector<double> f = {1.0, nan, -0.0, 0.0, -nan, 1.0, 5.0};
    const std::vector<std::uint8_t> fs = {kValue, kValue, kValue, kValue, kValue, kValue, kNull};
    Vec floats;
    floats.lane = Lane::Float;
    floats.f = f.data();
    floats.state = fs.data();
    EXPECT_EQ(admitted(set, floats, f.size()), (std::vector<std::uint32_t>{0, 1, 2}));
    // Integers are apart from floats of their value; a failed row is none.
    const std::vector<std::int64_t> i = {1, 0, 1, 7};
    const std::vector<std::uint8_t> is = {kValue, kValue, kValue, kError};
    Vec ints;
    ints.lane = Lane::Int;
    ints.i = i.data();
    ints.state = is.data();
    EXPECT_EQ(admitted(set, ints, i.size()), (std::vector<std::uint32_t>{0, 1}));
    // The same values as general values: all seen, a boolean and a list new.
    const std::vector<Value> any = {Value(std::int64_t{1}), Value(1.0), Value(-0.0), Value(true),
                                    Value(model::List{Value(std::int64_t{1})}), Value(model::List{Value(std::int64_t{1})})};
    const std::vector<std::uint8_t> as(any.size(), kValue);
    Vec values;
    values.lane = Lane::Any;
    values.any = any.data();
    values.state = as.data();
    EXPECT_EQ(admitted(set, values, any.size()), (std::vector<std::uint32_t>{3, 4}));
}

// Integers without groups, batch after batch: a range that widens below,
// values far out of it, and values met again by another lane.
TEST(DistinctSet, IntegersWithoutGroupsAcrossBatches) {
    DistinctSet set;
    const auto ints_of = [](const std::vector<std::int64_t>& i, const std::vector<std::uint8_t>& st) {
        Vec v;
        v.lane = Lane::Int;
        v.i = i.data();
        v.state = st.data();
        return v;
    };
    const std::int64_t far = std::int64_t{5} << 40;
    const std::vector<std::int64_t> a = {100, 101, 100, 0};
    const std::vector<std::uint8_t> as = {kValue, kValue, kValue, kNull};
    EXPECT_EQ(admitted(set, ints_of(a, as), a.size()), (std::vector<std::uint32_t>{0, 1}));
    const std::vector<std::int64_t> b = {-5, 100, far, std::numeric_limits<std::int64_t>::min()};
    const std::vector<std::uint8_t> bs(b.size(), kValue);
    EXPECT_EQ(admitted(set, ints_of(b, bs), b.size()), (std::vector<std::uint32_t>{0, 2, 3}));
    const std::vector<std::int64_t> c = {far, 50, -5, far + 1, std::numeric_limits<std::int64_t>::min()};
    const std::vector<std::uint8_t> cs(c.size(), kValue);
    EXPECT_EQ(admitted(set, ints_of(c, cs), c.size()), (std::vector<std::uint32_t>{1, 3}));
    const std::vector<Value> any = {Value(std::int64_t{50}), Value(std::int64_t{7}), Value(far), Value(std::int64_t{7})};
    const std::vector<std::uint8_t> anys(any.size(), kValue);
    Vec values;
    values.lane = Lane::Any;
    values.any = any.data();
    values.state = anys.data();
    EXPECT_EQ(admitted(set, values, any.size()), (std::vector<std::uint32_t>{1}));
}

TEST(DistinctSet, StringsByTextPerGroup) {
    DistinctSet set;
    const std::vector<std::string> first = {"a", "b"};
    const std::vector<std::string> second = {"b", "c", "a"};
    const std::vector<std::uint32_t> ids = {0, 1, 0, 1};
    const std::vector<std::uint8_t> st(4, kValue);
    const std::vector<std::uint32_t> gid = {0, 0, 1, 0};
    Vec a;
    a.lane = Lane::Str;
    a.s = ids.data();
    a.dict = &first;
    a.state = st.data();
    // "a" and "b" in group 0, "a" in group 1.
    EXPECT_EQ(admitted(set, a, 4, &gid), (std::vector<std::uint32_t>{0, 1, 2}));
    // Another dictionary: "b" and "a" taken in group 0 already, "c" new.
    const std::vector<std::uint32_t> ids2 = {0, 1, 2, 2};
    Vec b = a;
    b.s = ids2.data();
    b.dict = &second;
    const std::vector<std::uint32_t> gid2 = {0, 0, 0, 1};
    EXPECT_EQ(admitted(set, b, 4, &gid2), (std::vector<std::uint32_t>{1}));
    // Strings as general values: "c" taken in group 0 already, "d" new.
    const std::vector<Value> any = {Value("c"), Value("d")};
    Vec values;
    values.lane = Lane::Any;
    values.any = any.data();
    values.state = st.data();
    EXPECT_EQ(admitted(set, values, 2, &gid2), (std::vector<std::uint32_t>{1}));
}

// The rows read other columns from now on: a dictionary found where the one
// met first was (as one made after it may be) is read by its text.
TEST(DistinctSet, AForgottenDictionaryIsReadByItsText) {
    DistinctSet set;
    std::vector<std::string> dict = {"a", "b"};
    const std::vector<std::uint32_t> ids = {0, 1};
    const std::vector<std::uint8_t> st(2, kValue);
    Vec v;
    v.lane = Lane::Str;
    v.s = ids.data();
    v.dict = &dict;
    v.state = st.data();
    EXPECT_EQ(admitted(set, v, 2), (std::vector<std::uint32_t>{0, 1}));
    set.forget_dictionary();
    dict = {"c", "a"};
    EXPECT_EQ(admitted(set, v, 2), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(admitted(set, v, 2), (std::vector<std::uint32_t>{}));
}

TEST(DistinctSet, NodeIdsWithAndWithoutGroups) {
    DistinctSet whole;
    const std::vector<std::uint32_t> ids = {5, 70000, 5, 0, 70000, 64};
    std::vector<std::uint32_t> keep(ids.size());
    std::size_t m = whole.admit_ids(ids.data(), nullptr, ids.size(), keep.data());
    EXPECT_EQ(std::vector<std::uint32_t>(keep.begin(), keep.begin() + static_cast<std::ptrdiff_t>(m)),
              (std::vector<std::uint32_t>{0, 1, 3, 5}));
    m = whole.admit_ids(ids.data(), nullptr, ids.size(), keep.data());
    EXPECT_EQ(m, 0u);

    DistinctSet grouped;
    const std::vector<std::uint32_t> gid = {0, 0, 1, 1, 0, 1};
    m = grouped.admit_ids(ids.data(), gid.data(), ids.size(), keep.data());
    EXPECT_EQ(std::vector<std::uint32_t>(keep.begin(), keep.begin() + static_cast<std::ptrdiff_t>(m)),
              (std::vector<std::uint32_t>{0, 1, 2, 3, 5}));
}

TEST(DistinctSet, ManyValuesGrowTheTable) {
    DistinctSet set;
    std::vector<std::int64_t> v(1000);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::int64_t>(i % 600) * 7919;
    const std::vector<std::uint8_t> st(v.size(), kValue);
    Vec ints;
    ints.lane = Lane::Int;
    ints.i = v.data();
    ints.state = st.data();
    EXPECT_EQ(admitted(set, ints, v.size()).size(), 600u);
    EXPECT_EQ(admitted(set, ints, v.size()).size(), 0u);
}

}  // namespace
}  // namespace kelvra::runtime::columns::distinct_set_test
