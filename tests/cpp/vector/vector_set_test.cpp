// Vector sets and the store: metrics, rankings, the exhaustive and HNSW
// cursors, the cursor buffer, and loading sidecars with their warnings.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "vector/cursor.hpp"
#include "vector/hnsw_cursor.hpp"
#include "vector/sidecar_writer.hpp"
#include "vector/store.hpp"
#include "vector/total_order.hpp"
#include "vector/vector_set.hpp"

namespace kelvra::vector {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

VectorSet make_set(std::vector<std::uint32_t> ids, std::vector<float> values, std::uint32_t dim,
                   Metric metric = Metric::SquaredEuclidean, std::optional<Hnsw> graph = std::nullopt) {
    Sidecar s;
    s.attr = "emb";
    s.dim = dim;
    s.metric = metric;
    s.ids = std::move(ids);
    s.vectors = std::move(values);
    s.hnsw = std::move(graph);
    return VectorSet::from_sidecar(std::move(s));
}

std::vector<NnPair> drain(NnCursor& c) {
    std::vector<NnPair> out;
    while (auto p = c.next()) out.push_back(*p);
    return out;
}

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

TEST(TotalOrder, OrdersEveryFloatClass) {
    const float neg_nan = -kNaN;
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> ascending = {neg_nan, -inf, -1.0f, -0.0f, 0.0f, 1.0f, inf, std::fabs(kNaN)};
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        EXPECT_TRUE(total_less(ascending[i], ascending[i + 1])) << i;
        EXPECT_FALSE(total_less(ascending[i + 1], ascending[i])) << i;
    }
}

TEST(Metric, DistancesFollowTheirDefinitions) {
    const std::vector<float> q = {1.0f, 2.0f}, r = {3.0f, -1.0f};
    EXPECT_EQ(dist(Metric::SquaredEuclidean, q, r, 0, 0), 13.0f);
    EXPECT_EQ(dist(Metric::NegativeDot, q, r, 0, 0), -1.0f);
    EXPECT_FLOAT_EQ(dist(Metric::Cosine, q, r, norm(q), norm(r)), 1.0f - 1.0f / (std::sqrt(5.0f) * std::sqrt(10.0f)));
    // Cosine with a zero norm on either side is 1.
    EXPECT_EQ(dist(Metric::Cosine, q, r, 0.0f, norm(r)), 1.0f);
    EXPECT_EQ(dist(Metric::Cosine, q, r, norm(q), 0.0f), 1.0f);
    // Over no positions: NegativeDot is -0.0, SquaredEuclidean 0.
    EXPECT_EQ(bits(dist(Metric::NegativeDot, {}, {}, 0, 0)), bits(-0.0f));
    EXPECT_EQ(bits(dist(Metric::SquaredEuclidean, {}, {}, 0, 0)), bits(0.0f));
    // The shorter length bounds the sum.
    EXPECT_EQ(dist(Metric::SquaredEuclidean, std::vector<float>{1.0f}, r, 0, 0), 4.0f);
}

// The summation order the kernels promise, written out one operation at a
// time: 32 partial sums over blocks of 32 folded pairwise, then the 8-value
// blocks folded the same way, then the rest in index order.
template <class Op>
float blocked_reference(const std::vector<float>& a, const std::vector<float>& b, Op op) {
    const std::size_t n = std::min(a.size(), b.size());
    auto fold = [](std::vector<float> lanes) {
        for (std::size_t width = lanes.size() / 2; width >= 1; width /= 2)
            for (std::size_t l = 0; l < width; ++l) lanes[l] = lanes[l] + lanes[l + width];
        return lanes[0];
    };
    std::size_t i = 0;
    float sum = 0.0f;
    if (n >= 32) {
        std::vector<float> lanes(32, 0.0f);
        for (; i + 32 <= n; i += 32)
            for (std::size_t l = 0; l < 32; ++l) lanes[l] = lanes[l] + op(a[i + l], b[i + l]);
        sum = fold(lanes);
    }
    if (i + 8 <= n) {
        std::vector<float> lanes(8, 0.0f);
        for (; i + 8 <= n; i += 8)
            for (std::size_t l = 0; l < 8; ++l) lanes[l] = lanes[l] + op(a[i + l], b[i + l]);
        sum = sum + fold(lanes);
    }
    for (; i < n; ++i) sum = sum + op(a[i], b[i]);
    return sum;
}

// Whichever kernel the processor runs gives the blocked order bit for bit.
TEST(Metric, KernelsSumInTheBlockedOrder) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> value(-300.0f, 300.0f);
    const auto squared = [](float x, float y) {
        const float d = x - y;
        return d * d;
    };
    const auto product = [](float x, float y) { return x * y; };
    for (std::size_t n : {0, 1, 7, 8, 9, 31, 32, 33, 40, 63, 64, 65, 95, 100, 784, 1000}) {
        std::vector<float> a(n), b(n);
        for (std::size_t i = 0; i < n; ++i) {
            a[i] = value(rng);
            b[i] = value(rng);
        }
        EXPECT_EQ(bits(squared_l2(a, b)), bits(blocked_reference(a, b, squared))) << n;
        EXPECT_EQ(bits(dot(a, b)), bits(blocked_reference(a, b, product))) << n;
    }
}

TEST(VectorSet, RowsRankingsAndQueryChecks) {
    const VectorSet set = make_set({2, 5, 9}, {0, 0, 1, 1, 3, 0}, 2);
    ASSERT_TRUE(set.row(5));
    EXPECT_EQ(std::vector<float>(set.row(5)->begin(), set.row(5)->end()), (std::vector<float>{1, 1}));
    EXPECT_FALSE(set.row(4));
    EXPECT_FALSE(set.row(10));
    EXPECT_EQ(set.validate_query(std::vector<float>{1, 2}), std::nullopt);
    EXPECT_EQ(set.validate_query(std::vector<float>{1}), "vector attribute `emb` has dimension 2, query vector has 1");

    // Duplicates stay, ids without a row drop, ties go by node id.
    const std::vector<float> q = {1, 0};
    EXPECT_EQ(set.rank_candidates(q, std::vector<std::uint32_t>{9, 7, 5, 2, 5}),
              (std::vector<NnPair>{{2, 1}, {5, 1}, {5, 1}, {9, 4}}));
    EXPECT_TRUE(set.rank_candidates(std::vector<float>{1}, std::vector<std::uint32_t>{2}).empty());

    auto all = set.cursor(q, true);  // no graph: exhaustive
    EXPECT_EQ(all->expanded(), 3u);
    EXPECT_EQ(drain(*all), (std::vector<NnPair>{{2, 1}, {5, 1}, {9, 4}}));
    auto over = set.cursor_over(q, std::vector<std::uint32_t>{9, 5});
    EXPECT_EQ(over->expanded(), 2u);
    EXPECT_EQ(drain(*over), (std::vector<NnPair>{{5, 1}, {9, 4}}));
    // A query of the wrong length gives an empty cursor, not an error.
    auto wrong = set.cursor(std::vector<float>{1, 0, 0}, false);
    EXPECT_EQ(wrong->expanded(), 0u);
    EXPECT_FALSE(wrong->next());
    EXPECT_FALSE(set.cursor_over(std::vector<float>{1}, std::vector<std::uint32_t>{2})->next());
}

TEST(VectorSet, SpecialDistancesSortByTotalOrder) {
    std::vector<NnPair> pairs = {{1, std::fabs(kNaN)}, {2, 0.0f}, {3, -kNaN}, {4, -0.0f}, {0, 0.0f}};
    sort_pairs(pairs);
    std::vector<std::uint32_t> order;
    for (const NnPair& p : pairs) order.push_back(p.node);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{3, 4, 0, 2, 1}));
    // NegativeDot over dim 0 is -0.0 for every row of an empty-dimension set.
    const VectorSet empty_dim = make_set({}, {}, 0, Metric::NegativeDot);
    EXPECT_FALSE(empty_dim.cursor(std::vector<float>{}, true)->next());
    // Cosine: a zero query is at distance 1 from every row, a zero row from every query.
    const VectorSet cos = make_set({0, 1}, {0, 0, 1, 0}, 2, Metric::Cosine);
    ASSERT_EQ(cos.norms().size(), 2u);
    EXPECT_EQ(drain(*cos.cursor(std::vector<float>{0, 0}, false)), (std::vector<NnPair>{{0, 1}, {1, 1}}));
    EXPECT_EQ(drain(*cos.cursor(std::vector<float>{0, 3}, false)), (std::vector<NnPair>{{0, 1}, {1, 1}}));
}

// The exhaustive cursor orders its rows a batch at a time as they are read;
// at every length around the batch edges, with many ties, both zeros and
// both NaNs, it must hand out the stable sort's order, and a partly read
// cursor read on through a stream must continue it.
TEST(BruteForceCursor, BatchedOrderIsTheStableSortOrder) {
    const float special[] = {kNaN, -kNaN, 0.0f, -0.0f, std::numeric_limits<float>::infinity()};
    for (const std::size_t rows : {0u, 1u, 2u, 63u, 64u, 65u, 128u, 129u, 193u, 1000u}) {
        std::mt19937 gen(static_cast<unsigned>(rows));
        std::vector<std::uint32_t> ids(rows);
        std::vector<float> values(rows);
        for (std::size_t i = 0; i < rows; ++i) {
            ids[i] = static_cast<std::uint32_t>(5 + 2 * i);
            // Few distinct values, so most distances tie.
            values[i] = gen() % 9 == 0 ? special[gen() % 5] : static_cast<float>(gen() % 7) - 3.0f;
        }
        const VectorSet set = make_set(ids, values, 1, Metric::NegativeDot);
        std::vector<NnPair> want;
        const std::vector<float> q{1.0f};
        for (std::size_t i = 0; i < rows; ++i) want.push_back(NnPair{ids[i], set.row_distance(q, 0.0f, i)});
        sort_pairs(want);
        const auto got = drain(*set.brute_force_cursor(std::vector<float>{1.0f}));
        ASSERT_EQ(got.size(), want.size()) << rows;
        for (std::size_t i = 0; i < rows; ++i) {
            EXPECT_EQ(got[i].node, want[i].node) << rows << " at " << i;
            EXPECT_EQ(bits(got[i].distance), bits(want[i].distance)) << rows << " at " << i;
        }
        NnStream stream(set.cursor(std::vector<float>{1.0f}, false));
        for (std::size_t i = rows; i-- > 0;) {
            const auto p = stream.at(i);
            ASSERT_TRUE(p);
            EXPECT_EQ(p->node, want[i].node);
        }
        EXPECT_EQ(set.brute_force_cursor(std::vector<float>{1.0f})->expanded(), rows);
    }
}

// Fetching another row while summing (as the HNSW search does for the row
// it reads next) leaves every distance as it is, bit for bit.
TEST(Metric, FetchingAnotherRowKeepsTheDistance) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> value(-50.0f, 50.0f);
    for (const Metric metric : {Metric::SquaredEuclidean, Metric::Cosine, Metric::NegativeDot}) {
        for (std::size_t n : {0, 5, 31, 32, 100, 784}) {
            std::vector<float> a(n), b(n), other(n + 17);
            for (float& v : a) v = value(rng);
            for (float& v : b) v = value(rng);
            for (float& v : other) v = value(rng);
            const float na = norm(a), nb = metric == Metric::Cosine ? norm(b) : 0.0f;
            EXPECT_EQ(bits(dist_fetching(metric, a, b, na, nb, other)), bits(dist(metric, a, b, na, nb)))
                << static_cast<int>(metric) << " " << n;
            EXPECT_EQ(bits(dist_fetching(metric, a, b, na, nb, std::span<const float>(other).first(n / 2))),
                      bits(dist(metric, a, b, na, nb)))
                << static_cast<int>(metric) << " " << n;
        }
    }
}

// A random set of `rows` points with a graph from the exact builder.
VectorSet random_set(std::size_t rows, std::uint32_t dim, std::uint32_t m, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> values(rows * dim);
    for (float& v : values) v = u(gen);
    std::vector<std::uint32_t> ids(rows);
    for (std::size_t i = 0; i < rows; ++i) ids[i] = static_cast<std::uint32_t>(10 + 3 * i);
    Hnsw graph = build_hnsw(values, dim, Metric::SquaredEuclidean, m);
    return make_set(std::move(ids), std::move(values), dim, Metric::SquaredEuclidean, std::move(graph));
}

TEST(HnswCursor, FindsTheExactNeighboursOnAWellConnectedGraph) {
    const VectorSet set = random_set(300, 4, 12, 7);
    const std::vector<float> q = {0.1f, -0.2f, 0.3f, 0.0f};
    auto exact = drain(*set.brute_force_cursor(q));
    auto cursor = set.cursor(q, true);
    std::vector<NnPair> got;
    for (std::size_t m = 1; m <= 10; ++m) {
        auto p = cursor->next();
        ASSERT_TRUE(p);
        got.push_back(*p);
        // Lazy: before the m-th pair at most ef + m - 1 rows were expanded.
        EXPECT_LE(cursor->expanded(), HnswCursor::kDefaultEf + m - 1);
    }
    EXPECT_EQ(got, std::vector<NnPair>(exact.begin(), exact.begin() + 10));
}

// Over a graph where every row links every other, the search expands every
// row and hands them out in the exhaustive order: distances in total order
// (negative ones, both zeros, infinities and NaNs) with ties by row.
TEST(HnswCursor, HandsOutSpecialDistancesAndTiesInTotalOrder) {
    const float inf = std::numeric_limits<float>::infinity();
    // NegativeDot against {1}: the distance of v is -v.
    const std::vector<float> values = {2.0f, -0.0f, 0.0f, 2.0f, -inf, 1e-30f, kNaN, -kNaN, inf, -3.0f, 0.0f, 2.0f};
    const std::size_t rows = values.size();
    std::vector<std::vector<std::vector<std::uint32_t>>> layers(rows);
    for (std::uint32_t r = 0; r < rows; ++r) {
        layers[r].emplace_back();
        for (std::uint32_t other = 0; other < rows; ++other) {
            if (other != r) layers[r][0].push_back(other);
        }
    }
    std::vector<std::uint32_t> ids(rows);
    for (std::uint32_t r = 0; r < rows; ++r) ids[r] = 5 + 2 * r;
    const VectorSet set = make_set(ids, values, 1, Metric::NegativeDot, Hnsw::from_lists(layers, {0, 0, 0}, 0));
    const std::vector<float> q = {1.0f};
    const auto searched = drain(*set.cursor(q, true));
    const auto exhaustive = drain(*set.brute_force_cursor(q));
    ASSERT_EQ(searched.size(), rows);
    ASSERT_EQ(exhaustive.size(), rows);
    for (std::size_t i = 0; i < rows; ++i) {
        EXPECT_EQ(searched[i].node, exhaustive[i].node) << i;
        EXPECT_EQ(bits(searched[i].distance), bits(exhaustive[i].distance)) << i;
    }
    for (std::size_t i = 1; i < rows; ++i) {
        EXPECT_TRUE(total_less(searched[i - 1].distance, searched[i].distance) ||
                    (bits(searched[i - 1].distance) == bits(searched[i].distance) &&
                     searched[i - 1].node < searched[i].node))
            << i;
    }
}

TEST(HnswCursor, SmallGraphIsExpandedOnceThenDrained) {
    const VectorSet set = random_set(10, 2, 3, 3);
    auto cursor = set.cursor(std::vector<float>{0, 0}, true);
    const auto out = drain(*cursor);
    EXPECT_LE(cursor->expanded(), 10u);
    EXPECT_EQ(out.size(), 10u);
    EXPECT_FALSE(cursor->next());
}

TEST(HnswCursor, DescendsOnStrictImprovementAndMissesUnreachableRows) {
    // Row 0 (entry, top layer) links on layer 1 to row 2; layer 0 joins 2 and
    // 1 only; row 3 is linked from nowhere.
    Hnsw graph = Hnsw::from_lists({{{}, {2}}, {{2}}, {{1}, {0}}, {{}}}, {0, 0, 0}, 0);
    const VectorSet set = make_set({0, 1, 2, 3}, {10, 1, 2, 0}, 1, Metric::SquaredEuclidean, graph);
    const auto out = drain(*set.cursor(std::vector<float>{0}, true));
    EXPECT_EQ(out, (std::vector<NnPair>{{1, 1}, {2, 4}}));
}

// Searches reuse their set's marks: cursors alive at the same time, and
// cursors after them, each see a clean set of marks.
TEST(HnswCursor, SearchesAliveTogetherOrInTurnKeepTheirOwnMarks) {
    const VectorSet set = random_set(300, 4, 12, 5);
    const std::vector<float> q1 = {0.5f, 0.5f, -0.5f, 0.0f}, q2 = {-0.3f, 0.1f, 0.9f, -0.7f};
    const auto first = drain(*set.cursor(q1, true));
    EXPECT_EQ(first.size(), 300u);
    auto a = set.cursor(q1, true);
    auto b = set.cursor(q2, true);
    std::vector<NnPair> from_a, from_b;
    for (int i = 0; i < 20; ++i) {
        from_a.push_back(*a->next());
        from_b.push_back(*b->next());
    }
    const auto second = drain(*set.cursor(q2, true));
    EXPECT_EQ(from_a, std::vector<NnPair>(first.begin(), first.begin() + 20));
    EXPECT_EQ(from_b, std::vector<NnPair>(second.begin(), second.begin() + 20));
    SearchMarks marks(3);
    // Past the generations' wrap, where every mark is cleared.
    for (int generation = 0; generation < 300; ++generation) {
        marks.next_generation();
        EXPECT_FALSE(marks.discovered(1));
        marks.discover(1);
        EXPECT_TRUE(marks.discovered(1) && !marks.expanded(1));
        marks.expand(1);
        EXPECT_TRUE(marks.discovered(1) && marks.expanded(1) && !marks.discovered(2));
    }
}

// Layer 0 is searched through its fixed-stride copy unless one list is far
// longer than the rest; the two layouts must give the same searches.
TEST(HnswCursor, BothLayer0LayoutsSearchAlike) {
    const std::size_t rows = 300, dim = 4;
    const VectorSet built = random_set(rows, dim, 12, 9);
    // The built graph plus one far row that no row links to, itself with no
    // layer-0 links or with a link to every row (which keeps layer 0 flat).
    const auto with_extra_row = [&](bool linked_to_all) {
        const Hnsw& g = *built.hnsw();
        std::vector<std::vector<std::vector<std::uint32_t>>> layers(rows + 1);
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t l = 0; l < g.layer_count(r); ++l) {
                layers[r].emplace_back(g.neighbours(r, l).begin(), g.neighbours(r, l).end());
            }
        }
        layers[rows].emplace_back();
        for (std::uint32_t r = 0; linked_to_all && r < rows; ++r) layers[rows][0].push_back(r);
        std::vector<std::uint32_t> ids = built.ids();
        ids.push_back(5000);
        std::vector<float> values(built.vectors().begin(), built.vectors().end());
        values.insert(values.end(), dim, 100.0f);
        return make_set(std::move(ids), std::move(values), dim, Metric::SquaredEuclidean,
                        Hnsw::from_lists(layers, g.build_params(), g.entry()));
    };
    const VectorSet strided = with_extra_row(false), flat = with_extra_row(true);
    ASSERT_TRUE(strided.hnsw()->base_laid_out());
    ASSERT_FALSE(flat.hnsw()->base_laid_out());
    for (const VectorSet* set : {&strided, &flat}) {
        for (std::size_t r = 0; r <= rows; ++r) {
            const auto a = set->hnsw()->base_neighbours(r), b = set->hnsw()->neighbours(r, 0);
            ASSERT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << "row " << r;
        }
    }
    std::mt19937 gen(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int i = 0; i < 5; ++i) {
        std::vector<float> q(dim);
        for (float& x : q) x = u(gen);
        const auto a = drain(*strided.cursor(q, true));
        EXPECT_EQ(a.size(), rows);
        EXPECT_EQ(a, drain(*flat.cursor(q, true)));
    }
}

TEST(NnStream, BuffersPullsAndCountsOutOfOrderPairs) {
    NnStream stream(std::make_unique<BruteForceCursor>(std::vector<NnPair>{{1, 1.0f}, {2, 0.5f}, {3, 2.0f}}));
    EXPECT_EQ(stream.at(0), (NnPair{1, 1.0f}));
    EXPECT_FALSE(stream.at(5));
    EXPECT_TRUE(stream.exhausted());
    EXPECT_EQ(stream.pulls(), 3u);
    EXPECT_EQ(stream.out_of_order(), 1u);
    EXPECT_EQ(stream.at(1), (NnPair{2, 0.5f}));
    EXPECT_EQ(stream.pulls(), 3u);
    EXPECT_EQ(stream.served(), 2u);
}

class VectorStoreFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("kelvra_vstore_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        db_ = (dir_ / "g.db").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    void write(const std::string& attr, const std::string& declared, std::uint64_t fingerprint) {
        Sidecar s;
        s.attr = declared;
        s.dim = 1;
        s.fingerprint = fingerprint;
        s.ids = {0};
        s.vectors = {1.0f};
        ASSERT_TRUE(write_sidecar(db_ + ".vec." + attr, s));
    }

    std::filesystem::path dir_;
    std::string db_;
};

TEST_F(VectorStoreFiles, LoadsMatchingSidecarsAndWarnsForTheRest) {
    write("b", "b", 0x2a);
    write("a", "a", 0x2a);
    write("stale", "other", 0x0);  // both wrong: only the fingerprint is reported
    write("named", "other", 0x2a);
    std::ofstream(db_ + ".vec.broken") << "KLVEC1";
    const VectorStore store = VectorStore::open(db_, 0x2a);
    EXPECT_TRUE(store.enabled());
    EXPECT_EQ(store.attrs(), (std::vector<std::string>{"a", "b"}));
    ASSERT_NE(store.get("a"), nullptr);
    EXPECT_EQ(store.get("a")->attr(), "a");
    EXPECT_EQ(store.get("stale"), nullptr);
    const std::string dir = dir_.string();
    EXPECT_EQ(store.warnings(),
              (std::vector<std::string>{
                  "vector sidecar `" + db_ + ".vec.broken`: " + db_ +
                      ".vec.broken: truncated sidecar: wanted 8 bytes at offset 0, 6 left",
                  "vector sidecar `" + db_ + ".vec.named` declares attribute `other` but is named for `named`; skipping.",
                  "vector sidecar `" + db_ +
                      ".vec.stale` was built for a different graph (fingerprint 0x0 vs 0x2a); skipping. Rebuild it "
                      "with vec_build.",
              }));
    VectorStore off = VectorStore::open(db_, 0x2a);
    off.set_enabled(false);
    EXPECT_EQ(off.get("a"), nullptr);
}

}  // namespace
}  // namespace kelvra::vector
