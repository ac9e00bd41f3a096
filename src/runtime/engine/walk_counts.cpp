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
//
// `walk_count_shape` takes one MATCH of a node, a bounded repetition of one
// edge pattern without variables (or its unrolled alternation, or a chain of
// two single edges or more through inner nodes nothing reads) and a node of
// another variable, without conditions outside the descriptors, and a RETURN
// of count(*) (not over a chain) or count(DISTINCT end) alone.
// `walk_ends_shape` takes the same repetition (not a chain) with an end
// variable whatever the query returns; whether the rows may be taken as end
// nodes with counts is the caller's to settle from what the query reads.
//
// A count past the largest int is held there: it cannot be represented, and
// listing that many walks would never end. `for_each_walk_end` hands the end
// nodes level by level from lb to ub and, within a level, in the order the
// rows of the walks first reach them: each row's end node where its first row
// of that length comes, the others of the level standing with it as a count.
// `for_each_walk_pair` does the same per start, which needs the repetition to
// list its walks start by start: not over an edge of any direction.
#include "runtime/engine/walk_counts.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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

// The directed edges of one label (or of any label) by their near end, far
// ends in one array: a level over a broad frontier reads these instead of
// each node's adjacency and the labels of each of its edges.
struct LabelAdjacency {
    std::optional<std::string_view> label;
    bool outgoing = true;
    // The far ends of node n's edges are far[start[n]] .. far[start[n + 1]].
    std::vector<std::uint32_t> start;
    std::vector<std::uint32_t> far;

    LabelAdjacency(const GraphView& g, std::optional<std::string_view> label_, bool outgoing_, std::size_t size)
        : label(label_), outgoing(outgoing_), start(size + 1, 0) {
        model::IdList edges;
        if (label) {
            if (std::optional<model::IdList> labelled = g.directed_edges_with_label(*label)) edges = std::move(*labelled);
        } else {
            edges = g.edges_directed();
        }
        std::vector<std::uint32_t> near(edges.size());
        std::vector<std::uint32_t> ends(edges.size());
        for (std::size_t i = 0; i < edges.size(); ++i) {
            if (i % (1 << 16) == 0) support::poll_interrupt();
            const std::uint32_t s = g.src(edges[i]);
            const std::uint32_t t = g.tgt(edges[i]);
            // A live edge never has a deleted endpoint.
            KELVRA_CHECK(s < size && t < size, "an edge's end above every live node's id");
            near[i] = outgoing ? s : t;
            ends[i] = outgoing ? t : s;
            ++start[near[i] + 1];
        }
        for (std::size_t n = 1; n <= size; ++n) start[n] += start[n - 1];
        far.resize(edges.size());
        std::vector<std::uint32_t> at(start.begin(), start.end() - 1);
        for (std::size_t i = 0; i < edges.size(); ++i) far[at[near[i]]++] = ends[i];
    }
};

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
    // Chosen level by level from the frontier's size: see count_walks.
    out += "; levels over the edge lists when the frontier is broad, else over each node's adjacency";
    return out;
}

std::optional<WalkCountShape> walk_ends_shape(const syntax::Query& query) {
    if (query.matches.size() != 1 || query.matches.front().is_optional() || query.nearest) return std::nullopt;
    const P& pattern = query.matches.front().pattern;
    std::optional<WalkCountShape> shape = pattern_shape(pattern);
    if (!shape || !shape->chain.empty() || shape->end == nullptr || !shape->end->var) return std::nullopt;
    // A repeated group lists its walks in another order than the repetition
    // of an edge (which the ends reproduce): its rows are listed.
    std::vector<const P*> seq;
    flatten_concat(pattern, seq);
    if (std::any_of(seq.begin(), seq.end(), [](const P* p) {
            return p->kind() == P::Kind::Repeat && !p->as<P::Repeat>().pattern->is_edge();
        })) {
        return std::nullopt;
    }
    return shape;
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


namespace {

constexpr std::uint64_t kMaxCount = std::numeric_limits<std::int64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMaxCount - b ? kMaxCount : a + b; }

// The state of level-by-level walks over the live nodes `live`.
struct Frontiers {
    const model::IdList& live;
    std::size_t size;
    // Walk counts of the current and next level, dense by node id; only the
    // ids listed in `cur_ids` / `next_ids` are nonzero between levels.
    std::vector<std::uint64_t> cur;
    std::vector<std::uint64_t> next;
    std::vector<std::uint32_t> cur_ids;
    std::vector<std::uint32_t> next_ids;

    explicit Frontiers(const model::IdList& nodes)
        : live(nodes), size(nodes.empty() ? 0 : std::size_t{nodes.back()} + 1), cur(size, 0), next(size, 0) {}
};

// Hands `take(ids, counts)` every level of `shape`'s walks from the nodes
// of `starts` from lb to ub: the nodes the level's walks end at, in the
// order its walks first reach them (level 0: `starts` in their order; level
// k: for each node of level k - 1 in that order, its edges in the store's
// adjacency order), and per node the number of walks of that length ending
// there, held at the largest int. Before any end test. With `by_lists`, a
// broad frontier steps over the label's edge lists instead (the same
// counts, the nodes of a level in another order).
template <class Take>
void walk_levels(PathSearchHost& host, const WalkCountShape& shape, Frontiers& f, std::span<const std::uint32_t> starts,
                 bool by_lists, Take&& take) {
    using K = syntax::PathPattern::Kind;
    const GraphView& g = host.graph();
    const model::IdList& live = f.live;
    const std::size_t size = f.size;
    std::vector<std::uint64_t>& cur = f.cur;
    std::vector<std::uint64_t>& next = f.next;
    std::vector<std::uint32_t>& cur_ids = f.cur_ids;
    std::vector<std::uint32_t>& next_ids = f.next_ids;
    if (shape.ub < shape.lb) return;
    cur_ids.clear();
    for (const std::uint32_t n : starts) {
        cur[n] = 1;
        cur_ids.push_back(n);
    }
    if (shape.lb == 0) take(std::as_const(cur_ids), std::as_const(cur));

    // The directed edges of a label by near end, made once a frontier is
    // broad enough that reading them all costs less than each frontier
    // node's adjacency and edge labels; kept for the levels after.
    std::vector<LabelAdjacency> adjacencies;
    const auto adjacency = [&](std::optional<std::string_view> label, bool outgoing) -> const LabelAdjacency& {
        for (const LabelAdjacency& a : adjacencies) {
            if (a.label == label && a.outgoing == outgoing) return a;
        }
        return adjacencies.emplace_back(g, label, outgoing, size);
    };

    AdjacencyScratch scratch;
    for (std::size_t level = 1; level <= shape.ub && !cur_ids.empty(); ++level) {
        // A chain takes its own edge pattern at each level.
        const syntax::PathPattern& edge = shape.chain.empty() ? *shape.edge : *shape.chain[level - 1].edge;
        const K kind = edge.kind();
        const std::optional<syntax::Descriptor>& d = *edge.element_desc();
        const syntax::Descriptor* edge_desc = d ? &*d : nullptr;
        const auto step_from = [&](std::uint64_t walks) {
            return [&, walks](std::uint32_t, std::uint32_t v) {
                // A live edge never has a deleted endpoint, so every id
                // reached is a live node's.
                KELVRA_CHECK(v < size, "a walk reached a node id above every live node's");
                if (next[v] == 0) next_ids.push_back(v);
                next[v] = saturating_add(next[v], walks);
            };
        };
        // A frontier of an eighth of the nodes or more steps over the label's
        // edge lists (reading them costs about as much as stepping over the
        // adjacency of a third of the nodes, edge labels tested); a narrower
        // one over each node's adjacency.
        const std::optional<std::optional<std::string_view>> label = plain_label(d, false);
        const bool directed = kind == K::EdgeRight || kind == K::EdgeLeft || kind == K::EdgeAnyDirection;
        if (by_lists && label && directed && cur_ids.size() * 8 >= live.size()) {
            const auto over = [&](const LabelAdjacency& a) {
                const std::uint32_t* const start = a.start.data();
                const std::uint32_t* const far = a.far.data();
                for (const std::uint32_t u : cur_ids) {
                    support::poll_interrupt();
                    const std::uint64_t walks = cur[u];
                    for (std::uint32_t i = start[u]; i < start[u + 1]; ++i) {
                        const std::uint32_t v = far[i];
                        if (next[v] == 0) next_ids.push_back(v);
                        next[v] = saturating_add(next[v], walks);
                    }
                }
            };
            if (kind != K::EdgeLeft) over(adjacency(*label, true));
            if (kind != K::EdgeRight) over(adjacency(*label, false));
            if (kind == K::EdgeAnyDirection) {
                for (const std::uint32_t u : cur_ids) {
                    support::poll_interrupt();
                    for_each_adjacent(host, u, EdgeDir::Undirected, false, edge_desc, scratch, step_from(cur[u]));
                }
            }
        } else {
            // Any direction steps forward from the whole level, then
            // backward, then over undirected edges, as the repetition does.
            const auto sweep = [&](EdgeDir dir) {
                for (const std::uint32_t u : cur_ids) {
                    support::poll_interrupt();
                    for_each_adjacent(host, u, dir, false, edge_desc, scratch, step_from(cur[u]));
                }
            };
            if (kind == K::EdgeRight || kind == K::EdgeAnyDirection) sweep(EdgeDir::Right);
            if (kind == K::EdgeLeft || kind == K::EdgeAnyDirection) sweep(EdgeDir::Left);
            if (kind == K::EdgeUndirected || kind == K::EdgeAnyDirection) sweep(EdgeDir::Undirected);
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
        if (level >= shape.lb) take(std::as_const(next_ids), std::as_const(next));
        for (const std::uint32_t u : cur_ids) cur[u] = 0;
        cur_ids.clear();
        cur.swap(next);
        cur_ids.swap(next_ids);
    }
}

// The live nodes that pass `shape`'s start descriptor, in store order: from
// the label's property columns when the host reads them for it.
std::vector<std::uint32_t> walk_starts(PathSearchHost& host, const WalkCountShape& shape, const model::IdList& live) {
    if (shape.start != nullptr) {
        if (std::optional<std::vector<std::uint32_t>> passing = host.label_nodes_passing(*shape.start)) return *passing;
    }
    const GraphView& g = host.graph();
    std::vector<std::uint32_t> starts;
    for (const std::uint32_t n : live) {
        if (filter_node(g, n, shape.start)) starts.push_back(n);
    }
    return starts;
}

}  // namespace

std::int64_t count_walks(PathSearchHost& host, const WalkCountShape& shape) {
    const GraphView& g = host.graph();
    // Per node: 0 not yet tested against the end descriptor, 1 passes, 2 fails.
    std::vector<std::uint8_t> end_ok;
    std::vector<bool> seen_end;
    std::uint64_t total = 0;
    const model::IdList live = g.nodes();
    if (live.empty()) return 0;
    Frontiers f(live);
    end_ok.assign(f.size, 0);
    if (shape.distinct_ends) seen_end.assign(f.size, false);
    const std::vector<std::uint32_t> starts = walk_starts(host, shape, live);
    walk_levels(host, shape, f, starts, true, [&](const std::vector<std::uint32_t>& ids, const std::vector<std::uint64_t>& counts) {
        for (const std::uint32_t v : ids) {
            if (end_ok[v] == 0) end_ok[v] = filter_node(g, v, shape.end) ? 1 : 2;
            if (end_ok[v] != 1) continue;
            if (!shape.distinct_ends) {
                total = saturating_add(total, counts[v]);
            } else if (!seen_end[v]) {
                seen_end[v] = true;
                ++total;
            }
        }
    });
    return static_cast<std::int64_t>(total);
}

bool for_each_walk_end(PathSearchHost& host, const WalkCountShape& shape,
                       const std::function<bool(std::uint32_t node, std::uint64_t walks)>& take) {
    const GraphView& g = host.graph();
    std::uint64_t total = 0;
    bool going = true;
    const model::IdList live = g.nodes();
    if (live.empty()) return true;
    Frontiers f(live);
    std::vector<std::uint8_t> end_ok(f.size, 0);
    const auto level = [&](const std::vector<std::uint32_t>& ids, const std::vector<std::uint64_t>& counts) {
        for (const std::uint32_t v : ids) {
            if (!going) return;
            if (end_ok[v] == 0) end_ok[v] = filter_node(g, v, shape.end) ? 1 : 2;
            if (end_ok[v] != 1) continue;
            // The walks handed over stay below the largest int in all, so
            // that no sum of them a consumer makes can overflow.
            const std::uint64_t walks = std::min(counts[v], kMaxCount - total);
            if (walks == 0) continue;
            total += walks;
            going = take(v, walks);
        }
    };
    // The repetition's rows come level by level, and within a level in the
    // order of the steps from the rows of the level before: each node of a
    // level where its first row comes.
    walk_levels(host, shape, f, walk_starts(host, shape, live), false, level);
    return going;
}

bool walk_pairs_in_listed_order(const WalkCountShape& shape) {
    return shape.chain.empty() && shape.edge != nullptr &&
           shape.edge->kind() != syntax::PathPattern::Kind::EdgeAnyDirection;
}

// The repetition lists its walks level by level, and each level in the
// order of the rows of the level before, each row's steps together: the
// rows of the starts in their order, each start's rows as its own walks
// would come. (Over an edge of any direction a level takes the steps of
// one direction from the whole level before, then the next direction's,
// and the starts' rows interleave: not this way.) So each level runs the
// frontier of every start in turn, from that start's frontier of the level
// before, kept packed one start after the other: memory grows with the
// pairs of start and node a level reaches, not with the walks.
bool for_each_walk_pair(PathSearchHost& host, const WalkCountShape& shape,
                        const std::function<bool(std::uint32_t start, std::uint32_t end, std::uint64_t walks)>& take) {
    using K = syntax::PathPattern::Kind;
    KELVRA_CHECK(walk_pairs_in_listed_order(shape), "walk pairs asked for over an edge of any direction");
    const GraphView& g = host.graph();
    const model::IdList live = g.nodes();
    if (live.empty() || shape.ub < shape.lb) return true;
    const std::size_t size = std::size_t{live.back()} + 1;
    const std::vector<std::uint32_t> starts = walk_starts(host, shape, live);

    // Per node: 0 not yet tested against the end descriptor, 1 passes, 2 fails.
    std::vector<std::uint8_t> end_ok(size, 0);
    std::uint64_t total = 0;
    bool going = true;
    const auto hand = [&](std::uint32_t start, std::uint32_t v, std::uint64_t count) {
        if (end_ok[v] == 0) end_ok[v] = filter_node(g, v, shape.end) ? 1 : 2;
        if (end_ok[v] != 1) return;
        // As `for_each_walk_end`: the walks handed over stay below the
        // largest int in all.
        const std::uint64_t walks = std::min(count, kMaxCount - total);
        if (walks == 0) return;
        total += walks;
        going = take(start, v, walks);
    };
    if (shape.lb == 0) {
        for (std::size_t i = 0; i < starts.size() && going; ++i) hand(starts[i], starts[i], 1);
    }

    // The frontiers of one level, start after start: start i's nodes are
    // ids[at[i]] .. ids[at[i + 1]] with their counts of walks.
    std::vector<std::uint32_t> ids(starts.begin(), starts.end());
    std::vector<std::uint64_t> counts(starts.size(), 1);
    std::vector<std::size_t> at(starts.size() + 1);
    for (std::size_t i = 0; i < at.size(); ++i) at[i] = i;
    std::vector<std::uint32_t> next_ids;
    std::vector<std::uint64_t> next_counts;
    std::vector<std::size_t> next_at;
    // One start's next frontier, dense by node id, nonzero only at `reached`.
    std::vector<std::uint64_t> walks_to(size, 0);
    std::vector<std::uint32_t> reached;

    const K kind = shape.edge->kind();
    const EdgeDir dir = kind == K::EdgeRight ? EdgeDir::Right : kind == K::EdgeLeft ? EdgeDir::Left : EdgeDir::Undirected;
    const std::optional<syntax::Descriptor>& d = *shape.edge->element_desc();
    const syntax::Descriptor* edge_desc = d ? &*d : nullptr;
    AdjacencyScratch scratch;
    for (std::size_t level = 1; level <= shape.ub && going && !ids.empty(); ++level) {
        const bool kept = level < shape.ub;
        next_ids.clear();
        next_counts.clear();
        next_at.clear();
        next_at.push_back(0);
        for (std::size_t i = 0; i < starts.size() && going; ++i) {
            for (std::size_t j = at[i]; j < at[i + 1]; ++j) {
                support::poll_interrupt();
                const std::uint64_t walks = counts[j];
                for_each_adjacent(host, ids[j], dir, false, edge_desc, scratch, [&](std::uint32_t, std::uint32_t v) {
                    // A live edge never has a deleted endpoint.
                    KELVRA_CHECK(v < size, "a walk reached a node id above every live node's");
                    if (walks_to[v] == 0) reached.push_back(v);
                    walks_to[v] = saturating_add(walks_to[v], walks);
                });
            }
            for (const std::uint32_t v : reached) {
                if (level >= shape.lb && going) hand(starts[i], v, walks_to[v]);
                if (kept) {
                    next_ids.push_back(v);
                    next_counts.push_back(walks_to[v]);
                }
                walks_to[v] = 0;
            }
            reached.clear();
            next_at.push_back(next_ids.size());
        }
        ids.swap(next_ids);
        counts.swap(next_counts);
        at.swap(next_at);
    }
    return going;
}

}  // namespace kelvra::runtime::engine
