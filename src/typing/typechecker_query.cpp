// The query-wide rules of the Typechecker: combining the MATCH statements
// (plain and OPTIONAL), the statically-empty verdict, unbounded repetitions
// and their path search prefixes, isolation of selective patterns, the
// NEAREST clause, RETURN against GROUP BY, ORDER BY keys, and the warnings
// about variables that a combination made empty.
#include <algorithm>
#include <map>
#include <set>

#include "support/error.hpp"
#include "support/format.hpp"
#include "typing/typechecker.hpp"

namespace kelvra::typing {

using syntax::Expr;
using syntax::PathPattern;
using syntax::Query;
using SK = types::SimpleType::Kind;

namespace {

// Variable name to number of element patterns naming it; ordered by name.
using VarCounts = std::map<std::string, std::size_t, std::less<>>;

// Calls `f` with each direct sub-pattern of `p`, left before right.
template <class F>
void for_each_child(const PathPattern& p, F&& f) {
    // Detects each alternative's shape at compile time: one with left and right is treated as
    // binary and visited left then right, one with pattern as unary, and any other has no
    // children.
    std::visit(
        [&](const auto& node) {
            if constexpr (requires { node.left; }) {
                f(*node.left);
                f(*node.right);
            } else if constexpr (requires { node.pattern; }) {
                f(*node.pattern);
            }
        },
        p.node());
}

bool is_statically_empty(const TypecheckResult& r) {
    // The query is empty without running it when its path type is unsatisfiable or any bound
    // variable has an empty type.
    return types::PathType::is_unsatisfiable(r.path_type) ||
           std::any_of(r.env.begin(), r.env.end(), [](const auto& b) { return types::VariableType::is_empty(b.second); });
}

// Counts the element patterns that name a variable, anywhere in the tree;
// path variables and variables read only by expressions do not count.
void count_var_occurrences(const PathPattern& p, VarCounts& counts) {
    // Element patterns end the recursion, and only a named descriptor counts. For example,
    // (a)-[e]->(a) gives a:2 and e:1.
    if (const auto* desc = p.element_desc()) {
        if (*desc && (*desc)->var) ++counts[*(*desc)->var];
        return;
    }
    for_each_child(p, [&](const PathPattern& child) { count_var_occurrences(child, counts); });
}

// Every Selected node, outer before inner, left before right.
void collect_selected(const PathPattern& p, std::vector<const PathPattern::Selected*>& out) {
    // Elements cannot contain a Selected, so they are skipped. A Selected is pushed before its own
    // children are visited, which puts nested ones after their parent.
    if (p.is_element()) return;
    if (const auto* s = p.get_if<PathPattern::Selected>()) out.push_back(s);
    for_each_child(p, [&](const PathPattern& child) { collect_selected(child, out); });
}

// The node variables on the top-level concatenation spine, left to right.
void collect_top_node_vars(const PathPattern& p, std::vector<std::string_view>& out) {
    // Only Concat, Filter and Named are descended. For example, (a)-[e]->(b) gives [a, b], while a
    // node inside a repetition or a union adds nothing.
    switch (p.kind()) {
        case PathPattern::Kind::Node: {
            const auto& desc = p.as<PathPattern::Node>().desc;
            if (desc && desc->var) out.push_back(*desc->var);
            return;
        }
        case PathPattern::Kind::Concat: {
            const auto& c = p.as<PathPattern::Concat>();
            collect_top_node_vars(*c.left, out);
            collect_top_node_vars(*c.right, out);
            return;
        }
        case PathPattern::Kind::Filter: return collect_top_node_vars(*p.as<PathPattern::Filter>().pattern, out);
        case PathPattern::Kind::Named: return collect_top_node_vars(*p.as<PathPattern::Named>().pattern, out);
        default: return;
    }
}

// The value type of a constant ORDER BY key: a record constant types its
// fields, recursively.
types::SimpleType const_order_type(const model::Value& value) {
    // Non-record constants use simple_type_of_value. Records recurse field by field, so nested
    // records give nested record types.
    if (!value.is_record()) return simple_type_of_value(value);
    std::vector<types::SimpleType::Field> fields;
    for (const auto& [name, field] : value.as_record()) fields.emplace_back(name, const_order_type(field));
    return types::SimpleType::record(std::move(fields));
}

}  // namespace

bool is_orderable_per_iso_22_14(const types::SimpleType& t) noexcept {
    switch (t.kind()) {
        // A union is orderable only if both sides are. Records, lists, groups and any kind not
        // listed fall to the default and are rejected.
        case SK::Union: return is_orderable_per_iso_22_14(t.first()) && is_orderable_per_iso_22_14(t.second());
        case SK::Z:
        case SK::F:
        case SK::B:
        case SK::S:
        case SK::Star:
        case SK::Null:
        case SK::Date:
        case SK::LocalDatetime: return true;
        default: return false;
    }
}

void check_unbounded_in(std::vector<std::string>& errors, const PathPattern& p,
                        std::optional<syntax::PathSearch::Kind> search, bool restrictive) {
    using SearchKind = syntax::PathSearch::Kind;
    if (p.is_element()) return;
    // A Selected replaces the search kind and the restrictive flag for its whole subtree; any mode
    // other than Walk counts as restrictive. The early return keeps its children from being
    // visited twice.
    if (const auto* s = p.get_if<PathPattern::Selected>())
        return check_unbounded_in(errors, *s->pattern, s->prefix.search.kind, s->prefix.mode != syntax::PathMode::Walk);
    // Only an unbounded repetition outside a restrictive mode is checked. Under SHORTEST it is
    // accepted when lb is 0 or 1 (`*`, `+`), and {2,} is refused.
    if (const auto* r = p.get_if<PathPattern::Repeat>(); r && !restrictive && !r->ub) {
        bool shortest = search == SearchKind::ShortestPaths || search == SearchKind::ShortestGroups;
        if (!shortest)
            errors.push_back(
                "Unbounded repetition (`*`, `+`, `{n,}`) is only supported under a SHORTEST-family path search prefix "
                "(`ANY SHORTEST`, `ALL SHORTEST`, `SHORTEST n [PATHS]`, `SHORTEST n GROUPS`) or a restrictive path mode "
                "(`ACYCLIC`, `SIMPLE`, `TRAIL`). Bounded repetition `{n,m}` works without any prefix.");
        else if (r->lb >= 2)
            errors.push_back(
                "SHORTEST over unbounded repetition supports `*` and `+` only; `{n,}` with n >= 2 needs a restrictive "
                "path mode (`ACYCLIC` / `SIMPLE` / `TRAIL`) instead.");
    }
    // Children, including the body of a repetition, inherit the same search kind and flag.
    for_each_child(p, [&](const PathPattern& child) { check_unbounded_in(errors, child, search, restrictive); });
}

namespace {

void check_repetition_bounds_in(std::vector<std::string>& errors, const PathPattern& p) {
    // Post-order: a nested repetition's bound errors come before those of the repetition that
    // contains it.
    for_each_child(p, [&](const PathPattern& child) { check_repetition_bounds_in(errors, child); });
    if (const auto* r = p.get_if<PathPattern::Repeat>()) check_repetition_bounds(errors, *r->pattern, r->lb, r->ub);
}

}  // namespace

// Runs both repetition checks over one pattern, starting with no search prefix and no restrictive
// mode.
void check_repetition_rules(std::vector<std::string>& errors, const PathPattern& pattern) {
    check_repetition_bounds_in(errors, pattern);
    check_unbounded_in(errors, pattern, std::nullopt, false);
}

TypecheckResult Typechecker::check_query(const Query& query) {
    // Per-query state is reset, including a fresh budget of path_work_limit, so nothing carries
    // over from a previous query.
    errors.clear();
    warnings.clear();
    group_vars.clear();
    path_budget = types::PathTypeBudget(path_work_limit);
    TypecheckResult result;
    try {
        result = check_query_rules(query);
    } catch (const types::PathTypeTooLarge& e) {
        // The walk stopped midway: the enclosing environments it pushed are
        // dropped, and the query fails with this error alone.
        contexts.clear();
        // The error list is replaced by the single budget message, and any warnings gathered so
        // far are kept.
        comprehension_vars.clear();
        errors.assign(1, e.what());
        result = TypecheckResult();
        result.ok = false;
    }

    // Keep the first occurrence of each warning text, in order.
    std::set<std::string_view> seen;
    std::vector<std::string> unique;
    for (std::string& w : warnings)
        if (seen.insert(w).second) unique.push_back(std::move(w));
    warnings = std::move(unique);
    return result;
}

TypecheckResult Typechecker::check_query_rules(const Query& query) {
    // group_vars is filled before any checking, because item_has_row_aggregate reads it when
    // RETURN is checked.
    for (const syntax::MatchStatement& statement : query.matches)
        for (const std::string& name : statement.pattern.group_vars()) group_vars.insert(name);

    TypecheckResult result = combine_statements(query);
    // Decided from the combined bindings before NEAREST adds its distance variable.
    result.statically_empty = is_statically_empty(result);

    for (const syntax::MatchStatement& statement : query.matches)
        check_unbounded_in(errors, statement.pattern, std::nullopt, false);
    check_selective_isolation(query);
    if (query.nearest) check_nearest(*query.nearest, result);
    if (query.group_by)
        for (const Expr& key : *query.group_by) check_expr(key, result.env);
    if (query.returns)
        for (const syntax::ReturnItem& item : *query.returns) check_expr(item.expr, result.env);
    if (query.returns) check_returns_match_group_by(query);
    if (query.order_by) check_order_by(query, result.env);
    // The query is accepted exactly when no rule added an error; warnings do not count.
    result.ok = errors.empty();
    return result;
}

TypecheckResult Typechecker::combine_statements(const Query& query) {
    // Precondition: a query must have at least one MATCH statement.
    KELVRA_CHECK(!query.matches.empty(), "type check of a query without MATCH statements");
    bool any_optional = std::any_of(query.matches.begin(), query.matches.end(),
                                    [](const syntax::MatchStatement& s) { return s.is_optional(); });
    // Without OPTIONAL statements, all statements are checked together as one collapsed pattern.
    if (!any_optional) return check_path_pattern(query.collapsed_pattern());

    TypecheckResult first = check_path_pattern(query.matches.front().pattern);
    // A leading OPTIONAL statement is outer-joined with an empty environment, so its variables
    // become nullable.
    TypeEnvironment env = query.matches.front().is_optional()
                              ? TypeEnvironment::outer_join(schema, TypeEnvironment(), first.env)
                              : std::move(first.env);
    for (std::size_t i = 1; i < query.matches.size(); ++i) {
        const syntax::MatchStatement& statement = query.matches[i];
        if (statement.is_optional()) {
            // The environment so far is pushed as the context, so WHERE conditions inside this
            // statement can read earlier bindings. It is popped before the outer join.
            contexts.push_back(env);
            TypecheckResult r = check_path_pattern(statement.pattern);
            contexts.pop_back();
            env = TypeEnvironment::outer_join(schema, env, r.env);
            continue;
        }
        TypecheckResult r = check_path_pattern(statement.pattern);
        auto met = TypeEnvironment::meet(schema, env, r.env);
        // When the meet fails, the error is reported and this statement's bindings are dropped,
        // while env keeps its earlier value.
        if (!met) {
            errors.push_back(support::format("Concatenation of contexts failed: {}", met.error()));
            continue;
        }
        warn_for_collapsed_bindings(*met, env, r.env);
        env = std::move(*met);
    }
    TypecheckResult result;
    // Only the first statement's path type is kept. Later statements change only the environment.
    result.path_type = std::move(first.path_type);
    result.env = std::move(env);
    return result;
}

void Typechecker::warn_for_collapsed_bindings(const TypeEnvironment& met, const TypeEnvironment& left,
                                              const TypeEnvironment& right) {
    // Only variables that are empty after combining are examined. One already empty on an input
    // side gets no warning here.
    for (const auto& [name, t] : met) {
        if (!types::VariableType::is_empty(t)) continue;
        const types::VariableType* l = left.find(name);
        const types::VariableType* r = right.find(name);
        if (l && r) {
            if (types::VariableType::is_empty(*l) || types::VariableType::is_empty(*r)) continue;
            std::string ls = short_var_type(*l);
            std::string rs = short_var_type(*r);
            // When both short texts are equal, the full to_string forms are used so the message
            // still shows how the two types differ.
            if (ls == rs) {
                ls = l->to_string();
                rs = r->to_string();
            }
            warnings.push_back(
                support::format("variable {} cannot be both {} and {} under the active schema", name, ls, rs));
            continue;
        }
        // The variable came from one side only, and it was non-empty there, so the combination
        // itself emptied it.
        const types::VariableType* only = l ? l : r;
        if (only && !types::VariableType::is_empty(*only))
            warnings.push_back(support::format("variable {} bound to {} collapses to empty under the active schema",
                                               name, short_var_type(*only)));
    }
}

void Typechecker::check_selective_isolation(const Query& query) {
    // `whole` counts occurrences across every statement. Each selective pattern's own counts are
    // then compared against it.
    VarCounts whole;
    std::vector<const PathPattern::Selected*> selected;
    for (const syntax::MatchStatement& statement : query.matches) {
        count_var_occurrences(statement.pattern, whole);
        collect_selected(statement.pattern, selected);
    }
    for (const PathPattern::Selected* s : selected) {
        // Patterns with the ALL search kind are not checked.
        if (s->prefix.search.kind == syntax::PathSearch::Kind::All) continue;
        std::vector<std::string_view> spine;
        collect_top_node_vars(*s->pattern, spine);
        VarCounts local;
        count_var_occurrences(*s->pattern, local);
        std::string shared;
        for (const auto& [name, count] : local) {  // name order
            // The first and last node variables of the top-level spine are endpoints and may be
            // shared.
            if (!spine.empty() && (name == spine.front() || name == spine.back())) continue;
            // find always succeeds, since the selected pattern lies inside a statement already
            // counted into `whole`. A larger whole count means the name also occurs outside. For
            // example, ANY SHORTEST (a)-[e]->(m)-[f]->(b) with another MATCH naming m lists m.
            if (whole.find(name)->second <= count) continue;
            if (!shared.empty()) shared.append("`, `");
            shared.append(name);
        }
        if (!shared.empty())
            errors.push_back(support::format(
                "Selective path pattern (a SHORTEST/ANY pattern) shares interior variable(s) `{}` with the rest of the "
                "query. ISO \xC2\xA7"
                "16.6 SR 7 requires a selective pattern to be evaluable in isolation: only its boundary (endpoint) "
                "variables may join other patterns. Rename the interior variable(s), or restructure so the shared "
                "variable is an endpoint.",
                shared));
    }
}

void Typechecker::check_nearest(const syntax::NearestClause& nearest, TypecheckResult& result) {
    const TypeEnvironment& env = result.env;
    if (const types::VariableType* vt = env.find(nearest.var)) {
        // A union type is also accepted, besides a plain node type.
        if (!vt->is(types::VariableType::Kind::Node) && !vt->is(types::VariableType::Kind::Union))
            errors.push_back(
                support::format("NEAREST expects `{}` to be a node variable, but it is {}", nearest.var, *vt));
    } else {
        errors.push_back(support::format("NEAREST refers to `{}`, which is not bound by the pattern", nearest.var));
    }
    types::SimpleType target = check_expr(nearest.query, env);
    // The target must be able to be a list. A type whose meet with a list of Star is empty is
    // rejected.
    if (types::SimpleType::is_empty(types::SimpleType::meet(target, types::SimpleType::list(types::SimpleType(SK::Star)))))
        errors.push_back(support::format("NEAREST ... TO expects a vector (a list of numbers), got {}", target));
    if (nearest.k == 0) warnings.push_back("NEAREST 0 always produces an empty result");
    // `env` refers to result.env, so the distance variable is added only after every read above.
    // It is typed Float unless that would hide a pattern binding.
    if (nearest.dist_var) {
        const std::string& d = *nearest.dist_var;
        if (env.contains(d))
            errors.push_back(
                support::format("NEAREST ... AS {} would shadow `{}`, which the pattern already binds", d, d));
        else
            result.env.set(d, types::VariableType::scalar(types::SimpleType(SK::F)));
    }
}

bool Typechecker::item_has_row_aggregate(const Expr& expr) const {
    bool found = false;
    // Stops counting once one row-level aggregate is found.
    expr.walk_aggs([&](const syntax::Aggregator& agg) {
        if (found) return;
        const auto* general = agg.general();
        // A general aggregate whose argument refers to a group variable folds a list inside one
        // row. With no group variables at all, every aggregate counts as row-level.
        if (general != nullptr && !group_vars.empty()) {
            std::set<std::string> vars;
            general->expr.referenced_vars(vars);
            if (std::any_of(vars.begin(), vars.end(), [&](const std::string& v) { return group_vars.contains(v); }))
                return;  // element-wise: folds a list inside one row
        }
        found = true;
    });
    return found;
}

void Typechecker::check_returns_match_group_by(const Query& query) {
    const std::vector<syntax::ReturnItem>& items = *query.returns;
    // Without GROUP BY, only a mix of items with and without row-level aggregates is an error. All
    // aggregate or none is accepted.
    if (!query.group_by) {
        bool with = false, without = false;
        for (const syntax::ReturnItem& item : items) (item_has_row_aggregate(item.expr) ? with : without) = true;
        if (with && without)
            errors.push_back(
                "RETURN mixes aggregate and non-aggregate items but no GROUP BY clause is present. Add `GROUP BY "
                "<variable or expression>` after the RETURN list, e.g. `RETURN p.name, COUNT(*) GROUP BY p`.");
        return;
    }
    const std::vector<Expr>& keys = *query.group_by;
    std::set<std::string_view> grouped;
    for (const Expr& key : keys)
        if (const auto* v = key.get_if<Expr::Var>()) grouped.insert(v->name);
    for (const syntax::ReturnItem& item : items) {
        // Items containing an aggregate or a subquery are skipped, as are items equal to a whole
        // key.
        if (item.expr.contains_agg() || item.expr.contains_subquery()) continue;
        if (std::find(keys.begin(), keys.end(), item.expr) != keys.end()) continue;
        std::set<std::string> vars;
        item.expr.referenced_vars(vars);
        // An item with no variables, such as a literal, is not treated as determined. For example,
        // GROUP BY p accepts p.name but not q.name.
        bool determined = !vars.empty() && std::all_of(vars.begin(), vars.end(), [&](const std::string& v) {
            return grouped.contains(v);
        });
        if (!determined)
            errors.push_back(support::format(
                "RETURN item `{}` is not functionally determined by the GROUP BY keys; a non-aggregate projection must "
                "match a grouping key or depend only on grouped binding variables.",
                item.expr));
    }
}

types::SimpleType Typechecker::order_key_type(const Expr& expr, const TypeEnvironment& env) {
    // Constants are typed by their structure. Group variables become a group of Star without
    // check_expr, and is_orderable_per_iso_22_14 then rejects them.
    if (const auto* c = expr.get_if<Expr::Const>()) return const_order_type(c->value);
    if (const auto* v = expr.get_if<Expr::Var>())
        if (const types::VariableType* vt = env.find(v->name); vt && vt->is(types::VariableType::Kind::Group))
            return types::SimpleType::group(types::SimpleType(SK::Star));
    return check_expr(expr, env);
}

void Typechecker::check_order_by(const Query& query, const TypeEnvironment& env) {
    const std::vector<syntax::SortSpec>& specs = *query.order_by;
    bool alias_keys = false, free_keys = false;
    for (const syntax::SortSpec& spec : specs)
        (std::holds_alternative<Expr>(spec.key.node) ? free_keys : alias_keys) = true;
    if (alias_keys && free_keys)
        errors.push_back(
            "ORDER BY mixes RETURN-alias references and free expressions; either use only aliases (each sort target "
            "with `AS <name>` in RETURN) or only free expressions over the binding table.");

    // With no RETURN, n is 0 and every column reference is out of bounds. For example, with n=2,
    // column 2 is reported and its spec is skipped.
    std::size_t n = query.returns ? query.returns->size() : 0;
    auto out_of_bounds = [&](std::size_t col) {
        if (col < n) return false;
        errors.push_back(support::format(
            "ORDER BY column reference #{} is out of bounds for the RETURN clause (only {} item(s) projected)", col, n));
        return true;
    };
    for (const syntax::SortSpec& spec : specs) {
        types::SimpleType t;
        if (const Expr* e = std::get_if<Expr>(&spec.key.node)) {
            t = order_key_type(*e, env);
        } else if (const auto* c = std::get_if<syntax::SortKey::Column>(&spec.key.node)) {
            if (out_of_bounds(c->col)) continue;
            t = order_key_type((*query.returns)[c->col].expr, env);
        } else if (const auto* cc = std::get_if<syntax::SortKey::ColumnCast>(&spec.key.node)) {
            if (out_of_bounds(cc->col)) continue;
            // A cast column takes its declared type as the sort type, without looking at the
            // RETURN expression.
            t = cc->ty;
        } else {
            const auto& cf = std::get<syntax::SortKey::ColumnField>(spec.key.node);
            if (out_of_bounds(cf.col)) continue;
            t = order_key_type((*query.returns)[cf.col].expr, env);
            for (const std::string& field : cf.path) {
                // Star and Zero pass through further field steps unchanged.
                if (t.is(SK::Star) || t.is(SK::Zero)) continue;
                if (t.is(SK::Record)) {
                    auto fields = t.fields();
                    auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == field; });
                    // A missing field leaves the default SimpleType, and the orderability check
                    // below then decides.
                    t = it == fields.end() ? types::SimpleType() : it->second;
                    continue;
                }
                errors.push_back(support::format("ORDER BY field `.{}` accesses a non-record type {}", field, t));
                t = types::SimpleType();
            }
        }
        // Every key type reached above is checked here, including the types left behind by failed
        // field steps.
        if (!is_orderable_per_iso_22_14(t))
            errors.push_back(support::format(
                "ORDER BY sort key `{}` has type {} which is not a comparable value type per ISO \xC2\xA7"
                "22.14 Conformance Rule 1; expected a scalar (Int, Float, Bool, Str) \xE2\x80\x94 tamsel does not "
                "implement Feature GA04 'Universal comparison'.",
                spec.key, t));
    }
}

}  // namespace kelvra::typing
