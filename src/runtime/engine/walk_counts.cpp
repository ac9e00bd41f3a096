// Walk counts by frontiers: the recognition of a walk-count statement and the
// level-by-level count. Memory grows with the number of nodes, not with the
// number of walks.
//
// The shape is recognised once, when the statement is planned, both as the
// repetition itself and as the alternation of its explicit concatenations
// that the optimizer unrolls short repetitions into. Every step takes the
// adjacency the matcher's repetition step takes (`for_each_adjacent`, the
// store's overlay included), so the count equals the number of rows the
// matcher gives: an undirected self-loop is one step per traversal, a
// directed self-loop under any direction two, parallel edges apart.
//
// The distinct ends of a fixed chain of single edges
// `(a)-[E1]->(x)-[E2]->...(b)` whose inner nodes nothing reads are counted
// the same way, one level per edge, each level taking its own edge pattern
// and the inner node's label.
#include "runtime/engine/walk_counts.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "runtime/engine/repetition.hpp"
#include "support/error.hpp"
#include "support/format.hpp"
#include "support/interrupt.hpp"

namespace kelvra::runtime::engine {

namespace {

using syntax::Descriptor;
using syntax::Expr;
using P = syntax::PathPattern;

// The elements and repetitions of a concatenation, left to right.
void flatten_concat(const P& p, std::vector<const P*>& out) {
    if (const auto* c = p.get_if<P::Concat>()) {
        flatten_concat(*c->left, out);
        flatten_concat(*c->right, out);
        return;
    }
    out.push_back(&p);
}

void flatten_union(const P& p, std::vector<const P*>& out) {
    if (const auto* u = p.get_if<P::Union>()) {
        flatten_union(*u->left, out);
        flatten_union(*u->right, out);
        return;
    }
    out.push_back(&p);
}

const Descriptor* desc_ptr(const P& p) {
    const std::optional<Descriptor>& d = *p.element_desc();
    return d ? &*d : nullptr;
}

bool has_var(const P& p) {
    const Descriptor* d = desc_ptr(p);
    return d != nullptr && d->var.has_value();
}

// A node that binds nothing and constrains nothing.
bool anonymous_node(const P& p) {
    const Descriptor* d = desc_ptr(p);
    return p.kind() == P::Kind::Node && (d == nullptr || *d == Descriptor{});
}

// One branch of an unrolled repetition: (a) E () E ... E (b) with `length`
// copies of the edge pattern E.
struct Branch {
    const P* start = nullptr;
    const P* edge = nullptr;
    const P* end = nullptr;
    std::size_t length = 0;
};

std::optional<Branch> unrolled_branch(const P& p) {
    std::vector<const P*> seq;
    flatten_concat(p, seq);
    if (seq.size() < 3 || seq.size() % 2 == 0) return std::nullopt;
    Branch b{seq.front(), seq[1], seq.back(), (seq.size() - 1) / 2};
    if (b.start->kind() != P::Kind::Node || b.end->kind() != P::Kind::Node) return std::nullopt;
    if (!b.edge->is_edge() || has_var(*b.edge)) return std::nullopt;
    for (std::size_t i = 1; i + 1 < seq.size(); ++i) {
        if (i % 2 == 1 ? !(*seq[i] == *b.edge) : !anonymous_node(*seq[i])) return std::nullopt;
    }
    return b;
}

// A fixed chain (a) E1 (x1) E2 ... Ek (b), k >= 2, of single edges without
// variables. The node variables are pairwise distinct (a repeated one joins
// two positions), the inner nodes carry a label at most, and a named inner
// node leaves the ends without property maps, which could read it.
std::optional<WalkCountShape> chain_shape(const std::vector<const P*>& seq) {
    if (seq.size() < 5 || seq.size() % 2 == 0) return std::nullopt;
    std::vector<const std::string*> names;
    bool inner_named = false;
    for (std::size_t i = 0; i < seq.size(); i += 2) {
        if (seq[i]->kind() != P::Kind::Node) return std::nullopt;
        const Descriptor* d = desc_ptr(*seq[i]);
        if (d == nullptr) continue;
        if (d->var) {
            for (const std::string* name : names) {
                if (*name == *d->var) return std::nullopt;
            }
            names.push_back(&*d->var);
        }
        if (i == 0 || i + 1 == seq.size()) continue;
        if (!d->value_filters.empty() || !d->value_preds.empty()) return std::nullopt;
        inner_named = inner_named || d->var.has_value();
    }
    WalkCountShape shape;
    shape.start = desc_ptr(*seq.front());
    shape.end = desc_ptr(*seq.back());
    if (inner_named) {
        for (const Descriptor* d : {shape.start, shape.end}) {
            if (d != nullptr && !d->value_filters.empty()) return std::nullopt;
        }
    }
    for (std::size_t i = 1; i < seq.size(); i += 2) {
        if (!seq[i]->is_edge() || has_var(*seq[i])) return std::nullopt;
        const Descriptor* inner = i + 2 < seq.size() ? desc_ptr(*seq[i + 1]) : nullptr;
        // An inner node of any label filters nothing.
        if (inner != nullptr && inner->dtype == Descriptor{}.dtype) inner = nullptr;
        shape.chain.push_back({seq[i], inner});
    }
    shape.lb = shape.chain.size();
    shape.ub = shape.chain.size();
    return shape;
}

// The edge of a repeated group `((x)-[E]->(y))` whose two nodes constrain
// nothing: each iteration is one step of E, and the iterations meet at their
// nodes, so its walks are those of `-[E]->` repeated. The nodes' variables
// (group variables, read by nothing but the count) must differ from each
// other, which would ask for self-loops, and from `outer`'s.
const P* group_step(const P& body, std::span<const P* const> outer) {
    std::vector<const P*> seq;
    flatten_concat(body, seq);
    if (seq.size() != 3 || !seq[1]->is_edge() || has_var(*seq[1])) return nullptr;
    std::vector<const std::string*> names;
    for (const P* n : {seq[0], seq[2]}) {
        if (n->kind() != P::Kind::Node) return nullptr;
        const Descriptor* d = desc_ptr(*n);
        if (d == nullptr) continue;
        if (!(d->dtype == Descriptor{}.dtype) || !d->value_filters.empty() || !d->value_preds.empty()) return nullptr;
        if (d->var) names.push_back(&*d->var);
    }
    for (const P* n : outer) {
        if (has_var(*n)) names.push_back(&*desc_ptr(*n)->var);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (std::size_t j = i + 1; j < names.size(); ++j) {
            if (*names[i] == *names[j]) return nullptr;
        }
    }
    return seq[1];
}

// The pattern part: a repetition of an edge or of a group of one edge, its
// unrolled alternation of at least two lengths m..n, each once, or a fixed
// chain.
std::optional<WalkCountShape> pattern_shape(const P& pattern) {
    WalkCountShape shape;
    const P* start = nullptr;
    const P* end = nullptr;
    std::vector<const P*> seq;
    flatten_concat(pattern, seq);
    if (seq.size() >= 5) return chain_shape(seq);
    if (seq.size() == 1 && seq[0]->kind() == P::Kind::Repeat) {
        // A repeated group alone: its walks start and end anywhere.
        const auto& r = seq[0]->as<P::Repeat>();
        if (!r.ub) return std::nullopt;
        shape.edge = group_step(*r.pattern, {});
        if (shape.edge == nullptr) return std::nullopt;
        shape.lb = r.lb;
        shape.ub = *r.ub;
        return shape;
    }
    if (seq.size() == 3 && seq[1]->kind() == P::Kind::Repeat) {
        const auto& r = seq[1]->as<P::Repeat>();
        if (!r.ub) return std::nullopt;
        if (r.pattern->is_edge()) {
            if (has_var(*r.pattern)) return std::nullopt;
            shape.edge = r.pattern.get();
        } else {
            const P* outer[] = {seq[0], seq[2]};
            if (seq[0]->kind() != P::Kind::Node || seq[2]->kind() != P::Kind::Node) return std::nullopt;
            shape.edge = group_step(*r.pattern, outer);
            if (shape.edge == nullptr) return std::nullopt;
        }
        start = seq[0];
        end = seq[2];
        shape.lb = r.lb;
        shape.ub = *r.ub;
    } else {
        std::vector<const P*> branches;
        flatten_union(pattern, branches);
        if (branches.size() < 2) return std::nullopt;
        std::vector<std::size_t> lengths;
        for (const P* branch : branches) {
            const std::optional<Branch> b = unrolled_branch(*branch);
            if (!b) return std::nullopt;
            if (start == nullptr) {
                start = b->start;
                end = b->end;
                shape.edge = b->edge;
            } else if (!(*b->start == *start) || !(*b->end == *end) || !(*b->edge == *shape.edge)) {
                return std::nullopt;
            }
            lengths.push_back(b->length);
        }
        std::sort(lengths.begin(), lengths.end());
        for (std::size_t i = 1; i < lengths.size(); ++i) {
            if (lengths[i] != lengths[i - 1] + 1) return std::nullopt;
        }
        shape.lb = lengths.front();
        shape.ub = lengths.back();
    }
    if (start->kind() != P::Kind::Node || end->kind() != P::Kind::Node) return std::nullopt;
    shape.start = desc_ptr(*start);
    shape.end = desc_ptr(*end);
    // The same variable at both ends joins them: not a plain count.
    if (has_var(*start) && has_var(*end) && *shape.start->var == *shape.end->var) return std::nullopt;
    return shape;
}

}  // namespace

std::string WalkCountShape::describe() const {
    std::string out;
    if (chain.empty()) {
        out = edge->to_string();
        out += support::format(" {{}", lb);
        out += support::format(",{}}", ub);
    } else {
        out = "chain";
        for (const Step& s : chain) out += " " + s.edge->to_string();
    }
    out += distinct_ends ? " count distinct ends" : " count walks";
    return out;
}

std::optional<WalkCountShape> walk_count_shape(const syntax::Query& query) {
    if (query.matches.size() != 1 || query.matches.front().is_optional() || query.nearest || query.group_by ||
        query.order_by || !query.returns || query.returns->size() != 1) {
        return std::nullopt;
    }
    const auto* agg = query.returns->front().expr.get_if<Expr::Agg>();
    if (agg == nullptr) return std::nullopt;
    std::optional<WalkCountShape> shape = pattern_shape(query.matches.front().pattern);
    if (!shape) return std::nullopt;
    // A chain's count(*) is the join engine's, which counts it without
    // listing the walks.
    if (agg->agg->is_count_star()) return shape->chain.empty() ? shape : std::nullopt;
    const syntax::Aggregator::GeneralSet* g = agg->agg->general();
    if (g == nullptr || g->kind != syntax::GeneralSetKind::Count ||
        g->quantifier != syntax::SetQuantifier::Distinct) {
        return std::nullopt;
    }
    const auto* var = g->expr.get_if<Expr::Var>();
    if (var == nullptr || shape->end == nullptr || !shape->end->var || *shape->end->var != var->name) return std::nullopt;
    shape->distinct_ends = true;
    return shape;
}


std::int64_t count_walks(PathSearchHost& host, const WalkCountShape& shape) {
    using K = syntax::PathPattern::Kind;
    const GraphView& g = host.graph();
    const model::IdList live = g.nodes();
    if (live.empty() || shape.ub < shape.lb) return 0;
    const std::size_t size = std::size_t{live.back()} + 1;
    constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
    const auto add = [](std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; };

    // Walk counts of the current and next level, dense by node id; only the
    // ids listed in `cur_ids` / `next_ids` are nonzero.
    std::vector<std::uint64_t> cur(size, 0);
    std::vector<std::uint64_t> next(size, 0);
    std::vector<std::uint32_t> cur_ids;
    std::vector<std::uint32_t> next_ids;
    // Per node: 0 not yet tested against the end descriptor, 1 passes, 2 fails.
    std::vector<std::uint8_t> end_ok(size, 0);
    std::vector<bool> seen_end;
    if (shape.distinct_ends) seen_end.assign(size, false);
    std::uint64_t total = 0;

    const auto take_level = [&](const std::vector<std::uint32_t>& ids, const std::vector<std::uint64_t>& counts) {
        for (const std::uint32_t v : ids) {
            if (end_ok[v] == 0) end_ok[v] = filter_node(g, v, shape.end) ? 1 : 2;
            if (end_ok[v] != 1) continue;
            if (!shape.distinct_ends) {
                total = add(total, counts[v]);
            } else if (!seen_end[v]) {
                seen_end[v] = true;
                ++total;
            }
        }
    };

    for (const std::uint32_t n : live) {
        if (!filter_node(g, n, shape.start)) continue;
        cur[n] = 1;
        cur_ids.push_back(n);
    }
    if (shape.lb == 0) take_level(cur_ids, cur);

    AdjacencyScratch scratch;
    for (std::size_t level = 1; level <= shape.ub && !cur_ids.empty(); ++level) {
        // A chain takes its own edge pattern at each level.
        const syntax::PathPattern& edge = shape.chain.empty() ? *shape.edge : *shape.chain[level - 1].edge;
        const K kind = edge.kind();
        const std::optional<syntax::Descriptor>& d = *edge.element_desc();
        const syntax::Descriptor* edge_desc = d ? &*d : nullptr;
        for (const std::uint32_t u : cur_ids) {
            support::poll_interrupt();
            const std::uint64_t walks = cur[u];
            const auto step = [&](std::uint32_t, std::uint32_t v) {
                // A live edge never has a deleted endpoint, so every id
                // reached is a live node's.
                KELVRA_CHECK(v < size, "a walk reached a node id above every live node's");
                if (next[v] == 0) next_ids.push_back(v);
                next[v] = add(next[v], walks);
            };
            if (kind == K::EdgeRight || kind == K::EdgeAnyDirection) {
                for_each_adjacent(host, u, EdgeDir::Right, false, edge_desc, scratch, step);
            }
            if (kind == K::EdgeLeft || kind == K::EdgeAnyDirection) {
                for_each_adjacent(host, u, EdgeDir::Left, false, edge_desc, scratch, step);
            }
            if (kind == K::EdgeUndirected || kind == K::EdgeAnyDirection) {
                for_each_adjacent(host, u, EdgeDir::Undirected, false, edge_desc, scratch, step);
            }
        }
        // An inner node of a chain outside its label ends the walks there.
        if (!shape.chain.empty() && shape.chain[level - 1].node != nullptr) {
            const syntax::Descriptor* inner = shape.chain[level - 1].node;
            std::size_t kept = 0;
            for (const std::uint32_t v : next_ids) {
                if (filter_node(g, v, inner)) {
                    next_ids[kept++] = v;
                } else {
                    next[v] = 0;
                }
            }
            next_ids.resize(kept);
        }
        if (level >= shape.lb) take_level(next_ids, next);
        for (const std::uint32_t u : cur_ids) cur[u] = 0;
        cur_ids.clear();
        cur.swap(next);
        cur_ids.swap(next_ids);
    }
    return static_cast<std::int64_t>(total);
}

}  // namespace kelvra::runtime::engine
