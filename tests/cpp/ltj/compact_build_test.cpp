// The compact body's build from raw tuples: the tries and leaf arrays equal
// those of a comparison sort of every ordering, byte for byte once encoded,
// whatever the id ranges, duplicates and input order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "runtime/ltj/compact_trie.hpp"
#include "runtime/ltj/persist.hpp"
#include "support/checksum.hpp"
#include "runtime/ltj/triple_index.hpp"

namespace kelvra::test {
namespace {

using runtime::ltj::CompactTrie;
using runtime::ltj::CompactTripleIndex;
using runtime::ltj::EdgeTuple;
using runtime::ltj::KeyTriple;
using runtime::ltj::ORDERS;
using runtime::ltj::TripleIndex;

// A trie as the straightforward collection of each level's values and group
// ends makes it.
CompactTrie reference_trie(std::span<const KeyTriple> triples) {
    // Builds the three levels in one pass over triples that must already be sorted. A value enters
    // the first level when the first field changes, the second level when either of the first two
    // fields changes, and the third level unless the whole triple repeats, so duplicate triples
    // collapse to one entry. Example: (1,2,3),(1,2,3),(1,4,5),(2,2,3) give first [1,2], second
    // [2,4,2] and third [3,5,3].
    std::vector<std::uint32_t> first, second, third;
    std::vector<std::uint64_t> second_ends, third_ends;
    for (std::size_t i = 0; i < triples.size(); ++i) {
        const KeyTriple& t = triples[i];
        const bool new_x = i == 0 || t[0] != triples[i - 1][0];
        const bool new_xy = new_x || t[1] != triples[i - 1][1];
        if (new_x) {
            // Starting a new group closes the previous group's range in the level below. The end
            // is the count of values pushed so far, so in the example second_ends ends as [2,3]
            // and third_ends as [1,2,3] once the closing pushes below are made.
            if (i != 0) second_ends.push_back(second.size());
            first.push_back(t[0]);
        }
        if (new_xy) {
            if (i != 0) third_ends.push_back(third.size());
            second.push_back(t[1]);
        }
        // At i == 0 new_xy is already true and short-circuits, so the comparison with the previous
        // triple is reached only for i > 0.
        if (new_xy || t[2] != triples[i - 1][2]) third.push_back(t[2]);
    }
    // The last open groups are closed here; with no triples both end lists stay empty.
    if (!triples.empty()) {
        second_ends.push_back(second.size());
        third_ends.push_back(third.size());
    }
    const std::uint64_t d1 = first.size();
    const std::uint64_t d2 = second.size();
    const std::uint64_t total = d1 + d2 + third.size();
    // The zero positions are 0, the end of the first level, and each group end shifted by the
    // lengths of the levels before it. In the example d1 = 2 and d2 = 3, so the zeros are 0, 2, 4,
    // 5, 6, 7, 8 in a vector of 9 bits.
    std::vector<std::uint32_t> zeros{0};
    // An empty trie keeps only the zero at 0, in a one-bit vector.
    if (total != 0) {
        zeros.push_back(static_cast<std::uint32_t>(d1));
        for (const std::uint64_t e : second_ends) zeros.push_back(static_cast<std::uint32_t>(d1 + e));
        for (const std::uint64_t e : third_ends) zeros.push_back(static_cast<std::uint32_t>(d1 + d2 + e));
    }
    CompactTrie trie;
    trie.bits = runtime::ltj::SelectBitVec::from_zero_positions(total + 1, zeros);
    // The values of all three levels are laid out back to back, first level first, and leaf_base
    // marks where the third level starts.
    std::vector<std::uint32_t> values = first;
    values.insert(values.end(), second.begin(), second.end());
    values.insert(values.end(), third.begin(), third.end());
    trie.values = runtime::ltj::IntSeq::from_slice(values);
    trie.leaf_base = d1 + d2;
    return trie;
}

// The body as a comparison sort of each ordering makes it.
CompactTripleIndex reference_body(std::vector<EdgeTuple> tuples) {
    // Sorting by all four fields puts each key triple's edge ids together, in ascending order.
    std::sort(tuples.begin(), tuples.end());
    CompactTripleIndex index;
    // raw_len counts every tuple, duplicates included.
    index.raw_len = tuples.size();
    std::vector<KeyTriple> keys;
    std::vector<std::uint32_t> offsets{0};
    std::vector<std::uint32_t> eids;
    for (std::size_t i = 0; i < tuples.size(); ++i) {
        const EdgeTuple& t = tuples[i];
        // A new leaf run starts where the key triple differs from the one before. leaf_offsets
        // holds each run's start and, after the loop, the total, so run j spans leaf_offsets[j] to
        // leaf_offsets[j+1]; keys A, A, B give 0, 2, 3.
        if (i != 0 && (t.v[0] != tuples[i - 1].v[0] || t.v[1] != tuples[i - 1].v[1] || t.v[2] != tuples[i - 1].v[2]))
            offsets.push_back(static_cast<std::uint32_t>(i));
        eids.push_back(t.v[3]);
        keys.push_back(KeyTriple{t.v[0], t.v[1], t.v[2]});
    }
    if (!tuples.empty()) offsets.push_back(static_cast<std::uint32_t>(tuples.size()));
    index.leaf_offsets = std::move(offsets);
    index.leaf_eids = std::move(eids);
    for (std::size_t k = 0; k < runtime::ltj::kOrderCount; ++k) {
        std::vector<KeyTriple> permuted;
        // Each ordering reorders the fields of every key, duplicates kept, and sorts them;
        // reference_trie then drops the duplicates.
        for (const KeyTriple& t : keys) permuted.push_back(KeyTriple{t[ORDERS[k][0]], t[ORDERS[k][1]], t[ORDERS[k][2]]});
        std::sort(permuted.begin(), permuted.end());
        index.tries[k] = reference_trie(permuted);
    }
    return index;
}

std::vector<std::uint8_t> encoded(CompactTripleIndex body) {
    // Both sides get the same four label names and the same sidecar key, so any difference in the
    // encoded bytes comes from the body alone.
    const TripleIndex index = TripleIndex::from_parts({"A", "B", "C", "D"}, std::move(body));
    return runtime::ltj::persist::encode(index, model::IndexSidecarKey{"x", 1, 2, 3});
}

// Describes how one set of random tuples is generated.
struct Case {
    const char* name;
    std::size_t tuples;
    std::uint32_t nodes;  // node ids are below this
    std::uint32_t labels;
    bool ids_ascending;  // edge ids in input order
    std::uint32_t first_label = 0;  // label ids start here
    bool labels_in_runs = false;    // each label's edges one after another, as an import gives them
    std::uint32_t hub_every = 0;    // every so many edges leave and enter node 0 (0: none)
};

TEST(CompactBuild, SameBodyAsAComparisonSortOfEveryOrdering) {
    const Case cases[] = {
        {"small, below the radix threshold", 300, 40, 3, true},
        {"dense ids, one label, edges in id order", 20000, 2000, 1, true},
        {"many duplicate triples, edges shuffled", 20000, 30, 4, false},
        {"node ids beyond the counting range", 6000, 1u << 30, 2, false},
        {"empty", 0, 1, 1, true},
        {"one label of id 3, duplicates, edges shuffled", 20000, 60, 1, false, 3},
        {"three labels in runs from id 1, a hub node", 30000, 3000, 3, true, 1, true, 7},
        {"one label, a hub node, edges shuffled", 30000, 5000, 1, false, 0, false, 3},
        {"node ids sparse beyond the tuple count", 2000, 300000, 2, true},
        {"more labels than are kept one by one", 20000, 500, 300, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh generator with the same seed for each case makes each case's tuples independent
        // of the cases run before it.
        std::mt19937 rng(42);
        std::vector<EdgeTuple> tuples;
        for (std::size_t e = 0; e < c.tuples; ++e) {
            // With hub_every 7, edges 0, 7, 14 and so on are self-loops at node 0 and draw no
            // random endpoints.
            const bool hub = c.hub_every != 0 && e % c.hub_every == 0;
            const std::uint32_t s = hub ? 0 : static_cast<std::uint32_t>(rng() % c.nodes);
            const std::uint32_t t = hub ? 0 : static_cast<std::uint32_t>(rng() % c.nodes);
            // In runs, with 30000 tuples and 3 labels, edges 0 to 9999 get label 0, edges 10000 to
            // 19999 get label 1 and the rest get label 2, before first_label shifts them.
            const auto label = static_cast<std::uint32_t>(c.labels_in_runs ? e * c.labels / c.tuples : rng() % c.labels);
            // The edge id is the generation index, so ids ascend unless the shuffle below reorders
            // the tuples.
            tuples.push_back(EdgeTuple{{s, c.first_label + label, t, static_cast<std::uint32_t>(e)}});
        }
        if (!c.ids_ascending) std::shuffle(tuples.begin(), tuples.end(), rng);
        // In the empty case this compares two bodies built from no tuples.
        EXPECT_EQ(encoded(CompactTripleIndex::from_raw(tuples)), encoded(reference_body(tuples)));
    }
}

// The file bytes of a few fixed bodies, compact and array form, pinned by
// their XXH64: a faster build or write must lay out every array exactly as
// before.
TEST(CompactBuild, FileBytesArePinned) {
    struct Pinned {
        const char* name;
        std::size_t tuples;
        std::uint32_t nodes;
        std::uint32_t labels;
        std::uint64_t xxh64;
        std::uint64_t array_xxh64;
    };
    const Pinned cases[] = {
        {"one label", 30000, 3000, 1, 0x1ed25044de47ea80, 0x2779f4ae12aba6ad},
        {"three labels with duplicates", 30000, 200, 3, 0xac1affaf388fbb3f, 0x791f410ce5c6cbab},
        {"tiny", 7, 5, 2, 0x4ad79e323aa8195b, 0xba187406be4f0e86},
    };
    for (const Pinned& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<EdgeTuple> tuples;
        // A xorshift generator starting from a fixed state gives the same tuples on every run, and
        // the pinned hashes depend on that.
        std::uint64_t x = 88172645463325252ull;
        const auto next = [&] {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            return x;
        };
        for (std::size_t e = 0; e < c.tuples; ++e) {
            const auto label = static_cast<std::uint32_t>(e * c.labels / c.tuples);
            const auto s = static_cast<std::uint32_t>(next() % c.nodes);
            tuples.push_back(EdgeTuple{{s, label, static_cast<std::uint32_t>(next() % c.nodes), static_cast<std::uint32_t>(e)}});
        }
        const std::vector<std::uint8_t> bytes = encoded(CompactTripleIndex::from_raw(tuples));
        // On a mismatch the actual hash is printed in hex, so it can be compared with the pinned
        // one.
        EXPECT_EQ(support::xxh64(bytes), c.xxh64) << std::hex << support::xxh64(bytes);
        // The same tuples are also built into the array form, whose encoding is pinned separately.
        const TripleIndex array =
            TripleIndex::from_parts({"A", "B", "C", "D"}, runtime::ltj::detail::build_repr(tuples, false));
        const std::vector<std::uint8_t> array_bytes =
            runtime::ltj::persist::encode(array, model::IndexSidecarKey{"x", 1, 2, 3});
        EXPECT_EQ(support::xxh64(array_bytes), c.array_xxh64) << std::hex << support::xxh64(array_bytes);
    }
}

TEST(CompactBuild, RadixSortOrdersLikeTheComparisonSort) {
    std::mt19937 rng(7);
    // Edge ids in id order (a column already ascending) or shuffled.
    for (const bool ids_ascend : {true, false}) {
        // Range 1 makes every source and target 0, so only the label and id columns order the
        // tuples. The largest range spreads values over almost every 32-bit value.
        for (const std::uint32_t range : {1u, 100u, 70000u, 0xffffffffu}) {
            std::vector<EdgeTuple> tuples;
            for (std::uint32_t i = 0; i < 5000; ++i)
                tuples.push_back(EdgeTuple{{static_cast<std::uint32_t>(rng() % range),
                                            static_cast<std::uint32_t>(rng() % 3),
                                            static_cast<std::uint32_t>(rng()) % range,
                                            ids_ascend ? i : static_cast<std::uint32_t>(rng() % range)}});
            // std::sort with the tuples' own ordering is the reference. The radix sort must match
            // it exactly, including ties broken by the id column.
            std::vector<EdgeTuple> expected = tuples;
            std::sort(expected.begin(), expected.end());
            runtime::ltj::radix_sort(tuples);
            EXPECT_EQ(tuples, expected) << "range " << range << " ids ascend " << ids_ascend;
        }
    }
}

}  // namespace
}  // namespace kelvra::test

namespace kelvra::test {
namespace {

// The repeated triples of a body are exactly its key triples with more than
// one edge id, over sources on both sides of a word of the source bits.
TEST(CompactBuild, RepeatedTriplesAreThoseWithSeveralEdges) {
    struct RepeatCase {
        const char* name;
        std::size_t tuples;
        std::uint32_t nodes;
        std::uint32_t labels;
    };
    const RepeatCase cases[] = {
        {"no repeated triple", 0, 1, 1},
        {"a few among many sources", 3000, 2000, 2},
        {"most triples repeated", 4000, 12, 2},
        {"sources beyond a word of bits", 500, 400, 1},
    };
    for (const RepeatCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(7);
        std::vector<EdgeTuple> tuples;
        for (std::size_t e = 0; e < c.tuples; ++e) {
            const auto s = static_cast<std::uint32_t>(rng() % c.nodes);
            // About one edge in nine is a self-loop; otherwise a second draw picks the target.
            const auto t = static_cast<std::uint32_t>(rng() % 9 == 0 ? s : rng() % c.nodes);
            tuples.push_back(EdgeTuple{{s, static_cast<std::uint32_t>(rng() % c.labels), t, static_cast<std::uint32_t>(e)}});
        }
        // A repeated self loop on the largest source.
        if (c.tuples != 0) {
            // Two edges with the same key at the largest source give each nonempty case a repeated
            // triple there. Their ids continue past the generated ones.
            const auto e = static_cast<std::uint32_t>(c.tuples);
            tuples.push_back(EdgeTuple{{c.nodes - 1, 0, c.nodes - 1, e}});
            tuples.push_back(EdgeTuple{{c.nodes - 1, 0, c.nodes - 1, e + 1}});
        }
        // The map counts each key triple and yields the keys in ascending order, so the body's
        // repeated keys must come out sorted as well.
        std::map<KeyTriple, int> counts;
        for (const EdgeTuple& t : tuples) ++counts[KeyTriple{t[0], t[1], t[2]}];
        std::vector<KeyTriple> expected;
        for (const auto& [key, n] : counts) {
            if (n > 1) expected.push_back(key);
        }
        const CompactTripleIndex body = CompactTripleIndex::from_raw(tuples);
        EXPECT_EQ(body.repeated().keys, expected);
        // holds is checked for every key present, whether repeated or not.
        for (const auto& [key, n] : counts) EXPECT_EQ(body.repeated().holds(key), n > 1);
        // A copy shares the list.
        const CompactTripleIndex copy = body;
        // Equal addresses mean the copy refers to the same repeated list object as the body, not a
        // list of its own.
        EXPECT_EQ(&copy.repeated(), &body.repeated());
    }
}

}  // namespace
}  // namespace kelvra::test
