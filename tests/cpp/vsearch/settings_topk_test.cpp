// NEAREST settings and the top-k collectors.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../lazy_store/lazy_fixture.hpp"
#include "runtime/vsearch/dispatch.hpp"
#include "runtime/vsearch/stats.hpp"

namespace kelvra::runtime::vsearch {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Names are matched without regard to ASCII case, and several aliases map to one strategy or
// source. A hyphen and an underscore are not interchangeable, and a leading space makes the name
// unknown.
TEST(VecSettings, NamesIgnoreAsciiCaseOnly) {
    EXPECT_EQ(parse_strategy("Pre-Filter"), Strategy::Pre);
    EXPECT_EQ(parse_strategy("pre_filter"), std::nullopt);
    EXPECT_EQ(parse_strategy("IN-LTJ"), Strategy::Interleave);
    EXPECT_EQ(parse_strategy("memoprefix"), Strategy::Memo);
    EXPECT_EQ(parse_strategy("postfilter"), Strategy::Post);
    EXPECT_EQ(parse_source("Index"), VecSource::Hnsw);
    EXPECT_EQ(parse_source("LOCAL"), VecSource::LocalSort);
    EXPECT_EQ(parse_source("brute"), VecSource::GlobalSort);
    EXPECT_EQ(parse_source(" hnsw"), std::nullopt);
}

TEST(VecSettings, LevelAndTolerance) {
    // A level takes surrounding spaces and a leading plus sign. Words such as AUTO give no level,
    // as do negatives, trailing text and text with no digits. The 20-digit value that is one above
    // the last accepted entry overflows std::size_t and is rejected, while the entry below it
    // parses exactly.
    const std::pair<const char*, std::optional<std::size_t>> levels[] = {
        {" +7 ", 7}, {"0", 0}, {"AUTO", std::nullopt}, {"free", std::nullopt}, {"-1", std::nullopt},
        {"+", std::nullopt}, {"", std::nullopt}, {"7x", std::nullopt}, {"18446744073709551616", std::nullopt},
        {"18446744073709551615", std::size_t{18446744073709551615u}},
    };
    for (const auto& [text, want] : levels) EXPECT_EQ(parse_level(text), want) << text;

    // Unlike levels, the tolerance takes no surrounding spaces and no hex. Signs, exponents,
    // negative values and "inf" parse. 1e60 lies beyond the float range and becomes infinity
    // rather than an error.
    const std::pair<const char*, std::optional<float>> taus[] = {
        {"0.5", 0.5f}, {"1e-1", 0.1f}, {"+2", 2.0f}, {"-0.25", -0.25f}, {"inf", kInf}, {"1e60", kInf},
        {" 0.5", std::nullopt}, {"0.5 ", std::nullopt}, {"", std::nullopt}, {"x", std::nullopt},
        {"+-1", std::nullopt}, {"0x10", std::nullopt},
    };
    for (const auto& [text, want] : taus) EXPECT_EQ(parse_tau_eps(text), want) << text;
    // NaN is checked on its own because EXPECT_EQ with two NaNs is always false.
    const std::optional<float> nan = parse_tau_eps("NaN");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
}

TEST(VecSettings, FromEnvironment) {
    {
        // These are the defaults, seen when none of the variables is set in the test's
        // environment.
        const VecCfg cfg = VecCfg::from_env();
        EXPECT_EQ(cfg.strategy, Strategy::Post);
        EXPECT_EQ(cfg.source, VecSource::Hnsw);
        EXPECT_FALSE(cfg.level);
        EXPECT_EQ(cfg.tau_eps, 0.0f);
        EXPECT_TRUE(cfg.memo_cuts);
        EXPECT_FALSE(cfg.debug);
    }
    // An unknown source and a tolerance with a leading space fall back to their defaults rather
    // than failing the whole config. Setting the disable variable turns memo cuts off. Setting the
    // debug variable turns debug on even with the value "0".
    testing::EnvGuard s("KELVRA_VEC_STRATEGY", "MEMO"), src("KELVRA_VEC_SOURCE", "nonsense"),
        l("KELVRA_VEC_LEVEL", "3"), t("KELVRA_VEC_TAU_EPS", " 0.5"), m("KELVRA_DISABLE_MEMO_CUTS", ""),
        d("KELVRA_DEBUG_VEC", "0");
    const VecCfg cfg = VecCfg::from_env();
    EXPECT_EQ(cfg.strategy, Strategy::Memo);
    EXPECT_EQ(cfg.source, VecSource::Hnsw);
    EXPECT_EQ(cfg.level, 3u);
    EXPECT_EQ(cfg.tau_eps, 0.0f);
    EXPECT_FALSE(cfg.memo_cuts);
    EXPECT_TRUE(cfg.debug);
}

TEST(VecStats, LineListsEveryCounterAndTheFallback) {
    VecStats stats;
    stats.accepted = 2;
    stats.anchor_groups = 13;
    // Every counter is printed in a fixed order, zeros included, with the arm shown as "none"
    // until set. The fallback appears only once it is set.
    EXPECT_EQ(stats.line(),
              "vsearch arm=none accepted=2 nn_pops=0 nn_expanded=0 pattern_runs=0 ltj_visits=0 candidates=0 "
              "resumes=0 replays=0 extends=0 buffered=0 evicted=0 anchor_groups=13");
    stats.arm = "post+hnsw";
    stats.fallback = "why";
    EXPECT_TRUE(stats.line().starts_with("vsearch arm=post+hnsw "));
    EXPECT_TRUE(stats.line().ends_with(" anchor_groups=13 fallback=why"));
}

// A row that carries its number as the id of a node binding of variable 0.
ResultRow tagged(std::uint32_t tag) {
    ResultRow row;
    row.assignment.extend(VarId{0}, model::PathValue::node(tag));
    return row;
}

// Consumes the collector and pairs each kept distance with the row's tag, in drain_sorted order.
std::vector<std::pair<float, std::uint32_t>> drained(TopK&& top) {
    std::vector<std::pair<float, std::uint32_t>> out;
    for (auto& [d, row] : std::move(top).drain_sorted()) out.emplace_back(d, row.assignment.get(VarId{0})->id());
    return out;
}

TEST(TopK, RowsModeKeepsTheKNearestAndEarlierTies) {
    // With k = 2 and three equal distances, the third row is refused rather than swapped in, so a
    // tie counts no eviction.
    TopK ties(2, true);
    for (std::uint32_t i = 0; i < 3; ++i) ties.offer_row(tagged(i), 1.0f);
    EXPECT_EQ(ties.evicted(), 0u);
    EXPECT_TRUE(ties.full());
    EXPECT_EQ(drained(std::move(ties)), (std::vector<std::pair<float, std::uint32_t>>{{1.0f, 0}, {1.0f, 1}}));

    TopK better(1, true);
    // A strictly nearer row evicts the held row: 1.0 replaces 2.0 and evicted becomes 1.
    better.offer_row(tagged(0), 2.0f);
    better.offer_row(tagged(1), 1.0f);
    EXPECT_EQ(better.evicted(), 1u);
    EXPECT_EQ(drained(std::move(better)), (std::vector<std::pair<float, std::uint32_t>>{{1.0f, 1}}));

    // -0.0 before +0.0; a NaN enters only while there is room, as the worst.
    TopK special(3, true);
    special.offer_row(tagged(0), kNaN);
    special.offer_row(tagged(1), 0.0f);
    special.offer_row(tagged(2), -0.0f);
    // Once the collector is full, infinity displaces the first NaN as the worst. The second NaN
    // then finds no room.
    special.offer_row(tagged(3), kInf);
    special.offer_row(tagged(4), kNaN);
    const auto out = drained(std::move(special));
    std::vector<std::uint32_t> order;
    for (const auto& [d, tag] : out) order.push_back(tag);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 1, 3}));

    // With k = 0 every offer is refused and the drain is empty.
    TopK none(0, true);
    none.offer_row(tagged(0), 1.0f);
    EXPECT_TRUE(drained(std::move(none)).empty());
}

TEST(TopK, PerNodeModeKeepsEveryRowOfTheKNearestNodes) {
    TopK top(2, false);
    top.offer_var(7, {tagged(70), tagged(71), tagged(72)}, 0.5f);
    // buffered counts the rows taken in: 3 here, then 4 with node 8, then 5 with node 6. It does
    // not fall when node 8's row is evicted.
    EXPECT_EQ(top.buffered(), 3u);
    top.offer_var(7, {tagged(73)}, 0.1f);  // held: ignored
    top.offer_var(9, {}, 0.0f);            // no rows: dropped at once
    top.offer_var(8, {tagged(80)}, 0.9f);
    top.offer_var(6, {tagged(60)}, 0.2f);  // evicts node 8
    EXPECT_EQ(top.evicted(), 1u);
    EXPECT_EQ(top.buffered(), 5u);
    // Node 7 at 0.5 is the worst of the two held nodes; its later 0.1 offer did not move it.
    EXPECT_EQ(top.worst(), 0.5f);
    EXPECT_EQ(drained(std::move(top)), (std::vector<std::pair<float, std::uint32_t>>{
                                           {0.2f, 60}, {0.5f, 70}, {0.5f, 71}, {0.5f, 72}}));
}

// A node offered alone stands for its one row: the collector keeps, evicts,
// counts and orders exactly as it does for that row, in both modes, below
// and above the k up to which held nodes are scanned.
TEST(TopK, NodeOffersMatchOffersOfTheirOneRow) {
    // The distances include duplicates, NaN, both signed zeros and infinity, so the tie and
    // special-value orderings are exercised.
    const float distances[] = {0.5f, 1.0f, 0.25f, 1.0f, kNaN, -0.0f, 0.0f, kInf, 2.0f, 0.75f};
    // A fixed seed makes the offer sequence the same on every run.
    std::mt19937 rng(5);
    for (const bool rows : {true, false}) {
        for (const std::size_t k : {1u, 3u, 40u}) {
            TopK by_row(k, rows);
            TopK by_node(k, rows);
            for (int i = 0; i < 400; ++i) {
                // Nodes repeat, so the per-node mode meets nodes it holds.
                const std::uint32_t node = rng() % 120;
                const float d = distances[rng() % std::size(distances)];
                if (rows) {
                    by_row.offer_row(tagged(node), d);
                } else {
                    IntermediateResult one;
                    one.push_back(tagged(node));
                    by_row.offer_var(node, std::move(one), d);
                }
                by_node.offer_node(node, d);
                ASSERT_EQ(by_node.full(), by_row.full()) << "offer " << i;
                if (by_row.full()) {
                    // Bits are compared so that -0.0 and +0.0 differ and a NaN worst still matches
                    // a NaN worst.
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(by_node.worst()),
                              std::bit_cast<std::uint32_t>(by_row.worst()));
                }
            }
            EXPECT_EQ(by_node.evicted(), by_row.evicted());
            EXPECT_EQ(by_node.buffered(), by_row.buffered());
            const auto expected = drained(std::move(by_row));
            // drain_nodes yields (distance, node) pairs; the node equals the reference row's tag.
            const auto got = std::move(by_node).drain_nodes();
            ASSERT_EQ(got.size(), expected.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].second, expected[i].second) << "rows " << rows << " k " << k << " at " << i;
                EXPECT_EQ(std::bit_cast<std::uint32_t>(got[i].first), std::bit_cast<std::uint32_t>(expected[i].first));
            }
        }
    }
}

TEST(DistThreshold, BoundIsTheKthBestDistinctNode) {
    DistThreshold t(3, false);
    // The bound stays infinite until k distinct nodes are accepted.
    EXPECT_EQ(t.bound(), kInf);
    t.accept(1, 0.5f);
    t.accept(1, 0.1f);
    t.accept(2, 0.7f);
    EXPECT_EQ(t.bound(), kInf);
    t.accept(3, 0.9f);
    // With nodes 1, 2 and 3 at 0.5, 0.7 and 0.9, the third best is 0.9. Node 1's later 0.1 changed
    // nothing.
    EXPECT_EQ(t.bound(), 0.9f);
    t.accept(4, 0.2f);
    // Node 4 at 0.2 pushes 0.9 out, so the best three are 0.2, 0.5 and 0.7.
    EXPECT_EQ(t.bound(), 0.7f);
    t.accept(4, 0.0f);  // seen: nothing
    EXPECT_EQ(t.bound(), 0.7f);

    DistThreshold rows(2, true);
    // In rows mode a repeated node counts again: 0.5 and 0.3 fill k = 2, and the bound is 0.5.
    rows.accept(1, 0.5f);
    rows.accept(1, 0.3f);
    EXPECT_EQ(rows.bound(), 0.5f);
    // With k = 0 the bound is minus infinity, so no distance passes it.
    EXPECT_EQ(DistThreshold(0, false).bound(), -kInf);
}

TEST(DistThreshold, SlackWidensTheBoundForEverySign) {
    // Each finite case fits bound + |bound| × slack. For example, 2 becomes 3, -2 becomes -1, -200
    // becomes -100, and 0 stays 0.
    EXPECT_EQ(slack_bound(2.0f, 0.5f), 3.0f);
    EXPECT_EQ(slack_bound(-2.0f, 0.5f), -1.0f);
    EXPECT_EQ(slack_bound(-200.0f, 0.5f), -100.0f);
    EXPECT_EQ(slack_bound(0.0f, 0.5f), 0.0f);
    EXPECT_EQ(slack_bound(-2.0f, 0.0f), -2.0f);
    EXPECT_EQ(slack_bound(kInf, 0.0f), kInf);
    // Minus infinity stays minus infinity, where -inf + inf × 0.5 would be NaN.
    EXPECT_EQ(slack_bound(-kInf, 0.5f), -kInf);
    // An infinite slack widens even a negative bound to plus infinity.
    EXPECT_EQ(slack_bound(-2.0f, kInf), kInf);
}

}  // namespace
}  // namespace kelvra::runtime::vsearch
