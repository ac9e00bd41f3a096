// The post-filter strategy and the ranking of buckets that the correlated
// strategy shares.
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/vsearch/dispatch.hpp"
#include "support/format.hpp"
#include "vector/vector_set.hpp"

namespace kelvra::runtime::vsearch::post_filter {

// Rows by the node bound to the NEAREST variable, in match order.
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

namespace {

enum class Walk { Continue, Stop };

// Offers the node's bucket (when it has one) and tells whether a later,
// not nearer candidate could still enter the collector.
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

}  // namespace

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

namespace {

// The descriptor of a query whose only MATCH statement is one node pattern
// binding the NEAREST variable, with no WHERE: the post-filter can then test
// the nodes its cursor meets instead of matching the statement first. Null
// for any other query.
const syntax::Descriptor* direct_descriptor(const syntax::Query& query, const NearestSpec& spec) {
    using K = syntax::PathPattern::Kind;
    if (query.matches.size() != 1 || query.matches.front().is_optional()) return nullptr;
    const syntax::PathPattern& pattern = query.matches.front().pattern;
    if (pattern.kind() != K::Node) return nullptr;
    const std::optional<syntax::Descriptor>& desc = pattern.as<syntax::PathPattern::Node>().desc;
    if (!desc || desc->var != spec.var || !desc->value_filters.empty()) return nullptr;
    return &*desc;
}

// The walk of `rank_buckets` for a one-node pattern, with each node the
// cursor meets tested as it comes instead of the pattern's rows listed up
// front: the same pairs are offered, in the same order, with the same
// one-node rows, and the walk stops where the bucketed one does (`total` is
// the number of buckets that walk would hold).
// The rows are built for the kept nodes only, once the walk ends.
IntermediateResult walk_direct(NearestHost& host, vector::NnCursor& cursor, const NearestSpec& spec,
                               const syntax::Descriptor& desc, std::size_t total, TopK& collector,
                               VecStats& stats) {
    const VarId var = host.vars().intern(spec.var);
    // Where every node below a bound fits, no node need be read to test it.
    const std::optional<std::uint32_t> bound = host.fitting_bound(desc);
    std::size_t remaining = total;
    while (remaining > 0) {
        const std::optional<vector::NnPair> p = cursor.next();
        if (!p || host.budget_expired()) break;
        ++stats.nn_pops;
        if (bound ? p->node >= *bound : host.node_fits(desc, p->node) != true) continue;
        collector.offer_node(p->node, p->distance);
        --remaining;
        if (collector.full() && !(collector.worst() > p->distance)) break;
    }
    stats.nn_expanded += cursor.expanded();
    stats.buffered += collector.buffered();
    stats.evicted += collector.evicted();
    const std::optional<VarId> dist_var = dist_var_id(host, spec);
    IntermediateResult out;
    const std::vector<std::pair<float, std::uint32_t>> kept = std::move(collector).drain_nodes();
    out.reserve(kept.size());
    for (const auto& [d, node] : kept) {
        model::Path path;
        path.elements.push_back(model::PathValue::node(node));
        ResultRow& row =
            out.emplace_back(std::move(path), Assignment::from_optional(var, model::PathValue::node(node)));
        bind_distance(row.assignment, dist_var, d);
    }
    return out;
}

// The cursor of the direct walk and the number of buckets the bucketed walk
// would hold; none when the host cannot test or list the pattern's nodes.
// Over the whole attribute the nodes are tested as the cursor meets them;
// the localsort source ranks exactly the nodes the pattern lists.
std::optional<std::pair<std::unique_ptr<vector::NnCursor>, std::size_t>> direct_cursor(
    NearestHost& host, const vector::VectorSet& set, const NearestSpec& spec, VecSource source,
    const syntax::Descriptor& desc) {
    if (source == VecSource::LocalSort) {
        std::optional<std::vector<std::uint32_t>> nodes = host.fitting_node_list(desc);
        if (!nodes || !host.node_fits(desc, 0).has_value()) return std::nullopt;
        const std::size_t total = nodes->size();
        return std::pair(set.cursor_over(spec.query, *nodes), total);
    }
    const std::optional<std::size_t> total = host.fitting_nodes(desc);
    if (!total) return std::nullopt;
    return std::pair(set.cursor(spec.query, source == VecSource::Hnsw), *total);
}

}  // namespace

IntermediateResult run(NearestHost& host, const syntax::Query& query, const NearestSpec& spec, VecSource source,
                       const vector::VectorSet& set, VecStats& stats) {
    source = effective_source(source, set);
    stats.arm = source == VecSource::Hnsw        ? "post+hnsw"
                : source == VecSource::LocalSort ? "post+localsort"
                                                 : "post+globalsort";
    // A one-node pattern is walked without its rows listed first.
    if (const syntax::Descriptor* desc = direct_descriptor(query, spec)) {
        if (auto direct = direct_cursor(host, set, spec, source, *desc)) {
            const std::size_t total = direct->second;
            stats.pattern_runs = 1;
            stats.candidates = total;
            TopK collector(spec.k, spec.rows);
            IntermediateResult out;
            if (total > 0) out = walk_direct(host, *direct->first, spec, *desc, total, collector, stats);
            else out = finish(std::move(collector), dist_var_id(host, spec), stats);
            stats.accepted = out.size();
            return out;
        }
    }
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
