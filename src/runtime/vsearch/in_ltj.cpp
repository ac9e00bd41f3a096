// The in-search strategies' side of the join engine's NEAREST search: the
// whole pattern goes to the join engine with a NEAREST placement, and the
// search enumerates the NEAREST variable's candidates nearest first at its
// elimination level. This side builds the placement, declines with a reason
// when the pattern has a residual filter or the engine declines, and turns the
// search's rows and distances into the result (per anchor group when
// anchored).
#include <memory>
#include <utility>

#include "runtime/vsearch/dispatch.hpp"
#include "support/format.hpp"
#include "support/hash_map.hpp"
#include "vector/vector_set.hpp"

namespace kelvra::runtime::vsearch::in_ltj {

namespace {

// Rows gathered per node in first-appearance order, each group at the
// distance of its first row.
struct NodeGroups {
    // One group per distinct node: the node, the distance of the first row that named it, and
    // every row naming it, in arrival order.
    struct Group {
        std::uint32_t node;
        float d;
        IntermediateResult rows;
    };
    std::vector<Group> groups;
    // Maps a node to its group's position in `groups`, so a repeated node finds its group without
    // a scan.
    support::HashMap<std::uint32_t, std::size_t> index;

    // try_emplace adds an index entry only for a new node, so a later row joins the existing group
    // and leaves its distance unchanged: node 7 at 0.3 and then at 0.1 forms one group at 0.3
    // holding both rows.
    void add(std::uint32_t node, float d, ResultRow row) {
        const auto [it, fresh] = index.try_emplace(node, groups.size());
        if (fresh) groups.push_back(Group{node, d, {}});
        groups[it->second].rows.push_back(std::move(row));
    }
    // Moves each group's rows into the collector in first-appearance order, which TopK uses to
    // break distance ties by arrival; the groups are left without rows, so this is called once.
    void offer_to(TopK& collector) {
        for (Group& g : groups) collector.offer_var(g.node, std::move(g.rows), g.d);
    }
};

}  // namespace

std::optional<IntermediateResult> run(NearestHost& host, const syntax::Query& query, const NearestSpec& spec,
                                      const VecCfg& cfg, const vector::VectorSet& set, VecStats& stats,
                                      bool memoised) {
    // The collapsed pattern would make an OPTIONAL MATCH mandatory and drop a
    // selector; the correlated attempt comes here without the dispatch check.
    if (!plain_match(query)) {
        stats.fallback = needs_plain_match(memoised ? Strategy::Memo : Strategy::Interleave);
        return std::nullopt;
    }
    // The whole MATCH part as one pattern, which is why the plain-match check above must come
    // first.
    const syntax::PathPattern pattern = query.collapsed_pattern();
    if (pattern.has_residual_filter()) {
        stats.fallback = "the query has a WHERE the in-LTJ arms cannot evaluate inside the search";
        return std::nullopt;
    }
    // effective_source turns Hnsw into GlobalSort when the set has no graph, and use_hnsw likewise
    // requires both a graph and the Hnsw setting.
    const VecSource source = post_filter::effective_source(cfg.source, set);
    const bool use_hnsw = set.hnsw().has_value() && cfg.source == VecSource::Hnsw;
    std::unique_ptr<vector::NnCursor> cursor;
    // An anchored search takes its query vector from each anchor node on retarget, and localsort
    // ranks the candidate sets met in the search, so neither needs a stream over the fixed query.
    if (spec.anchor || source == VecSource::LocalSort) {
        cursor = std::make_unique<vector::EmptyCursor>();
    } else {
        cursor = set.cursor(spec.query, use_hnsw);
    }
    // `distances` starts empty; the search fills one entry per result row, which is read after the
    // call because the placement is passed by reference.
    NearestPlacement placement{
        .level = cfg.level,
        .var = spec.var,
        .anchor = spec.anchor,
        .stream = vector::NnStream(std::move(cursor)),
        .threshold = DistThreshold(spec.k, spec.rows),
        .localsort = source == VecSource::LocalSort,
        .set = &set,
        .query = spec.query,
        .tolerance = cfg.tau_eps,
        .memo = memoised,
        .hnsw = use_hnsw,
        .cuts = cfg.memo_cuts,
        .distances = {},
    };
    std::optional<NearestSearchAnswer> answer = host.search_nearest(pattern, placement);
    if (!answer) {
        stats.fallback =
            spec.anchor
                ? support::format("the pattern does not decompose with `{}` at a variable-elimination level below `{}`",
                                  spec.var, *spec.anchor)
                : support::format("the pattern does not decompose with `{}` at a variable-elimination level",
                                  spec.var);
        return std::nullopt;
    }
    // Rows are indexed by memoised and columns by the VecSource value, so the column order must
    // follow the enum's order Hnsw, LocalSort, GlobalSort.
    static constexpr std::string_view kArms[2][3] = {
        {"interleave+hnsw", "interleave+localsort", "interleave+globalsort"},
        {"memo+hnsw", "memo+localsort", "memo+globalsort"},
    };
    stats.arm = kArms[memoised ? 1 : 0][static_cast<int>(source)];
    const NearestSearchCounters& c = answer->counters;
    stats.nn_pops = c.nn_pops;
    stats.ltj_visits = c.ltj_visits;
    stats.candidates = c.candidates;
    stats.resumes = c.resumes;
    stats.replays = c.replays;
    stats.extends = c.extends;
    stats.nn_expanded = c.nn_expanded;
    // The join engine ran the pattern once, however many candidates it visited.
    stats.pattern_runs = 1;

    // Anchored results need a top k per anchor node rather than one overall.
    if (spec.anchor) return select_per_anchor(host, std::move(answer->rows), placement.distances, spec, stats);

    const std::optional<VarId> var = host.vars().find(spec.var);
    TopK collector(spec.k, spec.rows);
    NodeGroups groups;
    // Rows past the end of `distances` are dropped, and rows whose distance is absent are skipped
    // below.
    const std::size_t n = std::min(answer->rows.size(), placement.distances.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::optional<float> d = placement.distances[i];
        if (!d) continue;
        ResultRow& row = answer->rows[i];
        // ROWS offers each row alone; otherwise rows are grouped by their NEAREST node and rows
        // that do not bind it as a node are dropped.
        if (spec.rows) {
            collector.offer_row(std::move(row), *d);
        } else if (const std::optional<std::uint32_t> node = row_node(row, var)) {
            groups.add(*node, *d, std::move(row));
        }
    }
    groups.offer_to(collector);
    return finish(std::move(collector), dist_var_id(host, spec), stats);
}

IntermediateResult select_per_anchor(NearestHost& host, IntermediateResult rows,
                                     const std::vector<std::optional<float>>& distances, const NearestSpec& spec,
                                     VecStats& stats) {
    // Without an anchor the id is none, and row_node then yields none, so every row is skipped.
    const std::optional<VarId> anchor = spec.anchor ? host.vars().find(*spec.anchor) : std::nullopt;
    const std::optional<VarId> var = host.vars().find(spec.var);
    struct AnchorGroup {
        std::vector<std::pair<float, ResultRow>> rows;
    };
    std::vector<AnchorGroup> groups;
    support::HashMap<std::uint32_t, std::size_t> index;
    const std::size_t n = std::min(rows.size(), distances.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::optional<std::uint32_t> a = row_node(rows[i], anchor);
        if (!a || !distances[i]) continue;
        // Anchor groups keep the order in which each anchor node first appears in the rows.
        const auto [it, fresh] = index.try_emplace(*a, groups.size());
        if (fresh) groups.emplace_back();
        groups[it->second].rows.emplace_back(*distances[i], std::move(rows[i]));
    }
    stats.anchor_groups = groups.size();

    const std::optional<VarId> dist_var = dist_var_id(host, spec);
    IntermediateResult out;
    for (AnchorGroup& group : groups) {
        // A fresh collector per anchor group gives each anchor up to k entries independently of
        // the others.
        TopK collector(spec.k, spec.rows);
        if (spec.rows) {
            for (auto& [d, row] : group.rows) collector.offer_row(std::move(row), d);
        } else {
            NodeGroups nodes;
            for (auto& [d, row] : group.rows) {
                if (const std::optional<std::uint32_t> node = row_node(row, var)) nodes.add(*node, d, std::move(row));
            }
            nodes.offer_to(collector);
        }
        // Appends this group's entries to `out` nearest first with distances bound, so the output
        // runs group by group.
        drain_into(std::move(collector), dist_var, stats, out);
    }
    return out;
}

}  // namespace kelvra::runtime::vsearch::in_ltj
