// The compact body's build from raw tuples: the tries and leaf arrays equal
// those of a comparison sort of every ordering, byte for byte once encoded,
// whatever the id ranges, duplicates and input order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "runtime/ltj/compact_trie.hpp"
#include "runtime/ltj/persist.hpp"
#include "runtime/ltj/radix_sort.hpp"
#include "runtime/ltj/triple_index.hpp"

namespace kelvra::test {
namespace {

using runtime::ltj::CompactTrie;
using runtime::ltj::CompactTripleIndex;
using runtime::ltj::EdgeTuple;
using runtime::ltj::KeyTriple;
using runtime::ltj::ORDERS;
using runtime::ltj::TripleIndex;

// The body as a comparison sort of each ordering makes it.
CompactTripleIndex reference_body(std::vector<EdgeTuple> tuples) {
    std::sort(tuples.begin(), tuples.end());
    CompactTripleIndex index;
    index.raw_len = tuples.size();
    std::vector<KeyTriple> keys;
    for (std::size_t i = 0; i < tuples.size(); ++i) {
        const EdgeTuple& t = tuples[i];
        if (i != 0 && (t.v[0] != tuples[i - 1].v[0] || t.v[1] != tuples[i - 1].v[1] || t.v[2] != tuples[i - 1].v[2]))
            index.leaf_offsets.push_back(static_cast<std::uint32_t>(i));
        index.leaf_eids.push_back(t.v[3]);
        keys.push_back(KeyTriple{t.v[0], t.v[1], t.v[2]});
    }
    if (!tuples.empty()) index.leaf_offsets.push_back(static_cast<std::uint32_t>(tuples.size()));
    for (std::size_t k = 0; k < runtime::ltj::kOrderCount; ++k) {
        std::vector<KeyTriple> permuted;
        for (const KeyTriple& t : keys) permuted.push_back(KeyTriple{t[ORDERS[k][0]], t[ORDERS[k][1]], t[ORDERS[k][2]]});
        std::sort(permuted.begin(), permuted.end());
        index.tries[k] = CompactTrie::from_sorted(permuted);
    }
    return index;
}

std::vector<std::uint8_t> encoded(CompactTripleIndex body) {
    const TripleIndex index = TripleIndex::from_parts({"A", "B", "C", "D"}, std::move(body));
    return runtime::ltj::persist::encode(index, model::IndexSidecarKey{"x", 1, 2, 3});
}

struct Case {
    const char* name;
    std::size_t tuples;
    std::uint32_t nodes;  // node ids are below this
    std::uint32_t labels;
    bool ids_ascending;  // edge ids in input order
};

TEST(CompactBuild, SameBodyAsAComparisonSortOfEveryOrdering) {
    const Case cases[] = {
        {"small, below the radix threshold", 300, 40, 3, true},
        {"dense ids, one label, edges in id order", 20000, 2000, 1, true},
        {"many duplicate triples, edges shuffled", 20000, 30, 4, false},
        {"node ids beyond the counting range", 6000, 1u << 30, 2, false},
        {"empty", 0, 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(42);
        std::vector<EdgeTuple> tuples;
        for (std::size_t e = 0; e < c.tuples; ++e) {
            const std::uint32_t s = static_cast<std::uint32_t>(rng() % c.nodes);
            const std::uint32_t t = static_cast<std::uint32_t>(rng() % c.nodes);
            tuples.push_back(EdgeTuple{{s, static_cast<std::uint32_t>(rng() % c.labels), t, static_cast<std::uint32_t>(e)}});
        }
        if (!c.ids_ascending) std::shuffle(tuples.begin(), tuples.end(), rng);
        EXPECT_EQ(encoded(CompactTripleIndex::from_raw(tuples)), encoded(reference_body(tuples)));
    }
}

TEST(CompactBuild, RadixSortOrdersLikeTheComparisonSort) {
    std::mt19937 rng(7);
    for (const std::uint32_t range : {1u, 100u, 70000u, 0xffffffffu}) {
        std::vector<KeyTriple> keys;
        for (int i = 0; i < 5000; ++i)
            keys.push_back(KeyTriple{static_cast<std::uint32_t>(rng() % range), static_cast<std::uint32_t>(rng() % 3),
                                     static_cast<std::uint32_t>(rng()) % range});
        std::vector<KeyTriple> expected = keys;
        std::sort(expected.begin(), expected.end());
        runtime::ltj::radix_sort<3>(keys, [](const KeyTriple& t, std::size_t col) { return t[col]; });
        EXPECT_EQ(keys, expected) << "range " << range;
    }
}

}  // namespace
}  // namespace kelvra::test
