// The counting kernels at sizes the small graphs never reach: packed values
// read in runs, the select within a word, and last-level intersections over neighbour lists that span
// many words of a bit set or differ in length many times over (a hub next to
// nodes of a few neighbours). Every count must equal the matcher's.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine_fixture.hpp"
#include "ltj_fixture.hpp"
#include "runtime/ltj/int_seq.hpp"
#include "runtime/ltj/select_bitvec.hpp"

namespace kelvra::testing {
namespace {

using runtime::ltj::IntSeq;
using test::ScopedEnv;

TEST(IntSeqDecode, RunsEqualValueByValueReadsAtEveryWidth) {
    for (const std::uint32_t width : {1u, 3u, 7u, 17u, 31u, 32u}) {
        std::mt19937 rng(width);
        std::vector<std::uint32_t> values(150);
        const std::uint64_t top = width == 32 ? 0xFFFFFFFFull : (std::uint64_t{1} << width) - 1;
        for (std::uint32_t& v : values) v = static_cast<std::uint32_t>(rng() % (top + 1));
        values.back() = static_cast<std::uint32_t>(top);  // fixes the width
        const IntSeq seq = IntSeq::from_slice(values);
        ASSERT_EQ(seq.width(), width);
        // Ranges at the start, inside, and up to the last value (whose bytes
        // reach the end of the words).
        for (const auto& [first, last] : {std::pair<std::size_t, std::size_t>{0, 0}, {0, 149}, {5, 70}, {140, 149},
                                         {149, 149}, {63, 64}}) {
            std::vector<std::uint32_t> out{42};
            seq.decode(first, last, out);
            const std::vector<std::uint32_t> expected_tail(values.begin() + static_cast<std::ptrdiff_t>(first),
                                                           values.begin() + static_cast<std::ptrdiff_t>(last + 1));
            ASSERT_EQ(out.size(), expected_tail.size() + 1) << "width " << width;
            EXPECT_EQ(out[0], 42u) << "width " << width;
            EXPECT_EQ(std::vector<std::uint32_t>(out.begin() + 1, out.end()), expected_tail)
                << "width " << width << " range " << first << ".." << last;
        }
    }
}

TEST(SelectInWord, FindsEveryRankOfSparseDenseAndEdgeWords) {
    std::mt19937_64 rng(5);
    std::vector<std::uint64_t> words{1, std::uint64_t{1} << 63, ~std::uint64_t{0}, 0x8000000000000001,
                                     0x00FF00000000FF00};
    for (int i = 0; i < 200; ++i) words.push_back(rng() & rng());
    for (const std::uint64_t x : words) {
        unsigned k = 0;
        for (unsigned bit = 0; bit < 64; ++bit) {
            if (((x >> bit) & 1) == 0) continue;
            ASSERT_EQ(runtime::ltj::SelectBitVec::select_in_word(x, k), bit) << std::hex << x << " rank " << k;
            ++k;
        }
    }
}

// Node 0 is a hub joined to nearly every node; the others form a ring with
// seeded chords, so neighbour lists run from two or three values to over a
// hundred, and ids run past several 64-bit words.
class KernelTest : public ::testing::Test {
protected:
    void write(bool directed, bool parallel, const std::string& file) {
        constexpr std::uint32_t kNodes = 140;
        std::mt19937 rng(11);
        std::set<std::pair<std::uint32_t, std::uint32_t>> pairs;
        for (std::uint32_t n = 1; n < kNodes; ++n) {
            if (n % 9 != 0) pairs.emplace(0, n);
            pairs.emplace(n, n + 1 < kNodes ? n + 1 : 1);
        }
        while (pairs.size() < 420) {
            const std::uint32_t a = 1 + rng() % (kNodes - 1);
            const std::uint32_t b = 1 + rng() % (kNodes - 1);
            if (a != b) pairs.emplace(std::min(a, b), std::max(a, b));
        }
        GraphBuilder g;
        for (std::uint32_t n = 0; n < kNodes; ++n) g.node("n" + std::to_string(n), label_set({}), PropertyMap{});
        std::size_t k = 0;
        for (const auto& [a, b] : pairs) {
            // Directed edges point both ways over the ring and the chords.
            const bool flip = directed && (a + b) % 2 == 0;
            g.edge("e" + std::to_string(k++), flip ? b : a, flip ? a : b, directed, label_set({"R"}));
            if (parallel && (a * 7 + b) % 11 == 0) g.edge("e" + std::to_string(k++), a, b, directed, label_set({"R"}));
        }
        store_ = write_and_open(g, file);
        ASSERT_NE(store_, nullptr);
    }

    std::vector<std::string> run(std::string_view text, bool engine) { return shown_rows(*store_, text, engine); }

    TempDir dir_;
    std::unique_ptr<store::LazyGraphStore> store_;
};

TEST_F(KernelTest, IntersectionCountsAgreeWithTheMatcherAroundAHub) {
    const char* const queries[] = {
        "MATCH (a)~[]~(b)~[]~(c)~[]~(a) RETURN count(*) AS c",
        "MATCH (a)-[]->(b)-[]->(c)-[]->(a) RETURN count(*) AS c",
        "MATCH (a)-[]-(b)-[]-(c)-[]-(a) RETURN count(*) AS c",
        "MATCH (a)~[]~(b)~[]~(c)~[]~(a), (a)~[]~(d)~[]~(b), (c)~[]~(d) RETURN count(*) AS c",
        "MATCH (a)-[]-(b)-[]-(c)-[]-(a), (a)-[]-(d)-[]-(b), (c)-[]-(d) RETURN count(*) AS c",
    };
    for (const char* repr : {"compact", "array"}) {
        ScopedEnv form("KELVRA_LTJ_REPR", repr);
        for (const bool directed : {false, true}) {
            for (const bool parallel : {false, true}) {
                write(directed, parallel,
                      dir_.file(std::string("db_") + repr + (directed ? "_d" : "_u") + (parallel ? "_p" : "")));
                for (const char* q : queries) {
                    EXPECT_EQ(run(q, true), run(q, false))
                        << repr << (directed ? " directed" : " undirected") << (parallel ? " parallel: " : ": ") << q;
                }
            }
        }
    }
}

}  // namespace
}  // namespace kelvra::testing