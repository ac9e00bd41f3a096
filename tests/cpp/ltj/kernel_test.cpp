// The counting kernels at sizes the small graphs never reach: packed values
// read in runs, the select within a word, and last-level intersections over neighbour lists that span
// many words of a bit set or differ in length many times over (a hub next to
// nodes of a few neighbours). Every count must equal the matcher's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/dm/runtime_parts.hpp"
#include "engine_fixture.hpp"
#include "ltj_fixture.hpp"
#include "parser/statement_grammar.hpp"
#include "runtime/dm/execute.hpp"
#include "runtime/ltj/ltj_entry.hpp"
#include "runtime/ltj/triple_index.hpp"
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
// hundred, and ids run past several 64-bit words. Nodes not divisible by 4
// carry the label N; x is the id modulo 5. Optionally some edges are
// directed among undirected ones (`mixed`) and some nodes carry an
// undirected self-loop (`loops`).
class KernelTest : public ::testing::Test {
protected:
    void write(bool directed, bool parallel, const std::string& file, bool mixed = false, bool loops = false) {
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
        for (std::uint32_t n = 0; n < kNodes; ++n) {
            g.node("n" + std::to_string(n), n % 4 != 0 ? label_set({"N"}) : label_set({}),
                   PropertyMap{{"x", Value(static_cast<std::int64_t>(n % 5))}});
        }
        std::size_t k = 0;
        for (const auto& [a, b] : pairs) {
            // Directed edges point both ways over the ring and the chords.
            const bool dir = directed || (mixed && (a * b) % 3 == 0);
            const bool flip = dir && (a + b) % 2 == 0;
            g.edge("e" + std::to_string(k++), flip ? b : a, flip ? a : b, dir, label_set({"R"}));
            if (parallel && (a * 7 + b) % 11 == 0) g.edge("e" + std::to_string(k++), a, b, dir, label_set({"R"}));
        }
        for (std::uint32_t n = 5; loops && n < kNodes; n += 23) g.edge("e" + std::to_string(k++), n, n, false, label_set({"R"}));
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

// Counts of cliques whose node variables are interchangeable are taken once
// per node set and weighed by the orderings; any other shape is counted as it
// is. Every count, and every grouped or listed row, must equal the matcher's:
// on a simple graph, with parallel edges, with self-loops (a match may then
// put two variables on one node), and with directed edges among undirected
// ones (undirected and any-direction patterns then differ).
TEST_F(KernelTest, CliqueCountsAgreeWithTheMatcherWhateverTheShape) {
    const char* const queries[] = {
        "MATCH (a)~[]~(b)~[]~(c)~[]~(a) RETURN count(*) AS c",
        "MATCH (a)-[]-(b)-[]-(c)-[]-(a) RETURN count(*) AS c",
        "MATCH (a)~[:R]~(b)~[:R]~(c)~[:R]~(a) RETURN count(*) AS c",
        "MATCH (a:N)~[]~(b:N)~[]~(c:N)~[]~(a) RETURN count(*) AS c",
        "MATCH (a)~[]~(b)~[]~(c)~[]~(a), (a)~[]~(d)~[]~(b), (c)~[]~(d) RETURN count(*) AS c",
        // Not interchangeable: a label or a condition on one variable, mixed
        // edge patterns, a variable read, an edge pattern twice.
        "MATCH (a:N)~[]~(b)~[]~(c)~[]~(a) RETURN count(*) AS c",
        "MATCH (a {x: 1})~[]~(b)~[]~(c)~[]~(a) RETURN count(*) AS c",
        "MATCH (a)~[]~(b)~[]~(c)~[]~(a) WHERE a.x > 2 RETURN count(*) AS c",
        "MATCH (a)~[]~(b)-[]-(c)~[]~(a) RETURN count(*) AS c",
        "MATCH (a)~[:R]~(b)~[]~(c)~[]~(a) RETURN count(*) AS c",
        "MATCH (a)~[]~(b)~[]~(c)~[]~(a) RETURN a, count(*) AS c GROUP BY a",
        "MATCH (a)~[e]~(b)~[]~(c)~[]~(a) RETURN e, count(*) AS c GROUP BY e",
        "MATCH (a)~[]~(b)~[]~(c)~[]~(a)~[]~(b) RETURN count(*) AS c",
        // Listed rows.
        "MATCH (a)~[]~(b)~[]~(c)~[]~(a) RETURN a, b, c",
    };
    struct Graph {
        const char* name;
        bool parallel, mixed, loops;
    };
    const Graph graphs[] = {
        {"simple", false, false, false},
        {"parallel", true, false, false},
        {"loops", true, false, true},
        {"mixed", false, true, false},
    };
    std::vector<std::vector<std::string>> matcher[std::size(graphs)];
    for (const char* repr : {"compact", "array"}) {
        ScopedEnv form("KELVRA_LTJ_REPR", repr);
        for (const Graph& g : graphs) {
            write(false, g.parallel, dir_.file(std::string("clique_") + repr + "_" + g.name), g.mixed, g.loops);
            // The matcher's rows do not depend on the index form: taken once.
            std::vector<std::vector<std::string>>& expected = matcher[&g - graphs];
            for (std::size_t i = 0; i < std::size(queries); ++i) {
                std::vector<std::string> engine = run(queries[i], true);
                std::sort(engine.begin(), engine.end());
                if (expected.size() <= i) {
                    expected.push_back(run(queries[i], false));
                    std::sort(expected.back().begin(), expected.back().end());
                }
                EXPECT_EQ(engine, expected[i]) << repr << " " << g.name << ": " << queries[i];
            }
        }
    }
}

// Which counts the search takes once per node set, and the weight it gives
// each: k! for an interchangeable clique of k variables, else 1.
TEST_F(KernelTest, OnlyInterchangeableCliquesAreCountedOncePerNodeSet) {
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"MATCH (a)~[]~(b)~[]~(c)~[]~(a) RETURN count(*) AS c", 6},
        {"MATCH (a)-[]-(b)-[]-(c)-[]-(a) RETURN count(*) AS c", 6},
        {"MATCH (a:N)~[:R]~(b:N)~[:R]~(c:N)~[:R]~(a) RETURN count(*) AS c", 6},
        {"MATCH (a)~[]~(b)~[]~(c)~[]~(a), (a)~[]~(d)~[]~(b), (c)~[]~(d) RETURN count(*) AS c", 24},
        {"MATCH (a:N)~[]~(b)~[]~(c)~[]~(a) RETURN count(*) AS c", 1},
        {"MATCH (a {x: 1})~[]~(b)~[]~(c)~[]~(a) RETURN count(*) AS c", 1},
        {"MATCH (a)-[]->(b)-[]->(c)-[]->(a) RETURN count(*) AS c", 1},
        {"MATCH (a)~[]~(b)-[]-(c)~[]~(a) RETURN count(*) AS c", 1},
        {"MATCH (a)~[:R]~(b)~[]~(c)~[]~(a) RETURN count(*) AS c", 1},
        {"MATCH (a)~[]~(b)~[]~(c)~[]~(d)~[]~(a) RETURN count(*) AS c", 1},
        {"MATCH (a)~[]~(b)~[]~(c)~[]~(a)~[]~(b) RETURN count(*) AS c", 1},
    };
    namespace ltj = runtime::ltj;
    for (const bool loops : {false, true}) {
        write(false, false, dir_.file(loops ? "factor_loops" : "factor"), false, loops);
        const ltj::TripleIndex index = ltj::TripleIndex::from_graph_impl(*store_, false);
        const ltj::TripleIndex anydir = ltj::TripleIndex::from_graph_impl(*store_, true);
        for (const auto& [q, factor] : cases) {
            const syntax::Query query = testing::compile(*store_, q);
            std::optional<ltj::Decomposition> d = ltj::decompose(query.collapsed_pattern(), index, &anydir);
            ASSERT_TRUE(d.has_value()) << q;
            ltj::detail::Plan plan{std::move(*d), {}, false};
            ltj::detail::CountOnly count;
            count.counted.assign(plan.d.names.size(), 1);
            count.directed_edges = false;
            const std::optional<ltj::detail::Prepared> prepared =
                ltj::detail::prepare(plan, index, &anydir, ltj::EntrySettings::from_env(), std::nullopt, &count);
            ASSERT_TRUE(prepared.has_value()) << q;
            EXPECT_EQ(prepared->setup.count_factor, loops ? 1 : factor) << (loops ? "self-loops: " : "") << q;
        }
    }
}

// A self-loop added as an unsaved change lies in the index's delta, above a
// body without one: the triangles through it must still be counted.
TEST_F(KernelTest, ASelfLoopAmongUnsavedChangesIsCounted) {
    const char* const q = "MATCH (a)~[]~(b)~[]~(c)~[]~(a) RETURN count(*) AS c";
    for (const char* repr : {"compact", "array"}) {
        ScopedEnv form("KELVRA_LTJ_REPR", repr);
        write(false, false, dir_.file(std::string("delta_loop_") + repr));
        std::shared_ptr<const runtime::ltj::TripleIndex> index = Runtime(*store_, runtime::dm::store_runtime_parts(*store_)).warm_triple_index();
        const auto count = [&](bool engine) {
            Runtime rt(*store_, runtime::dm::store_runtime_parts(*store_, index));
            rt.set_join_engine_enabled(engine);
            return show(rt.run_query(testing::compile(*store_, q), 0));
        };
        ASSERT_EQ(count(true), count(false)) << repr;
        auto parsed = parser::parse_statement("MATCH (a {x: 1}) INSERT (a)~[:R]~(a)");
        ASSERT_TRUE(parsed.has_value());
        ASSERT_TRUE(runtime::dm::execute(*store_, *parsed->get_if<syntax::DmStatement>(), index).has_value());
        auto refreshed = runtime::ltj::refresh(*index, *store_);
        ASSERT_TRUE(refreshed.has_value());
        index = std::make_shared<const runtime::ltj::TripleIndex>(std::move(*refreshed));
        ASSERT_TRUE(index->delta.in_effect());
        EXPECT_EQ(count(true), count(false)) << repr;
    }
}

}  // namespace

}  // namespace kelvra::testing
