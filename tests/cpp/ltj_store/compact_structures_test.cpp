// Packed integer sequences, select bit vectors and compact tries: layouts as
// they are written to the triple index file, and the lookups checked against
// plain scans.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include "runtime/ltj/compact_trie.hpp"
#include "runtime/ltj/select_bitvec.hpp"
#include "support/format.hpp"

namespace kelvra::test {
namespace {

using namespace runtime::ltj;
using U32s = std::vector<std::uint32_t>;

// `list` with `edit` applied to a copy of its values.
template <class Edit>
void edit_values(HeldArray<std::uint32_t>& list, Edit edit) {
    U32s values = list;
    edit(values);
    list = std::move(values);
}

U32s trie_values(const CompactTrie& t) {
    U32s out;
    for (std::size_t i = 0; i < t.values.size(); ++i) out.push_back(t.values.get(i));
    return out;
}

U32s zero_positions(const SelectBitVec& b) {
    U32s out;
    for (std::uint64_t i = 0; i < b.len_bits(); ++i)
        if (!b.bit(i)) out.push_back(static_cast<std::uint32_t>(i));
    return out;
}

TEST(IntSeq, WidthIsTheBitLengthOfTheLargestValue) {
    struct Case {
        U32s values;
        std::uint32_t width;
        std::size_t words;
    };
    const Case cases[] = {{{}, 1, 0}, {{0, 0}, 1, 1}, {{5}, 3, 1}, {{4294967295u}, 32, 1}, {U32s(10, 127), 7, 2}};
    for (const Case& c : cases) {
        const IntSeq s = IntSeq::from_slice(c.values);
        EXPECT_EQ(s.width(), c.width);
        EXPECT_EQ(s.words().size(), c.words);
    }
}

TEST(IntSeq, EveryWidthReadsBackIncludingValuesThatStraddleWords) {
    std::mt19937 rng(7);
    for (std::uint32_t width = 1; width <= 32; ++width) {
        U32s values(301);
        const std::uint64_t top = width == 32 ? 0xffffffffu : (std::uint64_t{1} << width) - 1;
        for (auto& v : values) v = static_cast<std::uint32_t>(rng() % (top + 1));
        values[17] = static_cast<std::uint32_t>(top);
        const IntSeq s = IntSeq::from_slice(values);
        ASSERT_EQ(s.width(), width);
        for (std::size_t i = 0; i < values.size(); ++i) ASSERT_EQ(s.get(i), values[i]) << width << " at " << i;
        // No bit beyond the last value is set.
        const std::uint64_t used = values.size() * width;
        if (used % 64 != 0) {
            EXPECT_EQ(s.words().back() >> (used % 64), 0u);
        }
    }
    // Width 7, index 9 occupies bits 63..69.
    U32s v(12, 0);
    v[9] = 0x55;
    v[0] = 0x7f;
    const IntSeq s = IntSeq::from_slice(v);
    EXPECT_EQ(s.get(9), 0x55u);
    EXPECT_EQ(s.words()[0] >> 63, 1u);
}

TEST(IntSeq, StoredPartsAreCheckedAgainstWidthAndLength) {
    const IntSeq s = IntSeq::from_slice(U32s{1, 2, 3, 4, 5});
    EXPECT_TRUE(IntSeq::from_parts(s.words(), 5, 3).has_value());
    EXPECT_FALSE(IntSeq::from_parts(s.words(), 5, 0).has_value());
    EXPECT_FALSE(IntSeq::from_parts(s.words(), 5, 33).has_value());
    EXPECT_FALSE(IntSeq::from_parts(s.words(), 50, 3).has_value());
    EXPECT_FALSE(IntSeq::from_parts(s.words(), 0xffffffffffffffffull, 32).has_value());
    EXPECT_FALSE(IntSeq::from_parts({}, 5, 3).has_value());
}

TEST(SelectBitVec, SelectAndNextZeroAgreeWithAScan) {
    std::mt19937 rng(11);
    // All zeros, dense, sparse (gaps beyond a 4096-bit block) and tiny vectors.
    for (const std::uint32_t len : {1u, 63u, 64u, 65u, 5000u, 70000u}) {
        for (const std::uint32_t one_in : {1u, 2u, 700u, 9000u}) {
            U32s zeros{0};
            for (std::uint32_t i = 1; i < len; ++i)
                if (rng() % one_in == 0) zeros.push_back(i);
            const SelectBitVec b = SelectBitVec::from_zero_positions(len, zeros);
            ASSERT_EQ(zero_positions(b), zeros);
            for (std::size_t k = 1; k <= zeros.size(); ++k) ASSERT_EQ(b.select0(k), zeros[k - 1]) << len << " k=" << k;
            for (std::uint32_t p = 0; p < len; ++p) {
                const auto next = std::upper_bound(zeros.begin(), zeros.end(), p);
                ASSERT_EQ(b.next_zero_after(p), next == zeros.end() ? len : *next) << len << " p=" << p;
            }
        }
    }
}

TEST(SelectBitVec, LayoutOfSamplesAndSuccessorTables) {
    // Zeros every 3 bits: the 513th zero is the second sample.
    U32s zeros;
    for (std::uint32_t i = 0; i < 3000; i += 3) zeros.push_back(i);
    const SelectBitVec b = SelectBitVec::from_zero_positions(3000, zeros);
    ASSERT_EQ(b.samples(), (U32s{0, 1536}));
    EXPECT_EQ(b.select0(513), 1536u);
    EXPECT_EQ(b.select0(512), 1533u);
    // A single zero far away: the word table caps at 4096 and the block table answers.
    const SelectBitVec far = SelectBitVec::from_zero_positions(20000, U32s{0, 19000});
    EXPECT_EQ(far.succ16()[0], 4096u);
    EXPECT_EQ(far.succ16().back(), 0u);
    EXPECT_EQ(far.succ64().size(), 5u);
    EXPECT_EQ(far.succ64()[0], 19000u);
    EXPECT_EQ(far.succ64().back(), 0u);
    EXPECT_EQ(far.next_zero_after(10), 19000u);
    EXPECT_EQ(far.next_zero_after(19000), 20000u);
    // Bits past the length are ones.
    const SelectBitVec one = SelectBitVec::from_zero_positions(1, U32s{0});
    EXPECT_EQ(one.words(), (std::vector<std::uint64_t>{0xfffffffffffffffeull}));
    EXPECT_THROW(SelectBitVec::from_zero_positions(4294967295ull, U32s{}), std::length_error);
}

TEST(SelectBitVec, StoredPartsAreCheckedBeforeUse) {
    const SelectBitVec b = SelectBitVec::from_zero_positions(700, U32s{0, 5, 699});
    auto again = SelectBitVec::from_parts(b.words(), 700, b.samples(), 3);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->succ16(), b.succ16());
    EXPECT_EQ(again->select0(3), 699u);

    struct Case {
        const char* what;
        std::vector<std::uint64_t> words;
        std::uint64_t len;
        U32s samples;
        std::uint64_t zeros;
    };
    std::vector<std::uint64_t> stray = b.words();
    stray.back() &= ~(std::uint64_t{1} << 63);  // a zero beyond bit 700
    const Case bad[] = {
        {"word count", std::vector<std::uint64_t>(3, ~0ull), 700, b.samples(), 3},
        {"zero count", b.words(), 700, b.samples(), 4},
        {"sample", b.words(), 700, U32s{5}, 3},
        {"sample count", b.words(), 700, U32s{}, 3},
        {"zero past the length", stray, 700, b.samples(), 3},
        {"too long", b.words(), 4294967295ull, b.samples(), 3},
    };
    for (const Case& c : bad) EXPECT_FALSE(SelectBitVec::from_parts(c.words, c.len, c.samples, c.zeros)) << c.what;

    // Thousands of zeros, sampled zeros in the middle of their words: each
    // sample moved by one position, in either direction, is found.
    U32s zeros;
    for (std::uint32_t z = 3; z < 90000; z += 1 + z % 29) zeros.push_back(z);
    const SelectBitVec many = SelectBitVec::from_zero_positions(90001, zeros);
    ASSERT_TRUE(SelectBitVec::from_parts(many.words(), 90001, many.samples(), zeros.size()).has_value());
    ASSERT_GT(many.samples().size(), 5u);
    for (std::size_t k = 0; k < many.samples().size(); ++k) {
        for (const int shift : {-1, 1}) {
            U32s moved = many.samples();
            moved[k] = static_cast<std::uint32_t>(static_cast<int>(moved[k]) + shift);
            EXPECT_FALSE(SelectBitVec::from_parts(many.words(), 90001, moved, zeros.size())) << k << " " << shift;
        }
    }
}

TEST(CompactTrie, LayoutOfSmallTries) {
    const std::vector<KeyTriple> four{{1, 1, 1}, {1, 1, 2}, {1, 2, 1}, {2, 1, 1}};
    const CompactTrie t = CompactTrie::from_sorted(four);
    EXPECT_EQ(trie_values(t), (U32s{1, 2, 1, 2, 1, 1, 2, 1, 1}));
    EXPECT_EQ(zero_positions(t.bits), (U32s{0, 2, 4, 5, 7, 8, 9}));
    EXPECT_EQ(t.leaf_base, 5u);

    const std::vector<KeyTriple> one{{7, 8, 9}, {7, 8, 9}};  // duplicates stored once
    const CompactTrie u = CompactTrie::from_sorted(one);
    EXPECT_EQ(trie_values(u), (U32s{7, 8, 9}));
    EXPECT_EQ(zero_positions(u.bits), (U32s{0, 1, 2, 3}));
    EXPECT_EQ(u.leaf_base, 2u);

    const CompactTrie e = CompactTrie::from_sorted({});
    EXPECT_EQ(e.values.size(), 0u);
    EXPECT_EQ(zero_positions(e.bits), (U32s{0}));
    EXPECT_EQ(e.leaf_base, 0u);
    EXPECT_EQ(e.check({1, 1, 1}), std::nullopt);

    EXPECT_EQ(t.seek(3, 0, 1), std::nullopt);  // above every value
    EXPECT_EQ(t.seek(0, 0, 1)->pos, 0u);       // below every value: the first position
    EXPECT_EQ(t.seek(2, 0, 1)->value, 2u);
    EXPECT_EQ(t.check({3, 3, 3}), std::nullopt);
    EXPECT_NE(t.check({3, 2, 3}), std::nullopt);  // a second-level value of 2 is out of range
}

// What the checks of `values_in_order` find of a trie's values taken
// `block` positions (a multiple of 64) at a time, as the file reader checks
// them.
bool in_order_by_blocks(const CompactTrie& t, const std::array<std::uint64_t, 3>& bounds, std::size_t block) {
    const auto starts = CompactTrie::level_starts(t.bits, t.values.size(), t.leaf_base);
    EXPECT_TRUE(starts.has_value());
    bool in_order = true;
    for (std::uint64_t first = 0; first < t.values.size(); first += block)
        in_order = t.values_in_order(*starts, bounds, first, std::min<std::uint64_t>(first + block, t.values.size())) &&
                   in_order;
    return in_order;
}

// Tries of thousands of values at several widths: check finds a value raised
// past its level's bound or a group's order broken wherever it lies, inside
// a block of 64 positions, at the first position of one, or in the tail; so
// does the check of the values a block at a time, in blocks of one or more
// runs of 64 positions.
TEST(CompactTrie, CheckFindsEveryBrokenValueAtEveryWidth) {
    constexpr std::size_t kBlocks[] = {64, 320, 4096};
    // Every width from 4 to 32: the largest value of the third level sets it
    // from 7 on.
    std::vector<std::uint32_t> tops{12, 20, 40};
    for (unsigned width = 7; width < 32; ++width) tops.push_back((std::uint32_t{1} << width) - 1);
    tops.push_back(0xfffffffe);
    for (const std::uint32_t top : tops) {
        std::mt19937 rng(top);
        const std::uint64_t firsts = std::min<std::uint64_t>(97, std::uint64_t{top} + 1);
        std::vector<KeyTriple> triples;
        for (int k = 0; k < 3000; ++k)
            triples.push_back({static_cast<std::uint32_t>(rng() % firsts), static_cast<std::uint32_t>(rng() % 3),
                               static_cast<std::uint32_t>(rng() % (std::uint64_t{top} + 1))});
        std::sort(triples.begin(), triples.end());
        const CompactTrie good = CompactTrie::from_sorted(triples);
        const std::array<std::uint64_t, 3> bounds{firsts, 3, std::uint64_t{top} + 1};
        ASSERT_EQ(good.check(bounds), std::nullopt) << top;
        for (const std::size_t block : kBlocks) ASSERT_TRUE(in_order_by_blocks(good, bounds, block)) << top;
        const std::size_t total = good.values.size();
        ASSERT_GT(total, 200u);
        U32s values(total);
        for (std::size_t i = 0; i < total; ++i) values[i] = good.values.get(i);
        const std::uint64_t d1 = good.first_level_size();
        const auto level_bound = [&](std::size_t i) { return bounds[i < d1 ? 0 : i < good.leaf_base ? 1 : 2]; };
        for (std::size_t i = 1; i < total; i += (i % 64 == 0 ? 1 : 37)) {
            CompactTrie broken = good;
            U32s changed = values;
            if (good.bits.bit(i)) {
                changed[i] = changed[i - 1];  // equal to the value before it in its group
            } else if (level_bound(i) <= 0xffffffffu) {
                changed[i] = static_cast<std::uint32_t>(level_bound(i));  // one past its level's bound
            } else {
                continue;
            }
            broken.values = IntSeq::from_slice(changed);
            ASSERT_NE(broken.check(bounds), std::nullopt) << top << " at " << i;
            for (const std::size_t block : kBlocks)
                ASSERT_FALSE(in_order_by_blocks(broken, bounds, block)) << top << " at " << i << " by " << block;
        }
    }
}

// The check of edge ids within key triples agrees with a look at each key
// triple: over offsets in long runs of triples of one id (marked many at a
// time, across word ends) and short ones, ids in order or with one place out
// of order anywhere.
TEST(CompactTripleIndex, EdgeIdOrderCheckAgreesWithEachKeyTripleLookedAt) {
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        U32s offsets{0};
        const std::size_t triples = 1 + rng() % 700;
        for (std::size_t t = 0; t < triples; ++t)
            offsets.push_back(offsets.back() + (rng() % (round % 3 == 0 ? 2 : 40) == 0 ? 2 + rng() % 3 : 1));
        U32s ids(offsets.back());
        for (std::size_t t = 0; t + 1 < offsets.size(); ++t)
            for (std::uint32_t i = offsets[t]; i < offsets[t + 1]; ++i) ids[i] = static_cast<std::uint32_t>(rng() % 50) + 100 * (i - offsets[t]);
        if (round % 2 == 1 && ids.size() > 1) {
            const std::size_t i = 1 + rng() % (ids.size() - 1);
            ids[i] = ids[i - 1];  // out of order unless a key triple starts at i
        }
        bool in_order = true;
        for (std::size_t t = 0; t + 1 < offsets.size(); ++t)
            for (std::uint32_t i = offsets[t] + 1; i < offsets[t + 1]; ++i) in_order = in_order && ids[i] > ids[i - 1];
        EXPECT_EQ(CompactTripleIndex::check_eids(offsets, ids, 1u << 20).has_value(), !in_order) << round;
    }
}

TEST(CompactTripleIndex, EdgeIdsPerTripleAgreeWithTheTuples) {
    std::mt19937 rng(3);
    std::vector<EdgeTuple> tuples;
    for (std::uint32_t e = 0; e < 400; ++e)
        tuples.push_back(EdgeTuple{{static_cast<std::uint32_t>(rng() % 20), static_cast<std::uint32_t>(rng() % 3),
                                    static_cast<std::uint32_t>(rng() % 20), e}});
    tuples.push_back(EdgeTuple{{4, 1, 4, 400}});
    tuples.push_back(EdgeTuple{{4, 1, 4, 401}});  // parallel edges
    const CompactTripleIndex c = CompactTripleIndex::from_raw(tuples);
    EXPECT_EQ(c.raw_len, tuples.size());
    EXPECT_EQ(c.check(3, 20, 402), std::nullopt);
    EXPECT_NE(c.check(3, 20, 401), std::nullopt);  // edge 401 beyond the bound
    EXPECT_NE(c.check(2, 20, 402), std::nullopt);  // label 2 beyond the bound
    for (std::uint32_t s = 0; s < 21; ++s)
        for (std::uint32_t p = 0; p < 4; ++p)
            for (std::uint32_t o = 0; o < 21; ++o) {
                U32s want;
                for (const EdgeTuple& t : tuples)
                    if (t.v[0] == s && t.v[1] == p && t.v[2] == o) want.push_back(t.v[3]);
                std::sort(want.begin(), want.end());
                const auto got = c.eids_for(s, p, o);
                ASSERT_EQ(U32s(got.begin(), got.end()), want) << s << " " << p << " " << o;
            }
    // Edge ids out of order inside a key triple are refused; a smaller id
    // where a key triple starts is not out of order.
    std::size_t shared = 0;
    while (c.leaf_offsets[shared + 1] - c.leaf_offsets[shared] < 2) ++shared;
    CompactTripleIndex swapped = c;
    edit_values(swapped.leaf_eids,
                [&](U32s& ids) { std::swap(ids[swapped.leaf_offsets[shared]], ids[swapped.leaf_offsets[shared] + 1]); });
    EXPECT_NE(swapped.check(3, 20, 402), std::nullopt);
    CompactTripleIndex lowered = c;
    edit_values(lowered.leaf_eids, [&](U32s& ids) {
        for (std::size_t leaf = 1; leaf + 1 < lowered.leaf_offsets.size(); ++leaf) {
            if (lowered.leaf_offsets[leaf + 1] - lowered.leaf_offsets[leaf] == 1) ids[lowered.leaf_offsets[leaf]] = 0;
        }
    });
    EXPECT_EQ(lowered.check(3, 20, 402), std::nullopt);
    const CompactTripleIndex empty = CompactTripleIndex::from_raw({});
    EXPECT_EQ(empty.leaf_offsets, (U32s{0}));
    EXPECT_TRUE(empty.eids_for(0, 0, 0).empty());
    EXPECT_EQ(empty.check(0, 0, 0), std::nullopt);
}

// The trie of ordering `k` built from tuples.
CompactTrie trie_of(const std::vector<EdgeTuple>& tuples, std::size_t k) {
    std::vector<KeyTriple> keys;
    for (const EdgeTuple& t : tuples) keys.push_back({t.v[ORDERS[k][0]], t.v[ORDERS[k][1]], t.v[ORDERS[k][2]]});
    std::sort(keys.begin(), keys.end());
    return CompactTrie::from_sorted(keys);
}

// The index-wide checks name the first broken invariant: a first level that
// differs between the tries of a pair at any position (the sources of the
// second trie moved to an unused id, the order kept), also where that makes
// the second trie's values wider; leaf offsets out of order; an edge id out
// of range; edge ids out of order inside a key triple.
TEST(CompactTripleIndex, CheckNamesTheFirstBrokenInvariant) {
    constexpr std::uint32_t kSources = 40;
    constexpr std::uint32_t kNodes = 1u << 20;
    std::mt19937 rng(5);
    std::vector<EdgeTuple> tuples;
    for (std::uint32_t j = 0; j < kSources; ++j) tuples.push_back(EdgeTuple{{2 * j, 0, j, j}});
    for (std::uint32_t e = kSources; e < 300; ++e)
        tuples.push_back(EdgeTuple{{2 * static_cast<std::uint32_t>(rng() % kSources), static_cast<std::uint32_t>(rng() % 2),
                                    static_cast<std::uint32_t>(rng() % 80), e}});
    tuples.push_back(EdgeTuple{{4, 1, 4, 300}});
    tuples.push_back(EdgeTuple{{4, 1, 4, 301}});  // two edges of one key triple
    const std::uint32_t edges = 302;
    const CompactTripleIndex good = CompactTripleIndex::from_raw(tuples);
    ASSERT_EQ(good.check(2, kNodes, edges), std::nullopt);
    const std::string first_level = support::format("{} and {} tries differ in their first level", kOrderNames[0],
                                                    kOrderNames[1]);
    for (std::uint32_t j = 0; j < kSources; ++j) {
        // Source 2j becomes 2j + 1 in the second trie; the last source also
        // becomes the largest node id, which widens its values.
        for (const std::uint32_t moved : {2 * j + 1, j + 1 == kSources ? kNodes - 1 : 2 * j + 1}) {
            std::vector<EdgeTuple> renamed = tuples;
            for (EdgeTuple& t : renamed)
                if (t.v[0] == 2 * j) t.v[0] = moved;
            CompactTripleIndex broken = good;
            broken.tries[1] = trie_of(renamed, 1);
            EXPECT_EQ(broken.check(2, kNodes, edges), first_level) << j << " " << moved;
        }
    }
    CompactTripleIndex offsets = good;
    edit_values(offsets.leaf_offsets, [](U32s& o) { o[o.size() / 2] = o[o.size() / 2 - 1]; });
    EXPECT_EQ(offsets.check(2, kNodes, edges), "leaf offsets are not ascending");
    CompactTripleIndex range = good;
    edit_values(range.leaf_eids, [&](U32s& ids) { ids[ids.size() - 2] = edges; });
    EXPECT_EQ(range.check(2, kNodes, edges), support::format("edge id {} is out of range", edges));
    std::size_t shared = 0;
    while (good.leaf_offsets[shared + 1] - good.leaf_offsets[shared] < 2) ++shared;
    CompactTripleIndex order = good;
    edit_values(order.leaf_eids,
                [&](U32s& ids) { std::swap(ids[order.leaf_offsets[shared]], ids[order.leaf_offsets[shared] + 1]); });
    EXPECT_EQ(order.check(2, kNodes, edges),
              support::format("edge ids of key triple {} are not strictly ascending", shared));
}

}  // namespace
}  // namespace kelvra::test
