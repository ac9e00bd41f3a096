// The pre-filter strategy.
#include "runtime/vsearch/pre_filter.hpp"

#include <array>
#include <utility>

#include "runtime/vsearch/dispatch.hpp"
#include "runtime/vsearch/post_filter.hpp"

namespace kelvra::runtime::vsearch::pre_filter {

std::optional<IntermediateResult> run(NearestHost& host, const syntax::Query& query, const NearestSpec& spec,
                                      VecSource source, const vector::VectorSet& set, float tau_eps,
                                      VecStats& stats) {
    const syntax::PathPattern pattern = query.collapsed_pattern();
    // The probe only learns whether the join engine takes the pattern.
    if (!host.pinned_run_multi(pattern, {}, 0)) return std::nullopt;

    source = post_filter::effective_source(source, set);
    if (source == VecSource::LocalSort) source = VecSource::GlobalSort;
    stats.arm = source == VecSource::Hnsw ? "pre+hnsw" : "pre+globalsort";

    TopK collector(spec.k, spec.rows);
    const auto cursor = set.cursor(spec.query, source == VecSource::Hnsw);
    const float factor = 1.0f + tau_eps;
    for (;;) {
        const std::optional<vector::NnPair> p = cursor->next();
        if (!p || host.budget_expired()) break;
        ++stats.nn_pops;
        if (collector.full() && p->distance > collector.worst() * factor) break;
        const std::array<engine::Pin, 1> pins{engine::Pin{spec.var, p->node}};
        std::optional<IntermediateResult> rows = host.pinned_run_multi(pattern, pins, spec.rows ? 0 : 1);
        if (!rows) continue;
        ++stats.pattern_runs;
        if (rows->empty()) continue;
        if (spec.rows) {
            for (ResultRow& row : *rows) collector.offer_row(std::move(row), p->distance);
            continue;
        }
        std::optional<IntermediateResult> all = host.pinned_run_multi(pattern, pins, 0);
        if (!all) {
            collector.offer_var(p->node, std::move(*rows), p->distance);
        } else {
            ++stats.pattern_runs;
            collector.offer_var(p->node, std::move(*all), p->distance);
        }
    }
    stats.nn_expanded += cursor->expanded();
    return finish(std::move(collector), dist_var_id(host, spec), stats);
}

}  // namespace kelvra::runtime::vsearch::pre_filter
