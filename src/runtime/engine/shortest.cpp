// Per-pair admission of the best-first shortest-path search, and the
// store-independent checks of the breadth-first shortcut.
#include "runtime/engine/shortest.hpp"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "optimizer/pushdown.hpp"
#include "runtime/engine/shortest_impl.hpp"
#include "store/lazy_graph_store.hpp"
#include "support/env.hpp"

namespace kelvra::runtime::engine {

namespace {

std::uint64_t pair_key(std::uint32_t start, std::uint32_t end) {
    return (std::uint64_t{start} << 32) | end;
}

// Moves the conjuncts of each of `conds` (filters over `body`, outermost
// first) onto the endpoint whose variables they read, as one filter over
// that endpoint's pattern: a row passes the filters over the whole exactly
// when every conjunct holds for it. A conjunct reading variables of both
// endpoints (or of an endpoint and anything else `body` binds) cannot move,
// nor one holding a subquery, whose body would then run outside the search:
// false.
bool place_endpoint_conditions(ShortestBfsShape& shape, const syntax::PathPattern& body,
                               const std::vector<const syntax::Expr*>& conds) {
    const syntax::NameSet bound = body.freevars();
    const syntax::NameSet ends[2] = {shape.left->freevars(), shape.right->freevars()};
    std::vector<syntax::Expr> placed[2];
    for (auto it = conds.rbegin(); it != conds.rend(); ++it) {
        for (syntax::Expr& conjunct : optimizer::pushdown::flatten_and(**it)) {
            if (conjunct.contains_subquery()) return false;
            std::set<std::string> reads;
            conjunct.referenced_vars(reads);
            bool fits[2] = {true, true};
            for (const std::string& name : reads) {
                if (!bound.contains(name)) continue;  // read from an enclosing query
                for (int side = 0; side < 2; ++side) fits[side] = fits[side] && ends[side].contains(name);
            }
            if (!fits[0] && !fits[1]) return false;
            placed[fits[0] ? 0 : 1].push_back(std::move(conjunct));
        }
    }
    using Owned = std::shared_ptr<const syntax::PathPattern>;
    const auto wrap = [&](int side, const syntax::PathPattern*& end, Owned& owned) {
        if (placed[side].empty()) return;
        owned = std::make_shared<const syntax::PathPattern>(
            syntax::PathPattern::filter(end->clone(), optimizer::pushdown::rebuild_and(std::move(placed[side]))));
        end = owned.get();
    };
    wrap(0, shape.left, shape.left_owned);
    wrap(1, shape.right, shape.right_owned);
    return true;
}

// The walk of `bounded_repeats_searchable`: counts every element variable's
// bindings and checks each condition against the variables bound under a
// repetition (`grouped`); `depth` is the number of repetitions around
// `pattern`.
bool conditions_stay_outside(const syntax::PathPattern& pattern, const syntax::NameSet& grouped, std::size_t depth,
                             support::HashMap<std::string, std::size_t>& bindings) {
    using syntax::PathPattern;
    using K = PathPattern::Kind;
    if (pattern.is_element()) {
        const auto& desc = *pattern.element_desc();
        if (desc && desc->var) ++bindings[*desc->var];
        return true;
    }
    switch (pattern.kind()) {
        case K::Concat: {
            const auto& c = pattern.as<PathPattern::Concat>();
            return conditions_stay_outside(*c.left, grouped, depth, bindings) &&
                   conditions_stay_outside(*c.right, grouped, depth, bindings);
        }
        case K::Union: {
            const auto& u = pattern.as<PathPattern::Union>();
            return conditions_stay_outside(*u.left, grouped, depth, bindings) &&
                   conditions_stay_outside(*u.right, grouped, depth, bindings);
        }
        case K::Join: {
            const auto& j = pattern.as<PathPattern::Join>();
            return conditions_stay_outside(*j.left, grouped, depth, bindings) &&
                   conditions_stay_outside(*j.right, grouped, depth, bindings);
        }
        case K::Filter: {
            const auto& f = pattern.as<PathPattern::Filter>();
            if (f.cond.contains_subquery()) return false;
            std::set<std::string> reads;
            f.cond.referenced_vars(reads);
            // Inside a repetition a condition may read what its own pattern
            // binds in the same iteration.
            syntax::NameSet own;
            if (depth > 0) {
                own = f.pattern->freevars();
                for (const std::string& name : f.pattern->group_vars()) own.erase(name);
            }
            for (const std::string& name : reads)
                if (grouped.contains(name) && !own.contains(name)) return false;
            return conditions_stay_outside(*f.pattern, grouped, depth, bindings);
        }
        case K::Repeat:
            return conditions_stay_outside(*pattern.as<PathPattern::Repeat>().pattern, grouped, depth + 1, bindings);
        case K::Questioned:
            return conditions_stay_outside(*pattern.as<PathPattern::Questioned>().pattern, grouped, depth, bindings);
        case K::Selected:
            return conditions_stay_outside(*pattern.as<PathPattern::Selected>().pattern, grouped, depth, bindings);
        case K::Named:
            return conditions_stay_outside(*pattern.as<PathPattern::Named>().pattern, grouped, depth, bindings);
        default: return true;
    }
}

}  // namespace

std::optional<std::size_t> fixed_edge_count(const syntax::PathPattern& pattern) {
    using syntax::PathPattern;
    using K = PathPattern::Kind;
    if (pattern.is_element()) return pattern.is_edge() ? 1 : 0;
    switch (pattern.kind()) {
        case K::Concat: {
            const auto& c = pattern.as<PathPattern::Concat>();
            const std::optional<std::size_t> l = fixed_edge_count(*c.left);
            const std::optional<std::size_t> r = fixed_edge_count(*c.right);
            if (!l || !r || *l > SIZE_MAX - *r) return std::nullopt;
            return *l + *r;
        }
        case K::Union: {
            const auto& u = pattern.as<PathPattern::Union>();
            const std::optional<std::size_t> l = fixed_edge_count(*u.left);
            if (!l || fixed_edge_count(*u.right) != l) return std::nullopt;
            return l;
        }
        case K::Filter: return fixed_edge_count(*pattern.as<PathPattern::Filter>().pattern);
        case K::Named: return fixed_edge_count(*pattern.as<PathPattern::Named>().pattern);
        case K::Selected: return fixed_edge_count(*pattern.as<PathPattern::Selected>().pattern);
        case K::Questioned: {
            const std::optional<std::size_t> n = fixed_edge_count(*pattern.as<PathPattern::Questioned>().pattern);
            if (n != std::size_t{0}) return std::nullopt;
            return n;
        }
        case K::Repeat: {
            const auto& r = pattern.as<PathPattern::Repeat>();
            const std::optional<std::size_t> n = fixed_edge_count(*r.pattern);
            if (!n) return std::nullopt;
            if (*n == 0) return n;
            if (!r.ub || *r.ub != r.lb || r.lb > SIZE_MAX / *n) return std::nullopt;
            return r.lb * *n;
        }
        default: return std::nullopt;  // a comma join: several paths
    }
}

bool bounded_repeats_searchable(const syntax::PathPattern& pattern) {
    syntax::NameSet grouped = pattern.group_vars();
    pattern.add_path_vars(grouped);
    support::HashMap<std::string, std::size_t> bindings;
    if (!conditions_stay_outside(pattern, grouped, 0, bindings)) return false;
    for (const auto& [name, count] : bindings)
        if (count > 1 && grouped.contains(name)) return false;
    return true;
}

bool ShortestAdmission::admit(std::uint32_t start, std::uint32_t end, std::size_t len) {
    const std::uint64_t key = pair_key(start, end);
    if (!groups_) {
        std::size_t& count = paths_[key];
        if (count >= k_) return false;
        ++count;
        return true;
    }
    SmallVector<std::size_t, 2>& lens = lengths_[key];
    if (std::find(lens.begin(), lens.end(), len) != lens.end()) return true;
    if (lens.size() >= k_) return false;
    lens.push_back(len);
    return true;
}

bool ShortestAdmission::closed(std::uint32_t start, std::uint32_t end, std::size_t len) const {
    const std::uint64_t key = pair_key(start, end);
    if (!groups_) {
        const auto it = paths_.find(key);
        return k_ == 0 || (it != paths_.end() && it->second >= k_);
    }
    const auto it = lengths_.find(key);
    if (it == lengths_.end()) return k_ == 0;
    const auto& lens = it->second;
    return lens.size() >= k_ && std::find(lens.begin(), lens.end(), len) == lens.end();
}

std::optional<ShortestBfsShape> shortest_bfs_shape(const syntax::PathPattern& pattern) {
    using syntax::PathPattern;
    const auto* selected = pattern.get_if<PathPattern::Selected>();
    if (!selected) return std::nullopt;
    const auto& search = selected->prefix.search;
    if (selected->prefix.mode != syntax::PathMode::Walk) return std::nullopt;
    if (search.kind != syntax::PathSearch::Kind::ShortestPaths &&
        search.kind != syntax::PathSearch::Kind::ShortestGroups)
        return std::nullopt;
    if (search.count != 1) return std::nullopt;
    // Filters over the whole pattern, outermost first.
    const PathPattern* body = selected->pattern.get();
    std::vector<const syntax::Expr*> conds;
    while (const auto* filter = body->get_if<PathPattern::Filter>()) {
        conds.push_back(&filter->cond);
        body = filter->pattern.get();
    }
    const auto* outer = body->get_if<PathPattern::Concat>();
    if (!outer) return std::nullopt;
    const auto* inner = outer->left->get_if<PathPattern::Concat>();
    if (!inner) return std::nullopt;
    const auto* repeat = inner->right->get_if<PathPattern::Repeat>();
    if (!repeat || repeat->lb > 1) return std::nullopt;
    const std::optional<SingleEdge> edge = single_edge_dir(*repeat->pattern);
    if (!edge || (edge->desc && edge->desc->var)) return std::nullopt;
    if (!node_endpoint(*inner->left) || !node_endpoint(*outer->right)) return std::nullopt;
    ShortestBfsShape shape;
    shape.left = inner->left.get();
    shape.right = outer->right.get();
    if (!conds.empty() && !place_endpoint_conditions(shape, *body, conds)) return std::nullopt;
    shape.repeat = repeat;
    shape.dir = edge->dir;
    shape.desc = edge->desc;
    shape.groups = search.kind == syntax::PathSearch::Kind::ShortestGroups;
    const syntax::NameSet left_vars = shape.left->freevars();
    const syntax::NameSet right_vars = shape.right->freevars();
    shape.ends_share_vars = std::any_of(left_vars.begin(), left_vars.end(),
                                        [&](const std::string& name) { return right_vars.contains(name); });
    shape.left_end = bfs_endpoint_plan(*shape.left);
    shape.right_end = bfs_endpoint_plan(*shape.right);
    return shape;
}

std::optional<PinnedShortest> pinned_shortest_plan(const syntax::PathPattern& pattern) {
    const auto* named = pattern.get_if<syntax::PathPattern::Named>();
    std::optional<ShortestBfsShape> shape = shortest_bfs_shape(named ? *named->pattern : pattern);
    if (!shape) return std::nullopt;
    PinnedShortest plan;
    plan.left_var = endpoint_var(*shape->left);
    plan.right_var = endpoint_var(*shape->right);
    if (!plan.left_var && !plan.right_var) return std::nullopt;
    plan.shape = std::move(*shape);
    if (named) plan.path_var = &named->var;
    return plan;
}

std::optional<std::vector<ShortestEndRead>> shortest_end_reads(const syntax::PathPattern& pattern,
                                                               std::span<const KeyRead> reads) {
    const auto* named = pattern.get_if<syntax::PathPattern::Named>();
    const std::optional<ShortestBfsShape> shape = shortest_bfs_shape(named ? *named->pattern : pattern);
    if (!shape) return std::nullopt;
    const std::optional<std::string_view> left = endpoint_var(*shape->left);
    const std::optional<std::string_view> right = endpoint_var(*shape->right);
    using Kind = KeyRead::Kind;
    std::vector<ShortestEndRead> out;
    out.reserve(reads.size());
    for (const KeyRead& read : reads) {
        ShortestEndRead r;
        r.attr = read.attr;
        switch (read.kind) {
            case Kind::General: return std::nullopt;
            case Kind::PathLength:
                if (!named || read.var != named->var) return std::nullopt;
                r.kind = ShortestEndRead::Kind::Length;
                break;
            case Kind::Var:
            case Kind::Property:
                r.kind = read.kind == Kind::Var ? ShortestEndRead::Kind::Node : ShortestEndRead::Kind::Property;
                if (left && read.var == *left) {
                    r.right = false;
                } else if (right && read.var == *right) {
                    r.right = true;
                } else {
                    return std::nullopt;
                }
                break;
        }
        out.push_back(r);
    }
    return out;
}

bool shortest_bfs_disabled() { return support::env_switch_set("KELVRA_DISABLE_SHORTEST_BFS"); }

bool shortest_meet_disabled() { return support::env_switch_set("KELVRA_DISABLE_SHORTEST_MEET"); }

// Shortest-path search instantiated for the runtime over the database store.
}  // namespace kelvra::runtime::engine
