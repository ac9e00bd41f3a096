// The pre-filter strategy: walk the attribute's nodes nearest first and run
// the pattern once per candidate with the NEAREST variable pinned to it, until
// the next candidate can no longer enter the result. It works through the join
// engine's pinned runs and declines when the engine declines the pattern.
#include <array>
#include <vector>
#include <utility>

#include "runtime/vsearch/dispatch.hpp"
#include "support/format.hpp"
#include "vector/vector_set.hpp"

namespace kelvra::runtime::vsearch::pre_filter {

std::optional<IntermediateResult> run(NearestHost& host, const syntax::Query& query, const NearestSpec& spec,
                                      VecSource source, const vector::VectorSet& set, float tau_eps,
                                      VecStats& stats) {
    const syntax::PathPattern pattern = query.collapsed_pattern();
    // The probe only learns whether the join engine takes the pattern.
    if (!host.pinned_run_multi(pattern, {}, 0)) {
        stats.fallback =
            support::format("the join engine does not take the pattern, so pre cannot run it pinned to `{}`", spec.var);
        return std::nullopt;
    }

    source = post_filter::effective_source(source, set);
    if (source == VecSource::LocalSort) source = VecSource::GlobalSort;
    stats.arm = source == VecSource::Hnsw ? "pre+hnsw" : "pre+globalsort";

    // A pinned run can still hand back rows that do not bind the NEAREST
    // variable to the candidate (the other side of a path union leaves it
    // unbound); only the candidate's own rows are ranked at its distance.
    const std::optional<VarId> var = host.vars().find(spec.var);
    const auto keep_own = [&](IntermediateResult& rows, std::uint32_t node) {
        std::erase_if(rows, [&](const ResultRow& row) { return row_node(row, var) != node; });
    };

    TopK collector(spec.k, spec.rows);
    const auto cursor = set.cursor(spec.query, source == VecSource::Hnsw);
    for (;;) {
        const std::optional<vector::NnPair> p = cursor->next();
        if (!p || host.budget_expired()) break;
        ++stats.nn_pops;
        if (collector.full() && p->distance > slack_bound(collector.worst(), tau_eps)) break;
        const std::array<engine::Pin, 1> pins{engine::Pin{spec.var, p->node}};
        std::optional<IntermediateResult> rows = host.pinned_run_multi(pattern, pins, spec.rows ? 0 : 1);
        if (!rows) {
            // The engine declines a pin by the pattern's shape (a branch of a
            // union that does not bind the variable as a node), so a first
            // decline means every run would be declined.
            if (stats.pattern_runs != 0) continue;
            stats.nn_pops = 0;
            stats.fallback = support::format(
                "the join engine does not take the pattern pinned to `{}`, so pre cannot run it", spec.var);
            return std::nullopt;
        }
        ++stats.pattern_runs;
        if (rows->empty()) continue;
        if (spec.rows) {
            keep_own(*rows, p->node);
            for (ResultRow& row : *rows) collector.offer_row(std::move(row), p->distance);
            continue;
        }
        // The first run only shows that something matched; the rows to offer
        // are those of the full run.
        std::optional<IntermediateResult> all = host.pinned_run_multi(pattern, pins, 0);
        if (all) {
            ++stats.pattern_runs;
            rows = std::move(all);
        }
        keep_own(*rows, p->node);
        collector.offer_var(p->node, std::move(*rows), p->distance);
    }
    stats.nn_expanded += cursor->expanded();
    return finish(std::move(collector), dist_var_id(host, spec), stats);
}

}  // namespace kelvra::runtime::vsearch::pre_filter
