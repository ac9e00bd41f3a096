// The NEAREST context of the search: retargeting to an anchor node's vector
// and the distance bound with its slack.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "runtime/vsearch/host.hpp"
#include "vector/sidecar.hpp"
#include "vector/vector_set.hpp"

namespace kelvra::runtime::vsearch {
namespace {

// Squared-Euclidean rows: node 1 at [1], node 3 at [4]; node 5 has none.
vector::VectorSet small_set() {
    vector::Sidecar s;
    s.attr = "emb";
    s.dim = 1;
    s.metric = vector::Metric::SquaredEuclidean;
    s.ids = {1, 3};
    s.vectors = {1, 4};
    return vector::VectorSet::from_sidecar(std::move(s));
}

VecCtx make_ctx(const vector::VectorSet& set, std::size_t k, float tolerance) {
    return VecCtx(vector::NnStream(std::make_unique<vector::EmptyCursor>()), vsearch::DistThreshold(k, false), false,
                  set, {}, tolerance, false);
}

TEST(VecCtx, RetargetTakesTheNodesRowAndResetsOnlyOnANewTarget) {
    const vector::VectorSet set = small_set();
    VecCtx ctx = make_ctx(set, 1, 0.0f);
    ASSERT_TRUE(ctx.retarget(3));
    EXPECT_EQ(ctx.query, (std::vector<float>{4}));
    // The new stream ranks against node 3's vector.
    EXPECT_EQ(ctx.stream.at(0), (vector::NnPair{3, 0.0f}));
    EXPECT_EQ(ctx.stream.at(1), (vector::NnPair{1, 9.0f}));
    ctx.threshold.accept(1, 9.0f);

    // The same target keeps its threshold and stream.
    ASSERT_TRUE(ctx.retarget(3));
    EXPECT_EQ(ctx.threshold.bound(), 9.0f);
    EXPECT_EQ(ctx.stream.buffered().size(), 2u);

    ASSERT_TRUE(ctx.retarget(1));
    EXPECT_EQ(ctx.threshold.bound(), std::numeric_limits<float>::infinity());
    EXPECT_EQ(ctx.served_before, 2u);
    EXPECT_EQ(ctx.stream.at(0), (vector::NnPair{1, 0.0f}));

    // A node without a row gives no query, also when asked again.
    EXPECT_FALSE(ctx.retarget(5));
    EXPECT_TRUE(ctx.query.empty());
    EXPECT_FALSE(ctx.retarget(5));
}

TEST(VecCtx, DistanceBoundStopsBeyondTheSlack) {
    const vector::VectorSet set = small_set();
    struct Case {
        std::size_t k;
        float tolerance;
        float d;
        bool stops;
    };
    // Accepted distances: 2 (node 1) and 2 again for node 1 (counted once).
    const Case cases[] = {
        {0, 0.0f, 1e30f, false},  // k = 0: the bound is never finite
        {2, 0.0f, 1e30f, false},  // not full: +inf
        {1, 0.0f, 2.0f, false},   // equal to the bound
        {1, 0.0f, 2.5f, true},
        {1, 0.5f, 2.9f, false},   // within 2 x 1.5
        {1, 0.5f, 3.1f, true},
    };
    for (const Case& c : cases) {
        VecCtx ctx = make_ctx(set, c.k, c.tolerance);
        ctx.threshold.accept(1, 2.0f);
        ctx.threshold.accept(1, 2.0f);
        EXPECT_EQ(ctx.stops(c.d), c.stops) << c.k << " " << c.tolerance << " " << c.d;
    }
}

}  // namespace
}  // namespace kelvra::runtime::vsearch
