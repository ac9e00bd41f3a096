// Bounded-repetition unrolling and distribution; see unroll_repeat.hpp.
#include "optimizer/unroll_repeat.hpp"

#include <string_view>
#include <utility>

#include "optimizer/pattern_children.hpp"
#include "support/env.hpp"

namespace kelvra::optimizer::unroll_repeat {

using syntax::PathPattern;
using PK = PathPattern::Kind;

namespace {

bool unrollable(const PathPattern::Repeat& r) {
    if (!r.ub || r.lb < 1 || r.lb > *r.ub || *r.ub - r.lb > 7 || *r.ub > kMaxUnrolledCount) return false;
    return r.pattern->is_edge() && r.pattern->freevars().empty();
}

std::size_t node_count(const PathPattern& p) {
    if (auto [left, right] = sides(p); left) return 1 + node_count(*left) + node_count(*right);
    if (const PathPattern* inner = only_child(p)) return 1 + node_count(*inner);
    return 1;
}

// A distributed pattern with its node count and its number of alternatives
// (the leaves of its top-level alternation; 1 when it is no alternation).
struct Distributed {
    PathPattern pattern;
    std::size_t nodes = 1;
    std::size_t branches = 1;
};

// The distribution of Concat(a, b) where either side is an alternation: the
// alternation shape of `a` whose every leaf x becomes the alternation shape
// of `b` with leaves Concat(x, y); copies go left, originals right.
PathPattern cross(PathPattern a, PathPattern b) {
    if (auto* u = a.get_if<PathPattern::Union>()) {
        PathPattern left = cross(u->left.take(), b.clone());
        return PathPattern::union_(std::move(left), cross(u->right.take(), std::move(b)));
    }
    if (auto* u = b.get_if<PathPattern::Union>()) {
        PathPattern left = cross(a.clone(), u->left.take());
        return PathPattern::union_(std::move(left), cross(std::move(a), u->right.take()));
    }
    return PathPattern::concat(std::move(a), std::move(b));
}

class Distributor {
public:
    explicit Distributor(std::size_t budget) : budget_(budget) {}

    Distributed run(PathPattern p) {
        if (p.is_element() || p.is<PathPattern::Named>()) {
            std::size_t nodes = node_count(p);
            return {std::move(p), nodes, 1};
        }
        if (auto* c = p.get_if<PathPattern::Concat>()) return concat(run(c->left.take()), run(c->right.take()));
        std::size_t nodes = 1;
        std::size_t branches = 1;
        if (auto [left, right] = sides(p); left) {
            Distributed l = run(std::move(*left));
            Distributed r = run(std::move(*right));
            *left = std::move(l.pattern);
            *right = std::move(r.pattern);
            nodes += l.nodes + r.nodes;
            if (p.is<PathPattern::Union>()) branches = l.branches + r.branches;
        } else if (PathPattern* inner = only_child(p)) {
            Distributed i = run(std::move(*inner));
            *inner = std::move(i.pattern);
            nodes += i.nodes;
        }
        return {std::move(p), nodes, branches};
    }

private:
    Distributed concat(Distributed a, Distributed b) {
        std::size_t product = a.branches * b.branches;  // both at most the node count
        if (product > 1 && product <= kMaxBranches) {
            // Each leaf of one side is copied once per leaf of the other; one
            // Concat per pair and one Union between neighbouring pairs.
            std::size_t leaf_nodes_a = a.nodes - (a.branches - 1);
            std::size_t leaf_nodes_b = b.nodes - (b.branches - 1);
            std::size_t nodes = b.branches * leaf_nodes_a + a.branches * leaf_nodes_b + 2 * product - 1;
            std::size_t growth = nodes - (a.nodes + b.nodes + 1);
            if (growth <= budget_) {
                budget_ -= growth;
                return {cross(std::move(a.pattern), std::move(b.pattern)), nodes, product};
            }
        }
        return {PathPattern::concat(std::move(a.pattern), std::move(b.pattern)), a.nodes + b.nodes + 1, 1};
    }

    // Nodes distribution may still add.
    std::size_t budget_;
};

}  // namespace

bool disabled_by_environment() {
    return support::env_switch_set("KELVRA_DISABLE_REPEAT_UNROLL");
}

PathPattern optimize(PathPattern pattern) {
    if (disabled_by_environment()) return pattern;
    return distribute_union_over_concat(rewrite(std::move(pattern)));
}

PathPattern rewrite(PathPattern pattern) {
    if (auto* r = pattern.get_if<PathPattern::Repeat>(); r && unrollable(*r)) {
        PathPattern unrolled = repeat_concat(*r->pattern, r->lb);
        for (std::size_t k = r->lb + 1; k <= *r->ub; ++k)
            unrolled = PathPattern::union_(std::move(unrolled), repeat_concat(*r->pattern, k));
        return unrolled;
    }
    if (pattern.is<PathPattern::Named>()) return pattern;
    if (auto [left, right] = sides(pattern); left) {
        *left = rewrite(std::move(*left));
        *right = rewrite(std::move(*right));
    } else if (PathPattern* inner = only_child(pattern)) {
        *inner = rewrite(std::move(*inner));
    }
    return pattern;
}

PathPattern repeat_concat(const PathPattern& pattern, std::size_t n) {
    PathPattern result = pattern.clone();
    for (std::size_t i = 1; i < n; ++i)
        result = PathPattern::concat(pattern.clone(),
                                     PathPattern::concat(PathPattern::node(std::nullopt), std::move(result)));
    return result;
}

PathPattern distribute_union_over_concat(PathPattern pattern) {
    Distributor d(kGrowthPerNode * node_count(pattern));
    return d.run(std::move(pattern)).pattern;
}

}  // namespace kelvra::optimizer::unroll_repeat
