// The pre-filter and the in-search strategies' collection against a scripted
// host: what the join engine would answer is given per test, so the walks,
// stopping rules and groupings are seen without the engine.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/vsearch/dispatch.hpp"
#include "syntax/query.hpp"
#include "vector/sidecar.hpp"
#include "vector/vector_set.hpp"

namespace kelvra::runtime::vsearch {
namespace {

// A host whose pinned runs answer from a table by the pinned node and whose
// in-search answer is given.
class ScriptedHost final : public NearestHost {
public:
    IntermediateResult run_match_chain(const syntax::Query&, std::size_t) override { return {}; }
    std::optional<IntermediateResult> pinned_run_multi(const syntax::PathPattern&, std::span<const engine::Pin> pins,
                                                       std::size_t limit) override {
        if (pins.empty()) return declines_probe ? std::nullopt : std::optional(IntermediateResult{});
        runs.push_back({pins.front().node, limit});
        IntermediateResult rows = by_node[pins.front().node];
        if (limit != 0 && rows.size() > limit) rows.resize(limit);
        return rows;
    }
    std::optional<NearestSearchAnswer> search_nearest(const syntax::PathPattern&,
                                                      NearestPlacement& placement) override {
        if (!search) return std::nullopt;
        placement.distances = distances;
        return search;
    }
    engine::ExprResult run_expr(const syntax::Expr&, const Assignment&) override {
        return engine::eval_error("not here");
    }
    const vector::VectorSet* vectors(std::string_view) const override { return nullptr; }
    bool budget_expired() override { return false; }
    VarTable& vars() override { return vars_; }
    VecStats& stats() override { return stats_; }

    // A row binding n (and a, when given) to nodes, tagged by node `tag` on t.
    ResultRow row(std::uint32_t n, std::optional<std::uint32_t> a = std::nullopt, std::uint32_t tag = 0) {
        ResultRow r;
        r.assignment.extend(vars_.intern("n"), model::PathValue::node(n));
        if (a) r.assignment.extend(vars_.intern("a"), model::PathValue::node(*a));
        r.assignment.extend(vars_.intern("t"), model::PathValue::node(tag));
        return r;
    }
    std::uint32_t tag(const ResultRow& r) { return r.assignment.get(*vars_.find("t"))->id(); }

    bool declines_probe = false;
    std::map<std::uint32_t, IntermediateResult> by_node;
    std::vector<std::pair<std::uint32_t, std::size_t>> runs;
    std::optional<NearestSearchAnswer> search;
    std::vector<std::optional<float>> distances;

private:
    VarTable vars_;
    VecStats stats_;
};

// One-dimensional NegativeDot rows: the distance to the query [1] is -value.
vector::VectorSet line_set(std::vector<std::uint32_t> ids, std::vector<float> values) {
    vector::Sidecar s;
    s.attr = "emb";
    s.dim = 1;
    s.metric = vector::Metric::NegativeDot;
    s.ids = std::move(ids);
    s.vectors = std::move(values);
    return vector::VectorSet::from_sidecar(std::move(s));
}

syntax::Query one_match() {
    syntax::Query q;
    q.matches.push_back(syntax::MatchStatement::simple(syntax::PathPattern::node(std::nullopt)));
    return q;
}

NearestSpec spec(std::uint32_t k, bool rows) {
    return NearestSpec{.var = "n", .attr = "emb", .dist_var = "d", .query = {1.0f}, .anchor = {}, .k = k, .rows = rows};
}

TEST(PreFilter, StopsWhenTheNextCandidateIsBeyondTheSlack) {
    const vector::VectorSet set = line_set({0, 1, 2}, {-1.0f, -1.4f, -1.6f});
    ScriptedHost host;
    host.by_node[0] = {host.row(0, {}, 10), host.row(0, {}, 11)};
    // Node 1 matches nothing, so the collector stays full with node 0 alone.
    VecStats stats;
    const auto rows = pre_filter::run(host, one_match(), spec(1, false), VecSource::Hnsw, set, 0.5f, stats);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(host.tag((*rows)[1]), 11u);
    // Node 0 runs with limit 1, then in full; node 1 at 1.4 is still run
    // (1.4 <= 1.0 x 1.5); node 2 at 1.6 ends the walk unrun.
    EXPECT_EQ(host.runs, (std::vector<std::pair<std::uint32_t, std::size_t>>{{0, 1}, {0, 0}, {1, 1}}));
    EXPECT_EQ(stats.arm, "pre+globalsort");
    EXPECT_EQ(stats.nn_pops, 3u);
    EXPECT_EQ(stats.pattern_runs, 3u);
    EXPECT_EQ(stats.nn_expanded, 3u);

    ScriptedHost declining;
    declining.declines_probe = true;
    VecStats declined;
    EXPECT_FALSE(pre_filter::run(declining, one_match(), spec(1, false), VecSource::Hnsw, set, 0.0f, declined));
    EXPECT_EQ(declined.arm, "none");
    EXPECT_EQ(declined.fallback, "the join engine does not take the pattern, so pre cannot run it pinned to `n`");
}

TEST(PreFilter, SlackWidensANegativeBound) {
    // Distances -2.0, -1.4, -0.6: with the slack 0.5 the bound -2.0 widens to
    // -1.0, so -1.4 is still run and -0.6 ends the walk.
    const vector::VectorSet set = line_set({0, 1, 2}, {2.0f, 1.4f, 0.6f});
    ScriptedHost host;
    host.by_node[0] = {host.row(0, {}, 10)};
    VecStats stats;
    const auto rows = pre_filter::run(host, one_match(), spec(1, false), VecSource::Hnsw, set, 0.5f, stats);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(host.tag((*rows)[0]), 10u);
    EXPECT_EQ(host.runs, (std::vector<std::pair<std::uint32_t, std::size_t>>{{0, 1}, {0, 0}, {1, 1}}));
    EXPECT_EQ(stats.nn_pops, 3u);
}

TEST(PreFilter, OffersOnlyRowsThatBindTheCandidate) {
    // Pinned runs that also hand back rows without the NEAREST variable (the
    // other side of a union) or with another node bound to it.
    const vector::VectorSet set = line_set({0, 1, 2}, {3.0f, 2.0f, 1.0f});
    for (const bool rows_mode : {false, true}) {
        ScriptedHost host;
        ResultRow unbound;
        unbound.assignment.extend(host.vars().intern("t"), model::PathValue::node(99));
        host.by_node[0] = {unbound, host.row(2, {}, 20)};
        host.by_node[1] = {unbound, host.row(1, {}, 11), host.row(1, {}, 12)};
        host.by_node[2] = {host.row(2, {}, 21)};
        VecStats stats;
        const auto rows =
            pre_filter::run(host, one_match(), spec(rows_mode ? 3 : 2, rows_mode), VecSource::Hnsw, set, 0.0f, stats);
        ASSERT_TRUE(rows);
        std::vector<std::uint32_t> tags;
        for (const ResultRow& r : *rows) tags.push_back(host.tag(r));
        EXPECT_EQ(tags, (std::vector<std::uint32_t>{11, 12, 21})) << rows_mode;
    }
}

TEST(PreFilter, RowsModeRunsEachCandidateOnceWithoutLimit) {
    const vector::VectorSet set = line_set({0, 1}, {-1.0f, -2.0f});
    ScriptedHost host;
    host.by_node[0] = {host.row(0, {}, 1), host.row(0, {}, 2), host.row(0, {}, 3)};
    VecStats stats;
    const auto rows = pre_filter::run(host, one_match(), spec(2, true), VecSource::LocalSort, set, 0.0f, stats);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(host.tag((*rows)[0]), 1u);
    EXPECT_EQ(host.tag((*rows)[1]), 2u);
    EXPECT_EQ(host.runs, (std::vector<std::pair<std::uint32_t, std::size_t>>{{0, 0}}));
    EXPECT_EQ(stats.evicted, 0u);
}

TEST(InSearch, GroupsRowsPerNodeAtTheFirstRowsDistance) {
    const vector::VectorSet set = line_set({0, 1, 2}, {0, 0, 0});
    ScriptedHost host;
    host.search = NearestSearchAnswer{{host.row(1, {}, 1), host.row(2, {}, 2), host.row(1, {}, 3), host.row(0, {}, 4)},
                                      NearestSearchCounters{.nn_pops = 4, .replays = 5}};
    // The last row has no distance entry and is dropped.
    host.distances = {0.5f, 0.7f, 0.1f};
    VecStats stats;
    const VecCfg cfg;
    const auto rows = in_ltj::run(host, one_match(), spec(1, false), cfg, set, stats, true);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(host.tag((*rows)[0]), 1u);
    EXPECT_EQ(host.tag((*rows)[1]), 3u);
    EXPECT_EQ(*(*rows)[1].assignment.get_scalar(*host.vars().find("d")), model::Value(0.5));
    EXPECT_EQ(stats.arm, "memo+globalsort");
    EXPECT_EQ(stats.nn_pops, 4u);
    EXPECT_EQ(stats.replays, 5u);
    EXPECT_EQ(stats.pattern_runs, 1u);

    // Rows mode, k = 1, a tie: the earlier row wins.
    host.distances = {0.5f, 0.5f};
    VecStats rows_stats;
    const auto tie = in_ltj::run(host, one_match(), spec(1, true), cfg, set, rows_stats, false);
    ASSERT_TRUE(tie);
    ASSERT_EQ(tie->size(), 1u);
    EXPECT_EQ(host.tag((*tie)[0]), 1u);
    EXPECT_EQ(rows_stats.arm, "interleave+globalsort");
}

TEST(InSearch, AnchoredSelectionKeepsKPerAnchorInFirstAppearanceOrder) {
    ScriptedHost host;
    IntermediateResult rows;
    std::vector<std::optional<float>> distances;
    // Anchor 8 first, then 9, each with three candidates; one row without a distance.
    const std::tuple<std::uint32_t, std::uint32_t, float> found[] = {
        {8, 1, 0.3f}, {9, 4, 0.9f}, {8, 2, 0.1f}, {9, 5, 0.2f}, {8, 3, 0.2f}, {9, 6, 0.5f},
    };
    for (const auto& [a, n, d] : found) {
        rows.push_back(host.row(n, a, n));
        distances.push_back(d);
    }
    rows.push_back(host.row(7, 10, 7));
    distances.push_back(std::nullopt);
    NearestSpec anchored = spec(2, false);
    anchored.anchor = "a";
    VecStats stats;
    const IntermediateResult out = in_ltj::select_per_anchor(host, std::move(rows), distances, anchored, stats);
    std::vector<std::uint32_t> tags;
    for (const ResultRow& r : out) tags.push_back(host.tag(r));
    EXPECT_EQ(tags, (std::vector<std::uint32_t>{2, 3, 5, 6}));
    EXPECT_EQ(stats.anchor_groups, 2u);
    EXPECT_EQ(stats.evicted, 2u);

    // An OPTIONAL MATCH is declined before the engine is asked: the collapsed
    // pattern would make it mandatory.
    syntax::Query optional = one_match();
    optional.matches.push_back(syntax::MatchStatement::optional(syntax::PathPattern::node(std::nullopt)));
    host.search = NearestSearchAnswer{};
    VecStats optional_stats;
    EXPECT_FALSE(in_ltj::run(host, optional, anchored, VecCfg{}, line_set({0}, {0}), optional_stats, true));
    EXPECT_EQ(optional_stats.fallback, "memo needs a single non-optional, non-selective match");
    host.search.reset();

    // The engine declining an anchored search names the anchor.
    const vector::VectorSet set = line_set({0}, {0});
    VecStats declined;
    EXPECT_FALSE(in_ltj::run(host, one_match(), anchored, VecCfg{}, set, declined, false));
    EXPECT_EQ(declined.fallback, "the pattern does not decompose with `n` at a variable-elimination level below `a`");
}

TEST(NearestShared, ValuesBecomeVectorsAndDistancesReplaceScalars) {
    using model::Value;
    EXPECT_EQ(value_to_vector(Value(model::List{Value(std::int64_t{1}), Value(2.5)})), (std::vector<float>{1.0f, 2.5f}));
    EXPECT_EQ(value_to_vector(Value(model::List{})), std::vector<float>{});
    EXPECT_EQ(value_to_vector(Value(model::List{Value(std::int64_t{1}), Value("a")})), std::nullopt);
    EXPECT_EQ(value_to_vector(Value()), std::nullopt);
    EXPECT_EQ(short_value(Value()), "null");
    EXPECT_EQ(short_value(Value(model::List{Value("a")})), "a list containing non-numbers");
    EXPECT_EQ(short_value(Value(std::int64_t{3})), "Int(3)");

    Assignment a;
    a.extend_scalar(VarId{4}, Value("old"));
    bind_distance(a, VarId{4}, 0.25f);
    EXPECT_EQ(*a.get_scalar(VarId{4}), Value(0.25));
}

}  // namespace
}  // namespace kelvra::runtime::vsearch
