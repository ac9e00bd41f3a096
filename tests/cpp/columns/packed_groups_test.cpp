// Groups under one or two keys of integers or dictionary ids: numbered in
// order of their first row, null keys a group of their own, the same group
// for a key however the table has widened or moved into the hash since it
// was first met.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/columns/fold_parts.hpp"

namespace kelvra::runtime::columns::packed_groups_test {
namespace {

// The rows that began a group, in order.
std::uint32_t record(void* context, std::uint32_t r) {
    auto& firsts = *static_cast<std::vector<std::uint32_t>*>(context);
    firsts.push_back(r);
    return static_cast<std::uint32_t>(firsts.size() - 1);
}

Vec ints_of(const std::vector<std::int64_t>& i, const std::vector<std::uint8_t>& st) {
    Vec v;
    v.lane = Lane::Int;
    v.i = i.data();
    v.state = st.data();
    return v;
}

std::vector<std::uint32_t> assign(PackedGroups& groups, std::vector<const Vec*> keys, std::size_t n,
                                  std::vector<std::uint32_t>& firsts) {
    std::vector<std::uint32_t> sel(n);
    for (std::uint32_t i = 0; i < n; ++i) sel[i] = i;
    std::vector<std::uint32_t> gid(n);
    groups.assign(keys.data(), sel.data(), n, gid.data(), record, &firsts);
    return gid;
}

TEST(PackedGroups, IntegersWidenBothWaysThenMoveIntoTheHash) {
    PackedGroups groups(1, 100);
    std::vector<std::uint32_t> firsts;
    const std::vector<std::int64_t> a = {10, 12, 0, 10};
    const std::vector<std::uint8_t> as = {kValue, kValue, kNull, kValue};
    Vec va = ints_of(a, as);
    EXPECT_EQ(assign(groups, {&va}, a.size(), firsts), (std::vector<std::uint32_t>{0, 1, 2, 0}));
    EXPECT_EQ(firsts, (std::vector<std::uint32_t>{0, 1, 2}));
    // Below the range, then far past what a table of 100 rows takes.
    const std::vector<std::int64_t> b = {5, 12, 9000, -9223372036854775807 - 1};
    const std::vector<std::uint8_t> bs(b.size(), kValue);
    Vec vb = ints_of(b, bs);
    EXPECT_EQ(assign(groups, {&vb}, b.size(), firsts), (std::vector<std::uint32_t>{3, 1, 4, 5}));
    const std::vector<std::int64_t> c = {0, 9000, 5, 10, -1};
    const std::vector<std::uint8_t> cs = {kNull, kValue, kValue, kValue, kValue};
    Vec vc = ints_of(c, cs);
    EXPECT_EQ(assign(groups, {&vc}, c.size(), firsts), (std::vector<std::uint32_t>{2, 4, 3, 0, 6}));
}

TEST(PackedGroups, PairsOfStringsAndIntegersWithNulls) {
    PackedGroups groups(2, 1000);
    std::vector<std::uint32_t> firsts;
    const std::vector<std::string> dict = {"a", "b"};
    const std::vector<std::uint32_t> s = {0, 1, 0, 0, 1, 0};
    const std::vector<std::uint8_t> ss = {kValue, kValue, kNull, kValue, kValue, kNull};
    Vec strs;
    strs.lane = Lane::Str;
    strs.s = s.data();
    strs.dict = &dict;
    strs.state = ss.data();
    const std::vector<std::int64_t> i = {1, 1, 1, 0, 1, 0};
    const std::vector<std::uint8_t> is = {kValue, kValue, kValue, kNull, kValue, kNull};
    Vec ints = ints_of(i, is);
    EXPECT_EQ(assign(groups, {&strs, &ints}, s.size(), firsts), (std::vector<std::uint32_t>{0, 1, 2, 3, 1, 4}));
    // A later batch widens the integers; the groups keep their numbers.
    const std::vector<std::int64_t> j = {-400, 1, 1, 0};
    const std::vector<std::uint8_t> js = {kValue, kValue, kValue, kNull};
    const std::vector<std::uint32_t> t = {1, 0, 0, 0};
    const std::vector<std::uint8_t> ts = {kValue, kValue, kNull, kNull};
    Vec strs2 = strs;
    strs2.s = t.data();
    strs2.state = ts.data();
    Vec ints2 = ints_of(j, js);
    EXPECT_EQ(assign(groups, {&strs2, &ints2}, j.size(), firsts), (std::vector<std::uint32_t>{5, 0, 2, 4}));
}

}  // namespace
}  // namespace kelvra::runtime::columns::packed_groups_test
