// Endpoint conditions of selective path searches. A selector (ANY k,
// SHORTEST k PATHS or GROUPS) chooses rows per pair of (first node, last
// node) of the matched path, so a condition that reads only the variable
// bound to the first node (or only the one bound to the last node) keeps or
// drops whole pairs: it may be applied to that endpoint's node pattern
// before the search instead of to the selected rows, with the same result.
#include "runtime/engine/path_modes.hpp"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "optimizer/pushdown.hpp"

namespace kelvra::runtime::engine {

using syntax::Expr;
using syntax::PathPattern;

namespace {

// The variable of the node pattern at the first (`left`) or last end of a
// chain of concatenations, looking through filters; null when that end is
// not a node pattern with a variable.
const std::string* end_var(const PathPattern& p, bool left) {
    switch (p.kind()) {
        case PathPattern::Kind::Node: {
            const auto& desc = p.as<PathPattern::Node>().desc;
            return desc && desc->var ? &*desc->var : nullptr;
        }
        case PathPattern::Kind::Concat: {
            const auto& c = p.as<PathPattern::Concat>();
            return end_var(left ? *c.left : *c.right, left);
        }
        case PathPattern::Kind::Filter: return end_var(*p.as<PathPattern::Filter>().pattern, left);
        default: return nullptr;
    }
}

// Wraps the node pattern at that end in a filter on `cond`.
void wrap_end(PathPattern& p, bool left, Expr cond) {
    switch (p.kind()) {
        case PathPattern::Kind::Concat: {
            auto& c = p.as<PathPattern::Concat>();
            return wrap_end(left ? *c.left : *c.right, left, std::move(cond));
        }
        case PathPattern::Kind::Filter: return wrap_end(*p.as<PathPattern::Filter>().pattern, left, std::move(cond));
        default: p = PathPattern::filter(std::move(p), std::move(cond)); return;
    }
}

// The pattern of the selective search under the named paths of `p` (ALL
// excluded), or null.
template <class P>
P* selective_search(P& p) {
    P* at = &p;
    while (at->template is<PathPattern::Named>()) at = &*at->template as<PathPattern::Named>().pattern;
    auto* sel = at->template get_if<PathPattern::Selected>();
    if (!sel || sel->prefix.search.kind == syntax::PathSearch::Kind::All) return nullptr;
    return &*sel->pattern;
}

}  // namespace

// Moves conditions so that the search starts only from the sources and stops
// at the targets that can still qualify. For a filter over a selective search
// (under any number of named paths) whose pattern is a chain of
// concatenations with a node pattern binding a variable at either end: the
// conjuncts of the condition that read only the first end's variable go onto
// the first node pattern, those that read only the last end's variable onto
// the last one; a conjunct holding a subquery, or reading a variable bound
// under a repetition, stays. Nothing moves for every other shape, ALL
// searches included.
std::optional<EndpointSplit> move_endpoint_conditions(const PathPattern::Filter& filter) {
    const PathPattern* search = selective_search(*filter.pattern);
    if (!search) return std::nullopt;
    const syntax::NameSet grouped = search->group_vars();
    const std::string* ends[2] = {end_var(*search, true), end_var(*search, false)};
    for (const std::string*& var : ends)
        if (var && grouped.contains(*var)) var = nullptr;
    if (!ends[0] && !ends[1]) return std::nullopt;

    std::vector<Expr> moved[2];
    std::vector<Expr> residual;
    for (Expr& conjunct : optimizer::pushdown::flatten_and(filter.cond)) {
        std::set<std::string> reads;
        if (!conjunct.contains_subquery()) conjunct.referenced_vars(reads);
        const bool single = reads.size() == 1;
        if (single && ends[0] && *reads.begin() == *ends[0]) {
            moved[0].push_back(std::move(conjunct));
        } else if (single && ends[1] && *reads.begin() == *ends[1]) {
            moved[1].push_back(std::move(conjunct));
        } else {
            residual.push_back(std::move(conjunct));
        }
    }
    if (moved[0].empty() && moved[1].empty()) return std::nullopt;

    EndpointSplit out{filter.pattern->clone(), std::nullopt};
    PathPattern* inner = selective_search(out.pattern);
    for (const bool left : {true, false}) {
        std::vector<Expr>& conds = moved[left ? 0 : 1];
        if (!conds.empty()) wrap_end(*inner, left, optimizer::pushdown::rebuild_and(std::move(conds)));
    }
    if (!residual.empty()) out.residual = optimizer::pushdown::rebuild_and(std::move(residual));
    return out;
}

}  // namespace kelvra::runtime::engine
