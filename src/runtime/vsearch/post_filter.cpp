// The post-filter strategy and the ranking of buckets that the correlated
// strategy shares.
#include "runtime/vsearch/post_filter.hpp"

#include <utility>
#include <vector>

#include "runtime/vsearch/dispatch.hpp"
#include "support/format.hpp"

namespace kelvra::runtime::vsearch::post_filter {

Buckets bucket_rows(IntermediateResult rows, std::optional<VarId> var) {
    Buckets buckets;
    for (ResultRow& row : rows) {
        if (const std::optional<std::uint32_t> node = row_node(row, var)) buckets[*node].push_back(std::move(row));
    }
    return buckets;
}

VecSource effective_source(VecSource source, const vector::VectorSet& set) {
    return source == VecSource::Hnsw && !set.hnsw() ? VecSource::GlobalSort : source;
}

Walk offer(Buckets& buckets, TopK& collector, std::uint32_t node, float d) {
    const auto it = buckets.find(node);
    if (it == buckets.end()) return Walk::Continue;
    IntermediateResult rows = std::move(it->second);
    buckets.erase(it);
    if (collector.rows_mode()) {
        for (ResultRow& row : rows) collector.offer_row(std::move(row), d);
    } else {
        collector.offer_var(node, std::move(rows), d);
    }
    if (!collector.full()) return Walk::Continue;
    return collector.worst() > d ? Walk::Continue : Walk::Stop;
}

void rank_buckets(NearestHost& host, const vector::VectorSet& set, const NearestSpec& spec, VecSource source,
                  Buckets& buckets, TopK& collector, VecStats& stats) {
    if (source == VecSource::LocalSort) {
        std::vector<std::uint32_t> nodes;
        nodes.reserve(buckets.size());
        for (const auto& [node, rows] : buckets) nodes.push_back(node);
        const auto cursor = set.cursor_over(spec.query, nodes);
        stats.nn_expanded += cursor->expanded();
        while (const std::optional<vector::NnPair> p = cursor->next()) {
            if (host.budget_expired()) break;
            ++stats.nn_pops;
            if (offer(buckets, collector, p->node, p->distance) == Walk::Stop) break;
        }
        return;
    }
    const auto cursor = set.cursor(spec.query, source == VecSource::Hnsw);
    std::size_t remaining = buckets.size();
    while (remaining > 0) {
        const std::optional<vector::NnPair> p = cursor->next();
        if (!p || host.budget_expired()) break;
        ++stats.nn_pops;
        if (!buckets.contains(p->node)) continue;
        const Walk walk = offer(buckets, collector, p->node, p->distance);
        --remaining;
        if (walk == Walk::Stop) break;
    }
    stats.nn_expanded += cursor->expanded();
}

IntermediateResult run(NearestHost& host, const syntax::Query& query, const NearestSpec& spec, VecSource source,
                       const vector::VectorSet& set, VecStats& stats) {
    source = effective_source(source, set);
    stats.arm = source == VecSource::Hnsw        ? "post+hnsw"
                : source == VecSource::LocalSort ? "post+localsort"
                                                 : "post+globalsort";
    IntermediateResult rows = host.run_match_chain(query, 0);
    stats.pattern_runs = 1;
    Buckets buckets = bucket_rows(std::move(rows), host.vars().find(spec.var));
    stats.candidates = buckets.size();
    TopK collector(spec.k, spec.rows);
    if (!buckets.empty()) rank_buckets(host, set, spec, source, buckets, collector, stats);
    IntermediateResult out = finish(std::move(collector), dist_var_id(host, spec), stats);
    stats.accepted = out.size();
    return out;
}

}  // namespace kelvra::runtime::vsearch::post_filter
