// The parts of subquery evaluation that do not depend on the runtime: body
// plans, the tie of an outer row to a body, key hashing and the settings.
#include "runtime/engine/subquery.hpp"

#include <algorithm>
#include <set>

#include "runtime/engine/subquery_impl.hpp"
#include "store/lazy_graph_store.hpp"
#include "support/env.hpp"

namespace kelvra::runtime::engine {

namespace {

// The variables the body's MATCH statements bind.
syntax::NameSet bound_names_of(const syntax::Query& body) {
    syntax::NameSet bound;
    for (const syntax::MatchStatement& m : body.matches) m.pattern.add_freevars(bound);
    return bound;
}

// The variables the body reads in its patterns' conditions, its RETURN items,
// its GROUP BY expressions and its expression ORDER BY keys, minus `bound`.
std::set<std::string> read_names_of(const syntax::Query& body, const syntax::NameSet& bound) {
    std::set<std::string> read;
    for (const syntax::MatchStatement& m : body.matches) read.merge(pattern_filter_vars(m.pattern));
    if (body.returns) {
        for (const syntax::ReturnItem& item : *body.returns) item.expr.referenced_vars(read);
    }
    if (body.group_by) {
        for (const syntax::Expr& e : *body.group_by) e.referenced_vars(read);
    }
    if (body.order_by) {
        for (const syntax::SortSpec& spec : *body.order_by) {
            if (const auto* e = std::get_if<syntax::Expr>(&spec.key.node)) e->referenced_vars(read);
        }
    }
    std::erase_if(read, [&](const std::string& name) { return bound.contains(name); });
    return read;
}

// Whether a quantified pattern occurs anywhere in `p`: its walks can be far
// more than the graph's edges, so a run over the whole graph is not bounded
// by the graph's size.
bool has_repetition(const syntax::PathPattern& p) {
    using P = syntax::PathPattern;
    switch (p.kind()) {
        case P::Kind::Repeat: return true;
        case P::Kind::Concat: return has_repetition(*p.as<P::Concat>().left) || has_repetition(*p.as<P::Concat>().right);
        case P::Kind::Union: return has_repetition(*p.as<P::Union>().left) || has_repetition(*p.as<P::Union>().right);
        case P::Kind::Join: return has_repetition(*p.as<P::Join>().left) || has_repetition(*p.as<P::Join>().right);
        case P::Kind::Filter: return has_repetition(*p.as<P::Filter>().pattern);
        case P::Kind::Questioned: return has_repetition(*p.as<P::Questioned>().pattern);
        case P::Kind::Selected: return has_repetition(*p.as<P::Selected>().pattern);
        case P::Kind::Named: return has_repetition(*p.as<P::Named>().pattern);
        default: return false;
    }
}

std::uint64_t seeded(std::uint64_t h) { return support::mix64(h ^ support::process_hash_key()); }

}  // namespace

std::size_t SubqueryKeyHash::operator()(std::span<const model::PathValue> key) const {
    return static_cast<std::size_t>(seeded(model::hash_path_values(key)));
}

std::size_t CacheSlotHash::operator()(const CacheSlotView& slot) const {
    std::uint64_t h = support::hash_combine(slot.id, slot.correlated.size());
    for (const std::uint32_t var : slot.correlated) h = support::hash_combine(h, var);
    h = support::hash_combine(h, model::hash_path_values(slot.params));
    return static_cast<std::size_t>(seeded(h));
}

namespace detail {

BodyPlan make_body_plan(const syntax::Query& body, VarTable& vars, bool semi_join) {
    BodyPlan plan = make_body_plan(body, semi_join);
    bind_ids(plan, vars);
    return plan;
}

void bind_ids(const BodyPlan& plan, VarTable& vars) {
    plan.bound_ids.clear();
    plan.read_ids.clear();
    for (const std::string& name : plan.bound_names) plan.bound_ids.push_back(vars.intern(name));
    for (const std::string& name : plan.read_names) plan.read_ids.push_back(vars.intern(name));
    plan.ids_bound = true;
}

BodyPlan make_body_plan(const syntax::Query& body, bool semi_join) {
    BodyPlan plan;
    const syntax::NameSet bound = bound_names_of(body);
    plan.bound_names.assign(bound.begin(), bound.end());
    std::sort(plan.bound_names.begin(), plan.bound_names.end());
    for (const std::string& name : read_names_of(body, bound)) plan.read_names.push_back(name);
    plan.collapsed = body.collapsed_pattern();
    plan.pinnable_shape = !body.has_any_optional() && !body.has_any_selected() && !plan.collapsed.has_undirected_edge();
    plan.aggregated = body.group_by.has_value() ||
                      (body.returns && std::ranges::any_of(*body.returns, &syntax::ReturnItem::is_aggregate));
    plan.orders_bindings = body.order_by && !plan.aggregated &&
                           std::ranges::all_of(*body.order_by, [](const syntax::SortSpec& spec) {
                               return std::holds_alternative<syntax::Expr>(spec.key.node);
                           });
    // Without read names no parameter can tie the body to an outer row: its
    // rows are the same for every row and statement-wide keys answer all.
    // A quantified body keeps its runs per key, which stay within the walks
    // from the outer rows' nodes.
    plan.semi_join = semi_join && plan.read_names.empty() && !has_repetition(plan.collapsed);
    return plan;
}

}  // namespace detail

std::vector<std::string> param_correlation(const syntax::Query& body, const syntax::NameSet& outer) {
    std::vector<std::string> out;
    for (const std::string& name : read_names_of(body, bound_names_of(body))) {
        if (outer.contains(name)) out.push_back(name);
    }
    return out;
}

namespace detail {

OuterTie tie_to_outer(const BodyPlan& plan, const Assignment& row, const CorrelationStack& stack) {
    OuterTie tie;
    bool all_nodes = true;
    for (std::size_t i = 0; i < plan.bound_ids.size(); ++i) {
        const VarId var = plan.bound_ids[i];
        const model::PathValue* binding = row.get(var);
        if (binding == nullptr && row.get_scalar(var) == nullptr) continue;
        tie.correlated.push_back(i);
        tie.correlated_ids.push_back(var.id);
        if (binding == nullptr) {
            tie.unmatchable = true;
            continue;
        }
        all_nodes = all_nodes && binding->is_node();
        tie.key.push_back(*binding);
    }
    bool any_param = false;
    tie.params.reserve(plan.read_ids.size());
    for (const VarId var : plan.read_ids) {
        const model::PathValue* binding = row.get(var);
        if (binding == nullptr) binding = stack.lookup(var);
        any_param = any_param || binding != nullptr || row.get_scalar(var) != nullptr;
        tie.params.push_back(binding != nullptr ? *binding : model::PathValue::null());
        if (binding != nullptr) tie.frame.extend(var, *binding);
    }
    if (!any_param) tie.params.clear();
    tie.mode = !tie.correlated.empty() ? OuterTie::Mode::Keyed
               : any_param             ? OuterTie::Mode::Parameter
                                       : OuterTie::Mode::Uncorrelated;
    if (all_nodes && !tie.unmatchable) {
        SmallVector<Pin, 4> pins;
        for (std::size_t k = 0; k < tie.correlated.size(); ++k) {
            pins.push_back(Pin{plan.bound_names[tie.correlated[k]], tie.key[k].id()});
        }
        tie.pins = std::move(pins);
    }
    return tie;
}

bool row_key(const BodyPlan& plan, const OuterTie& tie, const Assignment& row, SubqueryKey& key) {
    key.clear();
    for (const std::size_t i : tie.correlated) {
        const model::PathValue* binding = row.get(plan.bound_ids[i]);
        if (binding == nullptr) return false;
        key.push_back(*binding);
    }
    return true;
}

}  // namespace detail

void ExistsCache::BindingSet::insert(const model::PathValue& binding) {
    if (!binding.is_node()) {
        others.insert(SubqueryKey{binding});
        return;
    }
    const std::uint32_t id = binding.id();
    const std::size_t word = id / 64;
    if (word >= nodes.size()) nodes.resize(std::max(word + 1, nodes.size() * 2), 0);
    nodes[word] |= std::uint64_t{1} << (id % 64);
}

bool ExistsCache::BindingSet::contains(const model::PathValue& binding) const {
    if (!binding.is_node()) return others.contains(std::span<const model::PathValue>(&binding, 1));
    const std::uint32_t id = binding.id();
    const std::size_t word = id / 64;
    return word < nodes.size() && (nodes[word] >> (id % 64) & 1) != 0;
}

SubquerySettings SubquerySettings::from_env() {
    return SubquerySettings{
        .exists_pin = !support::env_switch_set("KELVRA_DISABLE_EXISTS_PIN"),
        .value_pin = !support::env_switch_set("KELVRA_DISABLE_VALUE_SUBQUERY_PIN"),
        .semi_join = !support::env_switch_set("KELVRA_DISABLE_SEMI_JOIN"),
    };
}

void SubqueryState::reset() {
    exists.clear();
    values.clear();
    plans.clear();
}

// The operators instantiated for the runtime over the database store.
}  // namespace kelvra::runtime::engine
