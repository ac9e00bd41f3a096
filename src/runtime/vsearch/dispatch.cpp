// NEAREST dispatch and the routines the strategies share. A query whose TO
// expression reads variables of the MATCH part other than the NEAREST variable
// runs correlated per anchor; else the clause is resolved and run by the
// configured strategy, or by the post-filter in its place when the strategy
// needs a plain match the query does not have.
#include "runtime/vsearch/dispatch.hpp"

#include <utility>

#include "support/format.hpp"
#include "vector/vector_set.hpp"

namespace kelvra::runtime::vsearch {

namespace {

// The clause with its TO expression evaluated without bindings; the message
// when it fails or is not a vector.
std::expected<NearestSpec, std::string> resolve_spec(NearestHost& host, const syntax::NearestClause& clause);

// Runs a resolved uncorrelated clause; the statistics end in the host.
IntermediateResult run_nearest(NearestHost& host, const syntax::Query& query, const NearestSpec& spec,
                               const VecCfg& cfg);

// The strategy a query's NEAREST clause runs under (`route_text`), with the
// reason of a demotion to the post-filter.
struct NearestRoute {
    bool correlated = false;
    Strategy strategy = Strategy::Post;
    std::optional<std::string> demoted;
};

NearestRoute settle_route(const syntax::Query& query, const VecCfg& cfg) {
    NearestRoute route;
    route.correlated = !correlated::anchor_vars(*query.nearest).empty();
    route.strategy = cfg.strategy;
    if (!route.correlated && route.strategy != Strategy::Post && !plain_match(query)) {
        route.demoted = needs_plain_match(route.strategy);
        route.strategy = Strategy::Post;
    }
    return route;
}

}  // namespace

IntermediateResult evaluate(NearestHost& host, const syntax::Query& query, const VecCfg& cfg) {
    const syntax::NearestClause& clause = *query.nearest;
    const std::vector<std::string> anchors = correlated::anchor_vars(clause);
    if (!anchors.empty()) return correlated::run_correlated(host, query, clause, anchors, cfg);
    auto spec = resolve_spec(host, clause);
    if (!spec) {
        VecStats stats;
        stats.fallback = std::move(spec.error());
        publish(host, std::move(stats), cfg);
        return {};
    }
    return run_nearest(host, query, *spec, cfg);
}

namespace {

// The clause with its TO expression evaluated without bindings; the message
// when it fails or is not a vector.
std::expected<NearestSpec, std::string> resolve_spec(NearestHost& host, const syntax::NearestClause& clause) {
    // A literal vector is read in place: evaluating the constant would only
    // copy it.
    if (const auto* literal = clause.query.get_if<syntax::Expr::Const>()) {
        if (std::optional<std::vector<float>> query = value_to_vector(literal->value)) {
            return spec_of(clause, std::move(*query));
        }
    }
    const engine::ExprResult to = host.run_expr(clause.query, Assignment{});
    if (!to) {
        return std::unexpected(support::format("NEAREST query vector could not be evaluated: {}", to.error().message));
    }
    std::optional<std::vector<float>> query = value_to_vector(*to);
    if (!query) {
        return std::unexpected(
            support::format("NEAREST ... TO must be a vector (a list of numbers), got {}", short_value(*to)));
    }
    return spec_of(clause, std::move(*query));
}

}  // namespace

// The clause's variable, attribute, distance variable, k and ROWS flag.
NearestSpec spec_of(const syntax::NearestClause& clause, std::vector<float> query, std::optional<std::string> anchor) {
    return NearestSpec{
        .var = clause.var,
        .attr = clause.attr,
        .dist_var = clause.dist_var,
        .query = std::move(query),
        .anchor = std::move(anchor),
        .k = clause.k,
        .rows = clause.mode == syntax::KMode::Rows,
    };
}

namespace {

IntermediateResult run_nearest(NearestHost& host, const syntax::Query& query, const NearestSpec& spec,
                               const VecCfg& cfg) {
    VecStats stats;
    IntermediateResult rows;
    const vector::VectorSet* set = host.vectors(spec.attr);
    if (set == nullptr) {
        stats.fallback = support::format("no vector attribute `{}` loaded", spec.attr);
    } else if (std::optional<std::string> mismatch = set->validate_query(spec.query)) {
        stats.fallback = std::move(mismatch);
    } else if (spec.k != 0) {
        NearestRoute route = settle_route(query, cfg);
        const Strategy strategy = route.strategy;
        if (route.demoted) stats.fallback = std::move(route.demoted);
        std::optional<IntermediateResult> answered;
        if (strategy == Strategy::Pre) {
            answered = pre_filter::run(host, query, spec, cfg.source, *set, cfg.tau_eps, stats);
        } else if (strategy == Strategy::Interleave || strategy == Strategy::Memo) {
            answered = in_ltj::run(host, query, spec, cfg, *set, stats, strategy == Strategy::Memo);
        }
        rows = answered ? std::move(*answered) : post_filter::run(host, query, spec, cfg.source, *set, stats);
        stats.accepted = rows.size();
    }
    publish(host, std::move(stats), cfg);
    return rows;
}

}  // namespace

std::string route_text(const syntax::Query& query, const VecCfg& cfg) {
    const NearestRoute route = settle_route(query, cfg);
    std::string out = support::format("vector search, {} strategy", strategy_name(route.strategy));
    if (route.correlated) out += " per anchor row (correlated)";
    if (route.demoted) out += support::format(" ({})", *route.demoted);
    if (route.strategy != Strategy::Post) out += ", else post-filter when it declines on the data";
    return out;
}

bool plain_match(const syntax::Query& query) { return !query.has_any_optional() && !query.has_any_selected(); }

std::string needs_plain_match(Strategy strategy) {
    return support::format("{} needs a single non-optional, non-selective match", strategy_name(strategy));
}

std::optional<std::vector<float>> value_to_vector(const model::Value& value) {
    if (!value.is_list()) return std::nullopt;
    const model::List& items = value.as_list();
    std::vector<float> out;
    out.reserve(items.size());
    for (const model::Value& item : items) {
        if (item.is_int()) {
            out.push_back(static_cast<float>(item.as_int()));
        } else if (item.is_float()) {
            out.push_back(static_cast<float>(item.as_float()));
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// "null", "a list containing non-numbers", or its debug form.
std::string short_value(const model::Value& value) {
    if (value.is_null()) return "null";
    if (value.is_list()) return "a list containing non-numbers";
    return value.debug_string();
}

std::optional<std::uint32_t> row_node(const ResultRow& row, std::optional<VarId> var) {
    if (!var) return std::nullopt;
    const model::PathValue* bound = row.assignment.get(*var);
    if (bound == nullptr || !bound->is_node()) return std::nullopt;
    return bound->id();
}

void bind_distance(Assignment& assignment, std::optional<VarId> dist_var, float distance) {
    if (dist_var) assignment.extend_scalar(*dist_var, model::Value(static_cast<double>(distance)));
}

std::optional<VarId> dist_var_id(NearestHost& host, const NearestSpec& spec) {
    if (!spec.dist_var) return std::nullopt;
    return host.vars().intern(*spec.dist_var);
}

IntermediateResult finish(TopK&& collector, std::optional<VarId> dist_var, VecStats& stats) {
    IntermediateResult rows;
    drain_into(std::move(collector), dist_var, stats, rows);
    return rows;
}

void drain_into(TopK&& collector, std::optional<VarId> dist_var, VecStats& stats, IntermediateResult& out) {
    stats.buffered += collector.buffered();
    stats.evicted += collector.evicted();
    for (auto& [d, row] : std::move(collector).drain_sorted()) {
        bind_distance(row.assignment, dist_var, d);
        out.push_back(std::move(row));
    }
}

void publish(NearestHost& host, VecStats stats, const VecCfg& cfg) {
    if (cfg.debug) stats.print();
    host.stats() = std::move(stats);
}

}  // namespace kelvra::runtime::vsearch
