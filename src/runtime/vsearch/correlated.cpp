// Correlated NEAREST: one query vector and one top k per anchor group. A TO
// expression that reads variables of the MATCH part besides the NEAREST
// variable has a query vector per matched row, so the rows are grouped by
// their anchor bindings and every group gets its own query vector and its own
// top k. The statistics end in the host.
#include <set>
#include <utility>

#include "runtime/vsearch/dispatch.hpp"
#include "support/format.hpp"
#include "support/hash_map.hpp"
#include "vector/vector_set.hpp"

namespace kelvra::runtime::vsearch::correlated {

namespace {

using AnchorKey = std::vector<model::PathValue>;

struct KeyHash {
    std::size_t operator()(const AnchorKey& key) const { return static_cast<std::size_t>(model::hash_path_values(key)); }
};

struct Group {
    IntermediateResult rows;
};

// The matched rows grouped by their anchor bindings (an unbound anchor reads
// as null), groups in first-appearance order, rows in match order.
std::vector<Group> group_by_anchors(IntermediateResult rows, const std::vector<std::optional<VarId>>& anchors) {
    std::vector<Group> groups;
    support::HashMap<AnchorKey, std::size_t, KeyHash> index;
    AnchorKey key;
    for (ResultRow& row : rows) {
        key.clear();
        for (const std::optional<VarId>& a : anchors) {
            const model::PathValue* bound = a ? row.assignment.get(*a) : nullptr;
            key.push_back(bound != nullptr ? *bound : model::PathValue::null());
        }
        const auto [it, fresh] = index.try_emplace(key, groups.size());
        if (fresh) groups.emplace_back();
        groups[it->second].rows.push_back(std::move(row));
    }
    return groups;
}

// Whether the query vector is the anchor node's own vector in the NEAREST
// attribute: the only query the anchored in-search ranking can take, since
// it reads each anchor node's row of that attribute and never evaluates the
// expression.
bool reads_anchor_vector(const syntax::Expr& query, const std::string& anchor, const std::string& attr) {
    const auto* call = query.get_if<syntax::Expr::Call>();
    if (call == nullptr || call->name != "VECTOR" || call->args.size() != 2) return false;
    const auto* var = call->args[0].get_if<syntax::Expr::Var>();
    const auto* name = call->args[1].get_if<syntax::Expr::Const>();
    return var != nullptr && var->name == anchor && name != nullptr && name->value.is_str() &&
           name->value.as_str() == attr;
}

}  // namespace

std::vector<std::string> anchor_vars(const syntax::NearestClause& clause) {
    std::set<std::string> names;
    clause.query.referenced_vars(names);
    names.erase(clause.var);
    return std::vector<std::string>(names.begin(), names.end());
}

IntermediateResult run_correlated(NearestHost& host, const syntax::Query& query, const syntax::NearestClause& clause,
                                  const std::vector<std::string>& anchors, const VecCfg& cfg) {
    VecStats stats;
    const bool in_search = cfg.strategy == Strategy::Interleave || cfg.strategy == Strategy::Memo;

    // Anchored in-search attempt: the engine takes each anchor node's own
    // vector as the query vector.
    const vector::VectorSet* set = host.vectors(clause.attr);
    if (anchors.size() == 1 && in_search && set != nullptr && clause.k != 0 &&
        !reads_anchor_vector(clause.query, anchors.front(), clause.attr)) {
        stats.fallback = support::format("{} ranks only against VECTOR({}, '{}') of each anchor node",
                                         strategy_name(cfg.strategy), anchors.front(), clause.attr);
    } else if (anchors.size() == 1 && in_search && set != nullptr && clause.k != 0) {
        const NearestSpec spec = spec_of(clause, {}, anchors.front());
        std::optional<IntermediateResult> rows =
            in_ltj::run(host, query, spec, cfg, *set, stats, cfg.strategy == Strategy::Memo);
        if (rows) {
            stats.accepted = rows->size();
            publish(host, std::move(stats), cfg);
            return std::move(*rows);
        }
        std::optional<std::string> reason = std::move(stats.fallback);
        stats = VecStats{};
        stats.fallback = std::move(reason);
    }

    if (set == nullptr) {
        stats.arm = "none";
        stats.fallback = support::format("no vector attribute `{}` loaded", clause.attr);
        publish(host, std::move(stats), cfg);
        return {};
    }
    const VecSource source = post_filter::effective_source(cfg.source, *set);
    stats.arm = source == VecSource::Hnsw        ? "correlated+hnsw"
                : source == VecSource::LocalSort ? "correlated+localsort"
                                                 : "correlated+globalsort";
    if (!stats.fallback) {
        if (cfg.strategy == Strategy::Pre) {
            stats.fallback = "pre has no correlated form: the anchors are not known until the pattern has run";
        } else if (in_search && anchors.size() != 1) {
            stats.fallback = support::format("{} needs exactly one anchor variable; this query vector depends on {}",
                                             strategy_name(cfg.strategy), anchors.size());
        }
    }
    if (clause.k == 0) {
        publish(host, std::move(stats), cfg);
        return {};
    }

    IntermediateResult matched = host.run_match_chain(query, 0);
    ++stats.pattern_runs;
    std::vector<std::optional<VarId>> anchor_ids;
    for (const std::string& a : anchors) anchor_ids.push_back(host.vars().find(a));
    std::vector<Group> groups = group_by_anchors(std::move(matched), anchor_ids);
    stats.anchor_groups = groups.size();

    const std::optional<VarId> var = host.vars().find(clause.var);
    const std::optional<VarId> dist_var = clause.dist_var ? std::optional(host.vars().intern(*clause.dist_var))
                                                          : std::nullopt;
    IntermediateResult out;
    for (Group& group : groups) {
        if (host.budget_expired()) break;
        const engine::ExprResult to = host.run_expr(clause.query, group.rows.front().assignment);
        if (!to) continue;
        std::optional<std::vector<float>> vec = value_to_vector(*to);
        if (!vec || set->validate_query(*vec)) continue;
        const NearestSpec spec = spec_of(clause, std::move(*vec));
        post_filter::Buckets buckets = post_filter::bucket_rows(std::move(group.rows), var);
        if (buckets.empty()) continue;
        stats.candidates += buckets.size();
        TopK collector(spec.k, spec.rows);
        post_filter::rank_buckets(host, *set, spec, source, buckets, collector, stats);
        drain_into(std::move(collector), dist_var, stats, out);
    }
    stats.accepted = out.size();
    publish(host, std::move(stats), cfg);
    return out;
}

}  // namespace kelvra::runtime::vsearch::correlated
