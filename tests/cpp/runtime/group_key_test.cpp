/*
 * Checks the runtime's grouping key: value equality for grouping (eq_value), the hash that must
 * agree with it (hash_value fed into a SipHasher13 seeded with process keys), and GroupMap lookups
 * by an owned GroupKey or by a borrowed span of values. A second suite runs the SipHasher template
 * with SipHash-2-4 round counts and checks that the digest does not depend on how the input bytes
 * are split across its write methods.
 */
#include "runtime/group_key.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <numeric>
#include <vector>

namespace kelvra::runtime {
namespace {

using model::List;
using model::Record;
using model::Value;

// Quiet NaN used as a group key and, negated, to check that the sign of a NaN does not split it
// from other NaNs.
const double nan = std::numeric_limits<double>::quiet_NaN();

// Hashes one value with a hasher seeded by with_process_keys, so digests are only compared with
// each other within this process.
std::uint64_t hash_of(const Value& v) {
    SipHasher13 h = SipHasher13::with_process_keys();
    hash_value(v, h);
    return h.finish();
}

TEST(GroupKey, GroupByFormsFiveGroupsFromNumbersNaNsAndNulls) {
    const double other_nan = std::bit_cast<double>(0xFFF0000000000001ULL);  // signalling, negative
    GroupMap<int> groups;
    for (const Value& v : {Value(1), Value(1.0), Value(0.0), Value(-0.0), Value(nan), Value(other_nan), Value(),
                           Value()}) {
        ++groups[GroupKey{{v}}];
    }
    // The eight values form five groups: 1, 1.0, {0.0, -0.0}, {both NaNs} and {two nulls}. The
    // integer 1 and the float 1.0 stay apart, while zeros of either sign and NaNs of any payload
    // merge.
    EXPECT_EQ(groups.size(), 5u);
    // Looking up with -0.0 finds the group first entered with 0.0, so the map's hash and its
    // equality both treat the two zeros alike.
    EXPECT_EQ(groups.at(GroupKey{{Value(-0.0)}}), 2);
    EXPECT_EQ(groups.at(GroupKey{{Value(nan)}}), 2);
    EXPECT_EQ(groups.at(GroupKey{{Value()}}), 2);
    EXPECT_EQ(groups.at(GroupKey{{Value(1)}}), 1);

    // A key held in a reused buffer finds its group without becoming a GroupKey.
    const std::vector<Value> probe{Value(1.0)};
    // Heterogeneous lookup: a span over a caller-owned vector is hashed and compared like a
    // GroupKey. Probing with 1.0 reaches the float group, count 1, not the group of integer 1.
    auto it = groups.find(std::span<const Value>(probe));
    ASSERT_NE(it, groups.end());
    EXPECT_EQ(it->second, 1);
}

TEST(GroupKey, EqualValuesHashAlike) {
    const struct {
        Value a, b;
        bool equal;
    } cases[] = {
        {1, 1, true},
        {1, 1.0, false},
        {nan, -nan, true},
        {0.0, -0.0, true},
        {"ab", "ab", true},
        {"ab", "abc", false},
        {true, true, true},
        {Value::node(1), Value::edge(1), false},
        {Value::date(1), Value::date(1), true},
        {Value::date(1), Value::local_datetime(1), false},
        {List{nan, -0.0}, List{nan, 0.0}, true},
        {List{1}, Value::path({1}), false},
        {List{1, 2}, List{1}, false},
        {Record{{"a", nan}, {"b", Value()}}, Record{{"b", Value()}, {"a", nan}}, true},
        {Record{{"a", 1}}, Record{{"b", 1}}, false},
        {Record{{"a", 1}}, Record{{"a", 1}, {"b", 1}}, false},
        {Value::path({Value::node(1), Value::edge(2), Value::node(3)}),
         Value::path({Value::node(1), Value::edge(2), Value::node(3)}), true},
    };
    // Each pair is checked in both orders for symmetric equality. Hashes are compared only for
    // equal pairs, since unequal values may still collide.
    for (const auto& c : cases) {
        EXPECT_EQ(eq_value(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(eq_value(c.b, c.a), c.equal) << c.b << " / " << c.a;
        if (c.equal) {
            EXPECT_EQ(hash_of(c.a), hash_of(c.b)) << c.a;
        }
    }
    // The string terminator keeps ["ab", "c"] and ["a", "bc"] apart.
    EXPECT_NE(hash_of(List{"ab", "c"}), hash_of(List{"a", "bc"}));
    // Key hashing depends on position, so the same values in swapped order hash apart. Keys of
    // different lengths are never equal, even when one is a prefix of the other.
    EXPECT_NE(hash_group_key(std::vector<Value>{1, 2}), hash_group_key(std::vector<Value>{2, 1}));
    EXPECT_FALSE((GroupKey{{1, 2}} == GroupKey{{1}}));
}

// The streaming hasher is checked as SipHash-2-4 against the reference
// vectors (key 00..0f, message 00..n-1); SipHash-1-3 differs only in the round counts.
TEST(SipHasher, MatchesTheReferenceVectorsWhateverTheWriteSplit) {
    // Key bytes 00..07 and 08..0f are packed least significant first: k0 = 0x0706050403020100 and
    // k1 = 0x0f0e0d0c0b0a0908.
    std::uint64_t k0 = 0, k1 = 0;
    for (int i = 0; i < 8; ++i) {
        k0 |= static_cast<std::uint64_t>(i) << (8 * i);
        k1 |= static_cast<std::uint64_t>(i + 8) << (8 * i);
    }
    std::vector<unsigned char> msg(15);
    std::iota(msg.begin(), msg.end(), 0);

    // An empty message exercises finish alone, with no bytes written.
    SipHasher<2, 4> empty(k0, k1);
    EXPECT_EQ(empty.finish(), 0x726fdb47dd0e0e31ULL);

    SipHasher<2, 4> whole(k0, k1);
    whole.write(msg.data(), msg.size());
    EXPECT_EQ(whole.finish(), 0xa129ca6149be45e5ULL);

    // The same bytes through the integer writers and odd splits.
    SipHasher<2, 4> split(k0, k1);
    // Bytes 00, then 01 02 from the buffer, then 03, then 04..07 from the u32. The integer writers
    // must emit their value least significant byte first to match the byte stream.
    split.write_u8(0);
    split.write(msg.data() + 1, 2);
    split.write_u8(3);
    split.write_u32(0x07060504);
    split.write_u64(0x0e0d0c0b0a0908ULL);  // writes 8 bytes: 08..0e and a 00
    // Sixteen bytes, the message and one trailing zero, written in one call as the reference for
    // the split writer.
    SipHasher<2, 4> bytes(k0, k1);
    std::vector<unsigned char> with_zero(msg);
    with_zero.push_back(0);
    bytes.write(with_zero.data(), with_zero.size());
    EXPECT_EQ(split.finish(), bytes.finish());

    // The u64 covers 00..07, the u32 covers 08..0b, and the last three bytes 0c..0e come from the
    // buffer. This 15-byte stream must therefore give the whole-message digest.
    SipHasher<2, 4> aligned(k0, k1);
    aligned.write_u64(0x0706050403020100ULL);
    aligned.write_u32(0x0b0a0908);
    aligned.write(msg.data() + 12, 3);
    EXPECT_EQ(aligned.finish(), 0xa129ca6149be45e5ULL);
}

}  // namespace
}  // namespace kelvra::runtime
