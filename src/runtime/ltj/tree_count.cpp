// Counting by elimination: the shape test, the sweeps over the triple
// index's orderings and the counter, compiled for the stored graph.
//
// When the node variables and edge patterns of a decomposition form a forest
// (each edge pattern joins two distinct node variables, no two paths join the
// same pair, a label variable belongs to its own edge pattern alone, every
// filter reads one variable), the number of results is a product-sum that
// weights passed along the tree compute in time linear in the edges walked
// instead of in the results: a variable's weight per node is the product,
// over its children, of the sum of the child's weights over the node's
// admitted edges to it, or 1 for a leaf; a node that fails its variable's
// filters weighs 0. A tree is rooted at its key variable when the count is
// grouped by one, and each node of the key then carries the number of results
// that bind it.
//
// The shape (`TreeShape`): per variable the edge pattern to its parent (none
// at a root) and further edge patterns between it and its parent, where a
// pair of nodes then weighs the product of each pattern's admitted edges;
// edge patterns from the variable to itself (`loops`), where a node weighs
// the product of each one's admitted edges from it to itself. Per edge
// pattern: `plain`, each tuple that matches its bound positions is one
// admitted edge; `unit`, moreover each pair of nodes holds at most one;
// `sweepable`, `plain` but for edges removed since the index's body was
// built, whose tuples the sweeps leave out (`SweepChanges`); `exists`, it
// counts 1 between two nodes with an admitted edge between them, whatever
// their number. A `Chord` is an edge pattern counted by existence between two
// children of one variable (`middle`, then the root of its tree), over the
// edge patterns `to_first` and `to_second` that join them to it: a triangle
// that the middle's weights take in one joint message. The store's kinds of
// edges (`StoreEdgeKinds`) decide whether an edge pattern's direction needs a
// test edge by edge.
//
// `tree_shape` with `folded` (a variable that `fold_variable` merged into
// another) lets that variable stand in no edge pattern, and edge patterns
// join a variable to itself or a pair of variables again. One edge pattern
// counted by existence may join the two neighbours of a variable (a chord),
// which then roots its tree.
//
// `SweepChanges` finds the body's tuples of removed edges in one pass over
// the body (none when no edge is removed); the added tuples it gives leave out
// the edges removed again. The counter's `set_sweep_changes(false)` walks an
// edge pattern over an index with changes through its iterator, as when it is
// not sweepable, and `set_sweep_bundles(false)` reads a pair of edge patterns
// on one pair of variables pair by pair instead of together (`sweep_bundle`);
// tests compare the routes. The destructor hands the per-node arrays back to
// the thread's scratch.
#include "runtime/ltj/tree_count.hpp"

#include <algorithm>
#include <exception>
#include <numeric>
#include <tuple>

#include "runtime/engine/match_element.hpp"
#include "runtime/ltj/ltj_algorithm.hpp"
#include "store/lazy_graph_store.hpp"

namespace kelvra::runtime::ltj {

namespace {

// The orderings a sweep under one label reads: label, source, target and
// label, target, source.
constexpr std::size_t kPso = 3;
constexpr std::size_t kPos = 2;
// The target-first ordering: target, label, source.
constexpr std::size_t kOps = 5;
static_assert(ORDERS[kPso] == std::array<std::uint8_t, 3>{1, 0, 2} &&
              ORDERS[kPos] == std::array<std::uint8_t, 3>{1, 2, 0} &&
              ORDERS[kOps] == std::array<std::uint8_t, 3>{2, 1, 0});

// Per-node scratch kept by the thread between counts: a count's weights
// and sums are held densely by node id, and arrays of the graph's size,
// fresh for every count, cost more to allocate and clear than the count
// reads. The wide arrays are kept all zero; the marks keep the round of
// their last use, so that a later count's rounds stay above every mark.
// The lists of node ids a count grows (its supports and parents) are kept
// empty with the room they grew to, so that a later count does not grow
// them afresh through new memory.
struct Marks {
    std::vector<std::uint32_t> marks;
    std::uint32_t round = 0;
};
struct Scratch {
    std::vector<std::vector<std::uint64_t>> wide;
    std::vector<Marks> marks;
    std::vector<std::vector<std::uint32_t>> lists;
};
// Enough for the counts alive at once: a comparison counted apart runs two.
constexpr std::size_t kKeptWide = 4;
constexpr std::size_t kKeptMarks = 2;
constexpr std::size_t kKeptLists = 8;
// Marks hold a round shifted left by one; a round past this starts afresh.
constexpr std::uint32_t kLastRound = std::uint32_t{1} << 30;

Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

std::vector<std::uint64_t> take_wide() {
    std::vector<std::vector<std::uint64_t>>& wide = scratch().wide;
    if (wide.empty()) return {};
    std::vector<std::uint64_t> out = std::move(wide.back());
    wide.pop_back();
    return out;
}

// `v` must be all zero.
void give_wide(std::vector<std::uint64_t>& v) {
    std::vector<std::vector<std::uint64_t>>& wide = scratch().wide;
    if (v.capacity() != 0 && wide.size() < kKeptWide) wide.push_back(std::move(v));
    v = {};
}

std::vector<std::uint32_t> take_list() {
    std::vector<std::vector<std::uint32_t>>& lists = scratch().lists;
    if (lists.empty()) return {};
    std::vector<std::uint32_t> out = std::move(lists.back());
    lists.pop_back();
    return out;
}

// Leaves `v` empty.
void give_list(std::vector<std::uint32_t>& v) {
    std::vector<std::vector<std::uint32_t>>& lists = scratch().lists;
    v.clear();
    if (v.capacity() != 0 && lists.size() < kKeptLists) lists.push_back(std::move(v));
    v = {};
}

// The number of distinct labels of the body of `index`.
std::uint32_t body_label_count(const TripleIndex& index) {
    if (const CompactTripleIndex* c = index.compact()) return c->trie_for_search(kPso).first_level_size();
    const ArrayRepr* a = index.array();
    if (a == nullptr) return 0;
    std::uint32_t n = 0;
    const std::vector<EdgeTuple>& list = a->lists[kPso];
    for (std::size_t i = 0; i < list.size(); ++n) i = range_for_key(list, i, list.size(), 0, list[i][0]).second;
    return n;
}

// Whether every edge of `index` stands under one label, so that its tuples
// are its edges (in each direction the index holds): the body holds at most
// one label, and the changes add no edge under two.
bool one_label_per_edge(const TripleIndex& index) {
    if (index.labels.size() <= 1) return true;
    if (body_label_count(index) > 1) return false;
    const std::vector<EdgeTuple>& added = index.delta.added[0];
    if (std::all_of(added.begin(), added.end(), [&](const EdgeTuple& t) { return t[1] == added.front()[1]; })) {
        return true;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> labelled;
    labelled.reserve(added.size());
    for (const EdgeTuple& t : added) labelled.emplace_back(t[3], t[1]);
    std::sort(labelled.begin(), labelled.end());
    labelled.erase(std::unique(labelled.begin(), labelled.end()), labelled.end());
    return std::adjacent_find(labelled.begin(), labelled.end(),
                              [](const auto& a, const auto& b) { return a.first == b.first; }) == labelled.end();
}

std::uint8_t find_root(std::vector<std::uint8_t>& parent, std::uint8_t v) {
    while (parent[v] != v) {
        parent[v] = parent[parent[v]];
        v = parent[v];
    }
    return v;
}

}  // namespace

std::optional<std::pair<std::vector<LtjIterator>, std::vector<const TripleIndex*>>> tree_iterators(
    const Decomposition& d, const TripleIndex& index, const TripleIndex* anydir) {
    std::vector<LtjIterator> iterators;
    std::vector<const TripleIndex*> walked;
    iterators.reserve(d.triples.size());
    for (std::size_t k = 0; k < d.triples.size(); ++k) {
        const bool any = d.edges[k].kind == EdgeKind::AnyDirection;
        if (any && anydir == nullptr) return std::nullopt;
        walked.push_back(any ? anydir : &index);
        iterators.emplace_back(d.triples[k], *walked.back());
    }
    return std::pair{std::move(iterators), std::move(walked)};
}

Decomposition fold_variable(const Decomposition& d, std::uint8_t kept, std::uint8_t gone) {
    Decomposition out = d;
    const auto fold = [&](std::uint8_t& v) {
        if (v == gone) v = kept;
    };
    for (TriplePattern& t : out.triples) {
        for (Term& term : t.terms) {
            if (term.is_var && term.var_number() == gone) term = Term::var(kept);
        }
    }
    for (EdgeRecord& e : out.edges) {
        fold(e.s);
        fold(e.o);
    }
    for (ExtractedFilter& f : out.filters) {
        for (std::uint8_t& v : f.vars) fold(v);
        fold(f.kind.var);
        if (auto* same = std::get_if<SameNodeFilter>(&f.kind.test)) fold(same->other);
    }
    return out;
}

std::optional<TreeShape> tree_shape(const Decomposition& d, std::optional<std::uint8_t> key,
                                    std::span<const VarValue> pins, std::span<LtjIterator> iterators,
                                    std::span<const TripleIndex* const> walked, StoreEdgeKinds kinds,
                                    std::optional<std::uint8_t> folded, std::span<const std::uint8_t> exists) {
    if (!exists.empty() && exists.size() != d.triples.size()) return std::nullopt;
    const auto by_existence = [&](std::size_t k) { return !exists.empty() && exists[k] != 0; };
    if (!pins.empty() || d.triples.empty() || d.edges.size() != d.triples.size()) return std::nullopt;
    const std::size_t n = d.names.size();
    // Per variable: 0 unused, 1 node variable, 2 label variable of one edge pattern.
    std::vector<std::uint8_t> role(n, 0);
    std::vector<std::uint8_t> parent(n);
    std::iota(parent.begin(), parent.end(), std::uint8_t{0});
    TreeShape shape;
    shape.nodes.resize(n);
    std::vector<std::vector<std::uint32_t>> incident(n);
    // Per edge pattern of the forest: the further edge patterns on its pair.
    std::vector<std::vector<std::uint32_t>> extra(d.triples.size());
    // Edge patterns by existence that close a cycle, looked at once the
    // forest is known.
    std::vector<std::uint32_t> closing;
    for (std::size_t k = 0; k < d.triples.size(); ++k) {
        const TriplePattern& t = d.triples[k];
        const EdgeRecord& e = d.edges[k];
        const Term& s = t.at(SpoPos::S);
        const Term& o = t.at(SpoPos::O);
        const Term& p = t.at(SpoPos::P);
        if (!s.is_var || !o.is_var || s.var_number() != e.s || o.var_number() != e.o || (e.s == e.o && !folded) ||
            e.s >= n || e.o >= n) {
            return std::nullopt;
        }
        if (p.is_var) {
            const auto* f = std::get_if<FreeLabel>(&e.label_req);
            if (f == nullptr || f->label_var != p.var_number() || role[p.var_number()] != 0 ||
                !d.is_hidden(p.var_number())) {
                return std::nullopt;
            }
            role[p.var_number()] = 2;
        } else if (std::holds_alternative<FreeLabel>(e.label_req)) {
            return std::nullopt;
        }
        for (const std::uint8_t v : {e.s, e.o}) {
            if (role[v] == 2) return std::nullopt;
            role[v] = 1;
        }
        if (e.s == e.o) {
            if (!folded && !by_existence(k)) return std::nullopt;
            shape.nodes[e.s].loops.push_back(static_cast<std::uint32_t>(k));
        } else if (const std::uint8_t a = find_root(parent, e.s), b = find_root(parent, e.o); a != b) {
            if (by_existence(k)) return std::nullopt;
            parent[a] = b;
            incident[e.s].push_back(static_cast<std::uint32_t>(k));
            incident[e.o].push_back(static_cast<std::uint32_t>(k));
        } else {
            // An edge pattern between variables already joined closes a
            // cycle, unless (after a fold) it repeats an edge pattern's pair.
            const auto same_pair = std::find_if(incident[e.s].begin(), incident[e.s].end(), [&](std::uint32_t j) {
                return d.edges[j].s == e.o || d.edges[j].o == e.o;
            });
            if (same_pair != incident[e.s].end() && (folded || by_existence(k))) {
                extra[*same_pair].push_back(static_cast<std::uint32_t>(k));
            } else if (by_existence(k)) {
                closing.push_back(static_cast<std::uint32_t>(k));
            } else {
                return std::nullopt;
            }
        }

        const bool direction_free = e.kind == EdgeKind::AnyDirection ||
                                    (e.kind == EdgeKind::Undirected ? !kinds.directed : !kinds.undirected);
        const auto* free = std::get_if<FreeLabel>(&e.label_req);
        const bool one_label =
            std::holds_alternative<SingleLabel>(e.label_req) ||
            (free != nullptr && free->expr.is(types::LabelType::Kind::Star) && one_label_per_edge(*walked[k]));
        const bool sweepable = direction_free && e.check == nullptr && one_label;
        const bool plain = sweepable && iterators[k].counts_exactly();
        shape.sweepable.push_back(sweepable ? 1 : 0);
        shape.plain.push_back(plain ? 1 : 0);
        shape.unit.push_back(plain && iterators[k].distinct_triples() ? 1 : 0);
        shape.exists.push_back(by_existence(k) ? 1 : 0);
    }
    // A cycle edge pattern between two variables with a common neighbour.
    if (closing.size() > 1) return std::nullopt;
    for (const std::uint32_t k : closing) {
        const std::uint8_t x = d.edges[k].s;
        const std::uint8_t y = d.edges[k].o;
        const auto other = [&](std::uint32_t j, std::uint8_t v) { return d.edges[j].s == v ? d.edges[j].o : d.edges[j].s; };
        for (const std::uint32_t jx : incident[x]) {
            for (const std::uint32_t jy : incident[y]) {
                if (!shape.chord && other(jx, x) == other(jy, y) && extra[jx].empty() && extra[jy].empty()) {
                    shape.chord = TreeShape::Chord{k, other(jx, x), jx, jy};
                }
            }
        }
        if (!shape.chord) return std::nullopt;
    }
    for (const ExtractedFilter& f : d.filters) {
        if (f.vars.size() != 1 || f.vars[0] != f.kind.var || f.kind.var >= n || role[f.kind.var] != 1) {
            return std::nullopt;
        }
        shape.nodes[f.kind.var].filters.push_back(&f.kind);
    }
    for (std::size_t v = 0; v < n; ++v) {
        if (role[v] == 0 && v != folded) return std::nullopt;
    }
    if (key && (*key >= n || role[*key] != 1)) return std::nullopt;
    if (key && shape.chord) return std::nullopt;

    // Each tree is rooted at the key, or else away from its leaves (a leaf
    // that weighs 1 throughout sends its message by group sizes, which a
    // leaf at the root would not), then where most plain edge patterns have
    // the parent at their source (a message then reads its child's weights
    // source by source instead of adding into scattered parents), and among
    // those at its variable of most edge patterns.
    std::vector<std::uint8_t> visited(n, 0);
    std::vector<std::uint8_t> reached(n, 0);
    std::vector<std::uint8_t> stack;
    const auto pulls = [&](std::uint8_t root) {
        std::size_t count = 0;
        std::fill(reached.begin(), reached.end(), std::uint8_t{0});
        stack.assign(1, root);
        reached[root] = 1;
        while (!stack.empty()) {
            const std::uint8_t v = stack.back();
            stack.pop_back();
            for (const std::uint32_t k : incident[v]) {
                const std::uint8_t c = d.edges[k].s == v ? d.edges[k].o : d.edges[k].s;
                if (reached[c] != 0) continue;
                reached[c] = 1;
                if (shape.sweepable[k] != 0 && d.edges[k].s == v) ++count;
                stack.push_back(c);
            }
        }
        return count;
    };
    const auto root_tree = [&](std::uint8_t root) {
        shape.roots.push_back(root);
        // Depth first from the root; reversed, the visit lists children first.
        std::vector<std::uint8_t> pre{root};
        visited[root] = 1;
        for (std::size_t i = 0; i < pre.size(); ++i) {
            const std::uint8_t v = pre[i];
            for (const std::uint32_t k : incident[v]) {
                if (shape.nodes[v].up == k) continue;
                const std::uint8_t c = d.edges[k].s == v ? d.edges[k].o : d.edges[k].s;
                shape.nodes[v].children.push_back(k);
                shape.nodes[c].up = k;
                shape.nodes[c].up_extra = extra[k];
                visited[c] = 1;
                pre.push_back(c);
            }
        }
        shape.order.insert(shape.order.end(), pre.rbegin(), pre.rend());
    };
    if (key) root_tree(*key);
    if (shape.chord) root_tree(shape.chord->middle);
    for (std::size_t v = 0; v < n; ++v) {
        if (role[v] != 1 || visited[v] != 0) continue;
        std::uint8_t best = static_cast<std::uint8_t>(v);
        std::size_t best_pulls = pulls(best);
        const auto inner = [&](std::size_t u) { return incident[u].size() > 1; };
        // The tree of v: every variable with v's union-find root.
        const std::uint8_t tree = find_root(parent, best);
        for (std::size_t u = v + 1; u < n; ++u) {
            const auto cand = static_cast<std::uint8_t>(u);
            if (role[u] != 1 || find_root(parent, cand) != tree) continue;
            const std::size_t p = pulls(cand);
            if (inner(u) != inner(best) ? inner(u)
                                        : p > best_pulls ||
                                              (p == best_pulls && incident[u].size() > incident[best].size())) {
                best = cand;
                best_pulls = p;
            }
        }
        root_tree(best);
    }
    return shape;
}

namespace {

// Per second-level value of trie `t` under the first-level value `first`,
// ascending: `visit(value, begin, end)` with its third-level group [begin, end).
template <class Visit>
void sweep_under(const CompactTrie& t, std::uint32_t first, Visit&& visit) {
    if (t.values.empty()) return;
    const std::optional<CompactTrie::Found> found = t.seek(first, 0, t.first_level_size() - 1);
    if (!found || found->value != first) return;
    const std::uint32_t begin = t.child_start(found->pos);
    const std::uint32_t end = t.group_end(begin);
    std::uint32_t leaf = t.child_start(begin);
    for (std::uint32_t p = begin; p < end; ++p) {
        const std::uint32_t leaf_end = t.group_end(leaf);
        visit(t.values.get(p), leaf, leaf_end);
        leaf = leaf_end;
    }
}


// The part of `list` under `label` (all of it when absent), from an ordering
// that starts with the label when one is given.
std::span<const EdgeTuple> label_part(const std::vector<EdgeTuple>& list, std::optional<std::uint32_t> label) {
    if (!label) return list;
    const auto [lo, hi] = range_for_key(list, 0, list.size(), 0, *label);
    return std::span<const EdgeTuple>(list).subspan(lo, hi - lo);
}

// Every (source, label, target) triple of the body of `index` under `label`
// (under any label when absent), ascending by source, then label, then
// target: `begin_source(source)` once per source, then, when it answers
// true, `visit(source, label, target, tuples)` for each of the source's
// triples. One pass over the body's source-first ordering, O(tuples), with
// no search; the index's changes on top of its body are not read.
template <class BeginSource, class Visit>
void body_triples(const TripleIndex& index, std::optional<std::uint32_t> label, BeginSource&& begin_source,
                  Visit&& visit) {
    // Under one label, the label-first ordering holds its tuples together
    // (the compact one counts triples, each then one tuple).
    const CompactTripleIndex* c = index.compact();
    if (label && c != nullptr && c->distinct_triples()) {
        const CompactTrie& t = c->trie(kPso);
        sweep_under(t, *label, [&](std::uint32_t s, std::uint32_t begin, std::uint32_t end) {
            if (!begin_source(s)) return;
            for (std::uint32_t r = begin; r < end; ++r) visit(s, *label, t.values.get(r), 1u);
        });
        return;
    }
    if (const ArrayRepr* a = index.array(); label && a != nullptr) {
        const std::span<const EdgeTuple> range = label_part(a->lists[kPso], label);
        for (std::size_t i = 0; i < range.size();) {
            const std::uint32_t s = range[i][1];
            const bool wanted = begin_source(s);
            for (; i < range.size() && range[i][1] == s;) {
                const std::uint32_t o = range[i][2];
                std::size_t j = i + 1;
                while (j < range.size() && range[j][1] == s && range[j][2] == o) ++j;
                if (wanted) visit(s, *label, o, static_cast<std::uint32_t>(j - i));
                i = j;
            }
        }
        return;
    }
    if (c != nullptr) {
        const CompactTrie& t = c->trie(0);
        if (t.values.empty()) return;
        const std::vector<std::uint32_t>& starts = t.first_starts();
        const std::uint32_t d1 = t.first_level_size();
        const auto base = static_cast<std::uint32_t>(t.leaf_base);
        auto leaf = base;
        for (std::uint32_t p = 0; p < d1; ++p) {
            const std::uint32_t s = t.values.get(p);
            const bool wanted = begin_source(s);
            // The label groups of s in order, each owning the next leaf group.
            for (std::uint32_t q = starts[p]; q < starts[p + 1]; ++q) {
                const std::uint32_t end = t.group_end(leaf);
                const std::uint32_t l = t.values.get(q);
                if (wanted && (!label || l == *label)) {
                    // The group's leaf offsets, checked once for all its leaves.
                    const HeldArray<std::uint32_t>& at = c->offsets_in(leaf - base, end - base);
                    for (std::uint32_t r = leaf; r < end; ++r)
                        visit(s, l, t.values.get(r), at[r - base + 1] - at[r - base]);
                }
                leaf = end;
            }
        }
        return;
    }
    if (const ArrayRepr* a = index.array()) {
        const std::vector<EdgeTuple>& list = a->lists[0];
        for (std::size_t i = 0; i < list.size();) {
            const std::uint32_t s = list[i][0];
            if (!begin_source(s)) {
                while (i < list.size() && list[i][0] == s) ++i;
                continue;
            }
            for (; i < list.size() && list[i][0] == s;) {
                const std::uint32_t l = list[i][1];
                const std::uint32_t o = list[i][2];
                std::size_t j = i + 1;
                while (j < list.size() && list[j][0] == s && list[j][1] == l && list[j][2] == o) ++j;
                if (!label || l == *label) visit(s, l, o, static_cast<std::uint32_t>(j - i));
                i = j;
            }
        }
    }
}

// Per first-level value of a compact trie whose second level is the label,
// the sum of `tuples(first, end)` over its leaf groups [first, end) under
// `label` (any label when absent), ascending: `visit(value, sum)` for each
// value whose sum is nonzero.
template <class Tuples, class Visit>
void sweep_first_level(const CompactTrie& t, std::optional<std::uint32_t> label, Tuples&& tuples, Visit&& visit) {
    if (t.values.empty()) return;
    const std::vector<std::uint32_t>& starts = t.first_starts();
    const std::uint32_t d1 = t.first_level_size();
    auto leaf = static_cast<std::uint32_t>(t.leaf_base);
    for (std::uint32_t p = 0; p < d1; ++p) {
        std::uint32_t n = 0;
        for (std::uint32_t q = starts[p]; q < starts[p + 1]; ++q) {
            const std::uint32_t end = t.group_end(leaf);
            if (!label || t.values.get(q) == *label) n += tuples(leaf, end);
            leaf = end;
        }
        if (n != 0) visit(t.values.get(p), n);
    }
}

// Per source of the body of `index`, its number of tuples under `label`
// (under any label when absent), ascending by source: `visit(source,
// tuples)` for each source that has any. Like `body_triples`, the body alone.
template <class Visit>
void body_sources(const TripleIndex& index, std::optional<std::uint32_t> label, Visit&& visit) {
    if (const CompactTripleIndex* c = index.compact(); label && c != nullptr && c->distinct_triples()) {
        sweep_under(c->trie(kPso), *label,
                    [&](std::uint32_t s, std::uint32_t begin, std::uint32_t end) { visit(s, end - begin); });
        return;
    }
    if (const CompactTripleIndex* c = index.compact()) {
        // The sweep reads the leaf groups of every source: the leaf offsets
        // are checked once, whole, and read in place.
        const CompactTrie& t = c->trie(0);
        const std::uint32_t* offsets = c->offsets().data();
        const auto base = static_cast<std::uint32_t>(t.leaf_base);
        sweep_first_level(
            t, label,
            [&](std::uint32_t first, std::uint32_t end) { return offsets[end - base] - offsets[first - base]; },
            visit);
        return;
    }
    std::uint32_t at = 0;
    std::uint32_t n = 0;
    body_triples(
        index, label, [](std::uint32_t) { return true; },
        [&](std::uint32_t s, std::uint32_t, std::uint32_t, std::uint32_t tuples) {
            if (n != 0 && s != at) {
                visit(at, n);
                n = 0;
            }
            at = s;
            n += tuples;
        });
    if (n != 0) visit(at, n);
}

// `body_sources` by target, read from the target-first ordering: false,
// with nothing visited, when the body is compact, a triple may hold several
// edges (that ordering counts triples, not tuples) and several labels stand
// in the body (the surplus edges are then not known per label at once).
template <class Visit>
bool body_targets(const TripleIndex& index, std::optional<std::uint32_t> label, Visit&& visit) {
    if (const CompactTripleIndex* c = index.compact()) {
        // The edges beyond the first of each triple, by target: found in the
        // source-first ordering's leaves, whose edge counts it keeps.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> surplus;
        if (!c->distinct_triples()) {
            if (body_label_count(index) > 1) return false;
            const CompactTrie& t = c->trie(0);
            const std::span<const std::uint32_t> offsets = c->offsets().span();
            for (std::size_t i = 0; i + 1 < offsets.size(); ++i) {
                if (offsets[i + 1] - offsets[i] > 1) {
                    surplus.emplace_back(t.values.get(t.leaf_base + i), offsets[i + 1] - offsets[i] - 1);
                }
            }
            std::sort(surplus.begin(), surplus.end());
        }
        std::size_t at = 0;
        const auto with_surplus = [&](std::uint32_t o, std::uint32_t n) {
            while (at < surplus.size() && surplus[at].first < o) ++at;
            for (; at < surplus.size() && surplus[at].first == o; ++at) n += surplus[at].second;
            visit(o, n);
        };
        if (label) {
            sweep_under(c->trie(kPos), *label,
                        [&](std::uint32_t o, std::uint32_t begin, std::uint32_t end) { with_surplus(o, end - begin); });
            return true;
        }
        sweep_first_level(
            c->trie(kOps), label, [](std::uint32_t first, std::uint32_t end) { return end - first; }, with_surplus);
        return true;
    }
    const ArrayRepr* a = index.array();
    if (a == nullptr) return false;
    // The target stands after the label under one label, first otherwise.
    const std::span<const EdgeTuple> list = label ? label_part(a->lists[kPos], label) : a->lists[kOps];
    const std::size_t col = label ? 1 : 0;
    for (std::size_t i = 0; i < list.size();) {
        const std::uint32_t o = list[i][col];
        const std::size_t from = i;
        while (i < list.size() && list[i][col] == o) ++i;
        visit(o, static_cast<std::uint32_t>(i - from));
    }
    return true;
}


bool same_triple(const EdgeTuple& a, const EdgeTuple& b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }
bool triple_below(const EdgeTuple& a, const EdgeTuple& b) {
    return a[0] != b[0] ? a[0] < b[0] : (a[1] != b[1] ? a[1] < b[1] : a[2] < b[2]);
}

// Per-key tuple counts from a body, ascending by key, merged with the
// change lists' tuples at column `col` of `plus` (added, counted in) and
// `minus` (removed, counted out), each sorted on that column: every key with
// a nonzero count goes to `visit(key, count)`, ascending.
template <class Visit>
class KeyCountMerge {
public:
    KeyCountMerge(std::span<const EdgeTuple> plus, std::span<const EdgeTuple> minus, std::size_t col, Visit& visit)
        : plus_(plus), minus_(minus), col_(col), visit_(visit) {}

    void body(std::uint32_t key, std::uint32_t n) {
        added_below(key);
        n += take(plus_, pi_, key);
        const std::uint32_t gone = take(minus_, mi_, key);
        n -= std::min(n, gone);
        if (n != 0) visit_(key, n);
    }
    void finish() { added_below(std::uint64_t{UINT32_MAX} + 1); }

private:
    // The keys below `bound` that only the added tuples hold.
    void added_below(std::uint64_t bound) {
        while (pi_ < plus_.size() && plus_[pi_][col_] < bound) {
            const std::uint32_t key = plus_[pi_][col_];
            std::uint32_t n = take(plus_, pi_, key);
            n -= std::min(n, take(minus_, mi_, key));
            if (n != 0) visit_(key, n);
        }
    }
    // The number of entries of `list` at `key`, from `at` on; `at` passes them.
    std::uint32_t take(std::span<const EdgeTuple> list, std::size_t& at, std::uint32_t key) const {
        while (at < list.size() && list[at][col_] < key) ++at;
        const std::size_t from = at;
        while (at < list.size() && list[at][col_] == key) ++at;
        return static_cast<std::uint32_t>(at - from);
    }

    std::span<const EdgeTuple> plus_;
    std::span<const EdgeTuple> minus_;
    std::size_t col_;
    Visit& visit_;
    std::size_t pi_ = 0;
    std::size_t mi_ = 0;
};

// Every (source, target) pair of `index` that holds a tuple under `label`
// (under any label when absent), grouped by source in ascending order,
// handed to `visit(source, target, tuples)` for each source that
// `want(source)` admits; a pair may come more than once (once per label,
// and once from the body and once from the changes), each time with a
// nonzero number of tuples. With `changes`, its added tuples count in and
// the body's tuples of removed edges count out.
template <class Want, class Visit>
void sweep_pairs(const TripleIndex& index, SweepChanges* changes, std::optional<std::uint32_t> label,
                 Want&& want, Visit&& visit) {
    if (changes == nullptr) {
        body_triples(index, label, want,
                     [&](std::uint32_t s, std::uint32_t, std::uint32_t o, std::uint32_t n) { visit(s, o, n); });
        return;
    }
    // Both change lists in the body walk's order: label (when fixed),
    // source, label, target.
    const std::size_t k = label ? kPso : 0;
    const std::size_t source_col = label ? 1 : 0;
    const std::span<const EdgeTuple> plus = label_part(changes->added(k), label);
    const std::span<const EdgeTuple> minus = label_part(changes->removed(k), label);
    std::size_t pi = 0;
    std::size_t mi = 0;
    // The added tuples of source s, one visit per triple, when it is wanted.
    const auto added_of = [&](std::uint32_t s, bool wanted) {
        while (pi < plus.size() && plus[pi][source_col] == s) {
            std::size_t j = pi + 1;
            while (j < plus.size() && same_triple(plus[j], plus[pi])) ++j;
            if (wanted) visit(s, plus[pi][2], static_cast<std::uint32_t>(j - pi));
            pi = j;
        }
    };
    // The sources below `bound` that only the added tuples hold.
    const auto added_below = [&](std::uint64_t bound) {
        while (pi < plus.size() && plus[pi][source_col] < bound) {
            const std::uint32_t s = plus[pi][source_col];
            added_of(s, want(s));
        }
    };
    body_triples(
        index, label,
        [&](std::uint32_t s) {
            added_below(s);
            const bool wanted = want(s);
            added_of(s, wanted);
            return wanted;
        },
        [&](std::uint32_t s, std::uint32_t l, std::uint32_t o, std::uint32_t n) {
            if (mi < minus.size()) {
                const EdgeTuple key = permute(EdgeTuple{{s, l, o, 0}}, k);
                while (mi < minus.size() && triple_below(minus[mi], key)) ++mi;
                for (; mi < minus.size() && n != 0 && same_triple(minus[mi], key); ++mi) --n;
            }
            if (n != 0) visit(s, o, n);
        });
    added_below(std::uint64_t{UINT32_MAX} + 1);
}

// Per source of `index`, its number of tuples under `label` (under any
// label when absent), ascending by source: `visit(source, tuples)` for each
// source that has any. With `changes` as `sweep_pairs` reads them.
template <class Visit>
[[gnu::noinline]] void sweep_sources_with_changes(const TripleIndex& index, SweepChanges& changes,
                                                  std::optional<std::uint32_t> label, Visit&& visit) {
    const std::size_t k = label ? kPso : 0;
    KeyCountMerge<Visit> merge(label_part(changes.added(k), label), label_part(changes.removed(k), label),
                               label ? 1 : 0, visit);
    body_sources(index, label, [&](std::uint32_t s, std::uint32_t n) { merge.body(s, n); });
    merge.finish();
}

template <class Visit>
void sweep_sources(const TripleIndex& index, SweepChanges* changes, std::optional<std::uint32_t> label,
                   Visit&& visit) {
    // The merge with unsaved changes stays out of line: inlined beside the
    // plain sweep it made the compiler lay out the plain sweep's loop worse.
    if (changes == nullptr) {
        body_sources(index, label, visit);
        return;
    }
    sweep_sources_with_changes(index, *changes, label, visit);
}

// `sweep_sources` by target, read from the target-first ordering: false,
// with nothing visited, where `body_targets` declines.
template <class Visit>
bool sweep_targets(const TripleIndex& index, SweepChanges* changes, std::optional<std::uint32_t> label,
                   Visit&& visit) {
    if (changes == nullptr) return body_targets(index, label, visit);
    const std::size_t k = label ? kPos : kOps;
    KeyCountMerge<Visit> merge(label_part(changes->added(k), label), label_part(changes->removed(k), label),
                               label ? 1 : 0, visit);
    if (!body_targets(index, label, [&](std::uint32_t o, std::uint32_t n) { merge.body(o, n); })) return false;
    merge.finish();
    return true;
}

}  // namespace

namespace {

// Membership in a set of edge ids, tested by a bit per id between the
// smallest and the largest (the ids are dense below the store's edge bound),
// or by the set when they spread too far.
class EdgeIdTest {
public:
    explicit EdgeIdTest(const EdgeIdSet& ids) : ids_(ids) {
        if (ids.empty()) return;
        low_ = *std::min_element(ids.begin(), ids.end());
        span_ = *std::max_element(ids.begin(), ids.end()) - low_;
        if (span_ >= kMaxBits) return;
        bits_.assign(std::size_t{span_} / 64 + 1, 0);
        for (const std::uint32_t e : ids) bits_[(e - low_) / 64] |= std::uint64_t{1} << ((e - low_) % 64);
    }
    bool contains(std::uint32_t e) const {
        // Below the smallest, the difference wraps above the span.
        const std::uint32_t at = e - low_;
        if (at > span_) return false;
        if (bits_.empty()) return ids_.contains(e);
        return (bits_[at / 64] >> (at % 64) & 1) != 0;
    }

private:
    static constexpr std::uint32_t kMaxBits = std::uint32_t{1} << 28;
    const EdgeIdSet& ids_;
    std::uint32_t low_ = 0;
    std::uint32_t span_ = 0;
    std::vector<std::uint64_t> bits_;
};

// Appends to `out` the tuples of the compact body `c` whose edge `gone`
// holds, in (source, label, target, edge) order: the positions of those
// edge ids, then one walk down trie 0 that stops at the last of them.
void compact_tuples_of(const CompactTripleIndex& c, const EdgeIdTest& gone, std::vector<EdgeTuple>& out) {
    const CompactTrie& t = c.trie(0);
    if (t.values.empty()) return;
    const HeldArray<std::uint32_t>& eids = c.eids();
    std::vector<std::uint32_t> hits;
    for (std::size_t j = 0; j < eids.size(); ++j) {
        if (gone.contains(eids[j])) hits.push_back(static_cast<std::uint32_t>(j));
    }
    const std::vector<std::uint32_t>& starts = t.first_starts();
    const std::uint32_t d1 = t.first_level_size();
    const auto leaf_base = static_cast<std::uint32_t>(t.leaf_base);
    const auto offsets = c.offsets().begin();
    std::size_t h = 0;
    auto leaf = leaf_base;
    for (std::uint32_t p = 0; p < d1 && h < hits.size(); ++p) {
        // The label groups of source p, each owning the next leaf group.
        for (std::uint32_t q = starts[p]; q < starts[p + 1] && h < hits.size(); ++q) {
            const std::uint32_t end = t.group_end(leaf);
            const auto last = offsets + (end - leaf_base);
            for (; h < hits.size() && hits[h] < *last; ++h) {
                // The triple whose edge ids hold the position.
                const auto triple = std::upper_bound(offsets + (leaf - leaf_base), last, hits[h]) - offsets - 1;
                out.push_back(EdgeTuple{{t.values.get(p), t.values.get(q),
                                         t.values.get(leaf_base + static_cast<std::uint32_t>(triple)),
                                         eids[hits[h]]}});
            }
            leaf = end;
        }
    }
}

}  // namespace

SweepChanges::SweepChanges(const TripleIndex& index) : delta_added_(&index.delta.added) {
    const TripleDelta& delta = index.delta;
    if (delta.removed.empty()) return;
    const EdgeIdTest gone(delta.removed);
    const std::vector<EdgeTuple>& added = delta.added[0];
    if (std::any_of(added.begin(), added.end(), [&](const EdgeTuple& t) { return gone.contains(t[3]); })) {
        std::vector<EdgeTuple> kept;
        for (const EdgeTuple& t : added) {
            if (!gone.contains(t[3])) kept.push_back(t);
        }
        added_kept_ = make_ordering_lists(kept);
    }
    // Both walks meet the tuples in ordering 0.
    std::vector<EdgeTuple>& found = removed_[0];
    if (const ArrayRepr* a = index.array()) {
        for (const EdgeTuple& t : a->lists[0]) {
            if (gone.contains(t[3])) found.push_back(t);
        }
    } else if (const CompactTripleIndex* c = index.compact()) {
        compact_tuples_of(*c, gone, found);
    }
    sorted_[0] = true;
}

const std::vector<EdgeTuple>& SweepChanges::removed(std::size_t k) {
    KELVRA_CHECK(k < kOrderCount, "an ordering number out of range");
    if (!sorted_[k]) {
        std::vector<EdgeTuple>& list = removed_[k];
        list.reserve(removed_[0].size());
        for (const EdgeTuple& t : removed_[0]) list.push_back(permute(t, k));
        std::sort(list.begin(), list.end());
        sorted_[k] = true;
    }
    return removed_[k];
}

template <model::GraphAccess G>
class TreeCounter<G>::Impl {
public:
    Impl(const G& store, const Decomposition& d, TreeShape shape, std::vector<LtjIterator> iterators,
         std::vector<const TripleIndex*> walked);
    // Hands the per-node arrays back to the thread's scratch.
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // The counter's public members, as the header describes them.
    std::optional<TreeCount> run(std::optional<std::uint8_t> key, Budget& budget,
                                 std::optional<std::uint8_t> first_by);
    void set_sweep_changes(bool on) { sweep_changes_ = on; }
    void set_sweep_bundles(bool on) { sweep_bundles_ = on; }

private:
    // The number of triples of the compact index `c` that edge pattern k
    // reads: those under its label, or all.
    std::uint64_t triples_read(const CompactTripleIndex& c, std::uint32_t k) const;

    // A leaf's label filter that every live node passes tests nothing: the
    // leaf then weighs 1 throughout. Asked only where the compact index
    // holds no more distinct nodes at the leaf's end of its edge pattern
    // than the label has carriers, and at least as many triples under the
    // pattern's label, since listing the live nodes costs about as much as
    // testing the filter on each triple.
    void drop_vacuous_label_filters();
    // How many live nodes carry `label` (nothing when none does), and how
    // many live nodes there are: counted by the store where it can, without
    // listing them.
    std::optional<std::size_t> label_carriers(std::string_view label) const;
    std::size_t live_nodes() const;

    // Orders the groups stably by the first node recorded for each, a group
    // without one last: a counting sort, linear in the groups and the nodes.
    void order_by_first(std::vector<std::pair<std::uint32_t, std::uint64_t>>& groups) const;

    // A variable's weights: per node of `support` (ascending) its weight,
    // held densely by node id.
    struct Weights {
        std::vector<std::uint32_t> support;
        std::vector<std::uint64_t> dense;
        std::uint64_t at(std::uint32_t x) const { return x < dense.size() ? dense[x] : 0; }

        // A message walks its parents in ascending order beside `support`,
        // from position s on: the weights of the support nodes it passes
        // are cleared, and s moves past x when x is one of them. `Past`
        // when no support node is left, so no later parent meets one.
        enum class Meet : std::uint8_t { Met, Missed, Past };
        Meet meet(std::size_t& s, std::uint32_t x) {
            while (s < support.size() && support[s] < x) dense[support[s++]] = 0;
            if (s == support.size()) return Meet::Past;
            if (support[s] != x) return Meet::Missed;
            ++s;
            return Meet::Met;
        }
    };

    // Clears the weights and hands their array back to the thread's scratch.
    void release(Weights& w);

    // The two node positions of edge pattern k: the one toward variable v first.
    std::pair<SpoPos, SpoPos> positions(std::uint32_t k, std::uint8_t v) const;
    std::uint8_t other_end(std::uint32_t k, std::uint8_t v) const;

    bool passes(std::uint8_t v, std::uint32_t x) const;

    // A leaf without filters or loops weighs 1 on every node.
    bool uniform(std::uint8_t v) const;

    // The admitted edges of edge pattern k from `from` (at its S) to `to`
    // (at its O), its iterator at the root; 0 when there are none.
    std::uint64_t pair_matches(std::uint32_t k, std::uint32_t from, std::uint32_t to);

    // The admitted edges of edge pattern k once its iterator, bound at one
    // node position, binds `value` at the other `pos` (present there); at
    // most 1 for an edge pattern counted by existence.
    std::uint64_t edge_matches(std::uint32_t k, SpoPos pos, std::uint32_t value);

    // The weight of variable v at x, read without the leaf cache.
    std::uint64_t weight_of(std::uint8_t v, std::uint32_t x);

    // The joint message of the chord's two children to the middle (`acc`,
    // as `message` describes): per node z of the middle, the sum over its
    // neighbours x at the first child and y at the second with an admitted
    // chord edge between them of their weights times their admitted edges to z.
    void chord_message(Weights& acc, bool first);

    // The product over the loops of `v` of their admitted edges at x.
    std::uint64_t loop_weight(std::uint8_t v, std::uint32_t x);

    // The product over the further edge patterns between child `c` and its
    // parent of their admitted edges between x (at c) and y (at the parent).
    std::uint64_t extra_weight(std::uint8_t c, std::uint32_t x, std::uint32_t y);

    // The weight of the child `c` at `x`: a leaf's filters are tested once per node.
    std::uint64_t child_weight(std::uint8_t c, std::uint32_t x);

    // The admitted edges of edge pattern k with both node positions bound,
    // tested edge by edge as the search's leaf does.
    std::uint64_t admitted(std::uint32_t k);

    // Multiplies into `acc` (densely, over `support`) the message of child
    // `c` along edge pattern k to its parent: per parent node the sum of the
    // child's weights over the admitted edges between them. On the first
    // message (`first`) the support is the parent nodes with a nonzero sum.
    void message(std::uint8_t c, std::uint32_t k, Weights& acc, bool first);

    // Folds the sum m of parent node y into `acc` and keeps y in `kept_`
    // while it weighs anything (as `message` describes).
    void fold_sum(Weights& acc, std::uint32_t y, std::uint64_t m, bool first);

    // Ends a message walked parent by parent: the parents of `acc` from
    // position s on had no sum, and `kept_` becomes its support.
    void end_message(Weights& acc, std::size_t s, bool first);

    // `message` walked from the child's side: each child node with a nonzero
    // weight adds it, times the admitted edges, to each parent node it
    // reaches.
    void spread(std::uint8_t c, std::uint32_t k, Weights& acc, bool first);

    // Adds `w` to the sum of parent node y, reached from child node x.
    void add_sum(std::uint32_t y, std::uint32_t x, std::uint64_t w, bool record);

    // `message` for a sweepable edge pattern, read in one pass over its
    // index's body merged with the changes on top of it: the admitted edges
    // between two nodes are its tuples between them.
    void sweep(std::uint8_t c, std::uint32_t k, Weights& acc, bool first);

    // `message` for an edge pattern k with one further edge pattern on the
    // pair, both sweepable under one label each over the same compact body
    // without changes: per source u of k under its label, its targets are
    // merged with its targets (same direction) or sources (the other
    // direction) under the other's label, read in one pass over the tuples
    // of the two labels in the label-first orderings; a pair's count is the
    // product of its edges under each. False, with nothing done, for other
    // shapes.
    bool sweep_bundle(std::uint8_t c, std::uint32_t k, Weights& acc, bool first);

    // The changes of the index edge pattern k walks, made on first use;
    // null when the index has none.
    SweepChanges* changes_for(std::uint32_t k);

    // Folds the parent sums of a message (`sums_` over `touched_`) into
    // `acc`, as `message` describes, and clears them.
    void gather(Weights& acc, bool first);

    // The weights of `v` from its children's, which are released.
    void weigh(std::uint8_t v);

    // The weights of a variable that stands in its own loops alone.
    void weigh_alone(std::uint8_t v);

    const G& store_;
    const Decomposition& d_;
    TreeShape shape_;
    std::vector<LtjIterator> iterators_;
    std::vector<const TripleIndex*> walked_;
    std::vector<Weights> weights_;
    // Per node of the key: the smallest node of `first_by_` that counts toward it.
    std::optional<std::uint8_t> first_by_;
    std::vector<std::uint32_t> firsts_;
    // Per node of the leaf whose message runs: whether it passes its filters.
    std::vector<std::uint32_t> leaf_pass_;
    // Numbers the messages, so that `leaf_pass_` needs no clearing between
    // them: an entry holds its round shifted left and whether it passes.
    std::uint32_t leaf_round_ = 0;
    std::vector<std::uint32_t> parents_;
    std::vector<std::uint32_t> children_;
    std::vector<std::uint32_t> seconds_;
    std::vector<std::uint64_t> second_weights_;
    std::vector<std::uint32_t> kept_;
    std::vector<std::uint64_t> sums_;
    std::vector<std::uint32_t> touched_;
    std::vector<std::uint32_t> eids_;
    std::vector<std::uint32_t> labels_;
    bool sweep_changes_ = true;
    bool sweep_bundles_ = true;
    std::vector<std::pair<const TripleIndex*, std::unique_ptr<SweepChanges>>> changes_;
};

template <model::GraphAccess G>
TreeCounter<G>::Impl::Impl(const G& store, const Decomposition& d, TreeShape shape,
                            std::vector<LtjIterator> iterators, std::vector<const TripleIndex*> walked)
    : store_(store),
      d_(d),
      shape_(std::move(shape)),
      iterators_(std::move(iterators)),
      walked_(std::move(walked)),
      weights_(d.names.size()) {
    drop_vacuous_label_filters();
    sums_ = take_wide();
    touched_ = take_list();
    kept_ = take_list();
    parents_ = take_list();
    std::vector<Marks>& kept = scratch().marks;
    if (!kept.empty()) {
        leaf_pass_.swap(kept.back().marks);
        leaf_round_ = kept.back().round;
        kept.pop_back();
    }
    if (leaf_round_ >= kLastRound) {
        std::fill(leaf_pass_.begin(), leaf_pass_.end(), 0);
        leaf_round_ = 0;
    }
}

template <model::GraphAccess G>
TreeCounter<G>::Impl::~Impl() {
    // A count cut short by an exception may leave entries set.
    if (std::uncaught_exceptions() != 0) return;
    for (const std::uint32_t y : touched_) {
        if (y < sums_.size()) sums_[y] = 0;
    }
    give_wide(sums_);
    give_list(touched_);
    give_list(kept_);
    give_list(parents_);
    for (Weights& w : weights_) release(w);
    std::vector<Marks>& kept = scratch().marks;
    if (leaf_pass_.capacity() != 0 && kept.size() < kKeptMarks) kept.push_back(Marks{std::move(leaf_pass_), leaf_round_});
}

template <model::GraphAccess G>
void TreeCounter<G>::Impl::release(Weights& w) {
    for (const std::uint32_t x : w.support) {
        if (x < w.dense.size()) w.dense[x] = 0;
    }
    give_wide(w.dense);
    give_list(w.support);
}

template <model::GraphAccess G>
std::optional<TreeCount> TreeCounter<G>::Impl::run(std::optional<std::uint8_t> key, Budget& budget,
                                             std::optional<std::uint8_t> first_by) {
    first_by_ = first_by;
    TreeCount out;
    out.total = 1;
    std::uint64_t others = 1;
    std::size_t at = 0;
    for (const std::uint8_t root : shape_.roots) {
        // The order lists each tree's variables together, its root last.
        for (;; ++at) {
            if (budget.expired()) return std::nullopt;
            const std::uint8_t v = shape_.order[at];
            weigh(v);
            if (v == root) break;
        }
        ++at;
        const Weights& w = weights_[root];
        std::uint64_t sum = 0;
        for (const std::uint32_t x : w.support) sum += w.at(x);
        out.total *= sum;
        if (key && root == *key) {
            for (const std::uint32_t x : w.support) {
                if (w.at(x) != 0) out.groups.emplace_back(x, w.at(x));
            }
        } else {
            others *= sum;
        }
    }
    if (first_by && !out.groups.empty()) order_by_first(out.groups);
    if (others != 1) {
        for (auto& g : out.groups) g.second *= others;
        std::erase_if(out.groups, [](const auto& g) { return g.second == 0; });
    }
    return out;
}

template <model::GraphAccess G>
std::uint64_t TreeCounter<G>::Impl::triples_read(const CompactTripleIndex& c, std::uint32_t k) const {
    const Term& p = d_.triples[k].at(SpoPos::P);
    const CompactTrie& t = c.trie(kPso);
    if (p.is_var) return t.values.size() - t.leaf_base;
    std::uint64_t n = 0;
    sweep_under(t, p.value, [&](std::uint32_t, std::uint32_t begin, std::uint32_t end) { n += end - begin; });
    return n;
}

template <model::GraphAccess G>
std::optional<std::size_t> TreeCounter<G>::Impl::label_carriers(std::string_view label) const {
    if constexpr (requires { store_.count_nodes_with_label(label); }) {
        const std::size_t n = store_.count_nodes_with_label(label);
        return n == 0 ? std::nullopt : std::optional<std::size_t>(n);
    } else {
        const std::optional<model::IdList> carriers = store_.nodes_with_label(label);
        return carriers ? std::optional<std::size_t>(carriers->size()) : std::nullopt;
    }
}

template <model::GraphAccess G>
std::size_t TreeCounter<G>::Impl::live_nodes() const {
    if constexpr (requires { store_.live_node_count(); }) {
        return store_.live_node_count();
    } else {
        return store_.nodes().size();
    }
}

template <model::GraphAccess G>
void TreeCounter<G>::Impl::drop_vacuous_label_filters() {
    std::optional<std::size_t> live;
    for (std::size_t v = 0; v < shape_.nodes.size(); ++v) {
        TreeShape::Node& node = shape_.nodes[v];
        if (!node.children.empty() || !node.loops.empty() || !node.up || !node.up_extra.empty()) continue;
        const CompactTripleIndex* c = walked_[*node.up]->compact();
        if (c == nullptr) continue;
        const bool at_source = d_.edges[*node.up].s == v;
        const std::uint32_t ends = c->trie_for_search(at_source ? 0 : 4).first_level_size();
        static_assert(ORDERS[4][0] == 2);
        std::erase_if(node.filters, [&](const FilterKind* f) {
            const auto* l = std::get_if<LabelFilter>(&f->test);
            if (l == nullptr || !(l->as_type == types::LabelType::label(l->name))) return false;
            const std::optional<std::size_t> carriers = label_carriers(l->name);
            if (!carriers || *carriers < ends || triples_read(*c, *node.up) < *carriers) return false;
            if (!live) live = live_nodes();
            return *carriers == *live;
        });
    }
}

template <model::GraphAccess G>
void TreeCounter<G>::Impl::order_by_first(std::vector<std::pair<std::uint32_t, std::uint64_t>>& groups) const {
    std::uint32_t top = 0;
    for (const auto& g : groups) {
        if (g.first < firsts_.size()) top = std::max(top, firsts_[g.first]);
    }
    const auto bucket = [&](std::uint32_t x) -> std::size_t {
        return x < firsts_.size() ? firsts_[x] : std::size_t{top} + 1;
    };
    std::vector<std::size_t> starts(std::size_t{top} + 3, 0);
    for (const auto& g : groups) ++starts[bucket(g.first) + 1];
    for (std::size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
    std::vector<std::pair<std::uint32_t, std::uint64_t>> sorted(groups.size());
    for (const auto& g : groups) sorted[starts[bucket(g.first)]++] = g;
    groups.swap(sorted);
}

template <model::GraphAccess G>
std::pair<SpoPos, SpoPos> TreeCounter<G>::Impl::positions(std::uint32_t k, std::uint8_t v) const {
    return d_.edges[k].s == v ? std::pair{SpoPos::S, SpoPos::O} : std::pair{SpoPos::O, SpoPos::S};
}

template <model::GraphAccess G>
std::uint8_t TreeCounter<G>::Impl::other_end(std::uint32_t k, std::uint8_t v) const {
    return d_.edges[k].s == v ? d_.edges[k].o : d_.edges[k].s;
}

template <model::GraphAccess G>
bool TreeCounter<G>::Impl::passes(std::uint8_t v, std::uint32_t x) const {
    for (const FilterKind* f : shape_.nodes[v].filters) {
        if (const auto* set = std::get_if<InSetFilter>(&f->test); set != nullptr && set->bits != nullptr) {
            if (!set->bit(x)) return false;
            continue;
        }
        if (!LtjAlgorithm<G>::eval_on_node(store_, *f, x)) return false;
    }
    return true;
}

template <model::GraphAccess G>
bool TreeCounter<G>::Impl::uniform(std::uint8_t v) const {
    const TreeShape::Node& node = shape_.nodes[v];
    return node.children.empty() && node.filters.empty() && node.loops.empty();
}

template <model::GraphAccess G>
std::uint64_t TreeCounter<G>::Impl::pair_matches(std::uint32_t k, std::uint32_t from, std::uint32_t to) {
    LtjIterator& it = iterators_[k];
    if (it.leap(SpoPos::S, from) != from) return 0;
    it.down(SpoPos::S, from);
    std::uint64_t n = 0;
    if (it.leap(SpoPos::O, to) == to) n = edge_matches(k, SpoPos::O, to);
    it.up();
    return n;
}

template <model::GraphAccess G>
std::uint64_t TreeCounter<G>::Impl::edge_matches(std::uint32_t k, SpoPos pos, std::uint32_t value) {
    LtjIterator& it = iterators_[k];
    const bool plain = shape_.plain[k] != 0;
    if (shape_.unit[k] != 0 || (plain && shape_.exists[k] != 0)) return 1;
    it.down(pos, value);
    std::uint64_t n = plain ? it.count_matches() : admitted(k);
    it.up();
    return shape_.exists[k] != 0 ? std::min<std::uint64_t>(n, 1) : n;
}

template <model::GraphAccess G>
std::uint64_t TreeCounter<G>::Impl::weight_of(std::uint8_t v, std::uint32_t x) {
    if (!shape_.nodes[v].children.empty()) return weights_[v].at(x);
    return passes(v, x) ? loop_weight(v, x) : 0;
}

template <model::GraphAccess G>
void TreeCounter<G>::Impl::chord_message(Weights& acc, bool first) {
    const TreeShape::Chord& chord = *shape_.chord;
    const std::uint8_t xv = other_end(chord.to_first, chord.middle);
    const std::uint8_t yv = other_end(chord.to_second, chord.middle);
    LtjIterator& ix = iterators_[chord.to_first];
    LtjIterator& iy = iterators_[chord.to_second];
    LtjIterator& ie = iterators_[chord.edge];
    const auto [xp, zx] = positions(chord.to_first, xv);
    const auto [yp, zy] = positions(chord.to_second, yv);
    const auto [ex, ey] = positions(chord.edge, xv);
    const bool plain_chord = shape_.plain[chord.edge] != 0;
    std::vector<std::uint32_t>& kept = kept_;
    kept.clear();
    std::size_t s = 0;
    // The first child's weights go through the leaf cache, the second's not.
    ++leaf_round_;
    ix.seek_all(zx, parents_);
    for (const std::uint32_t z : parents_) {
        if (!first) {
            const auto met = acc.meet(s, z);
            if (met == Weights::Meet::Past) break;
            if (met == Weights::Meet::Missed) continue;
        }
        std::uint64_t m = 0;
        if (iy.leap(zy, z) == z) {
            ix.down(zx, z);
            iy.down(zy, z);
            iy.seek_all(yp, seconds_);
            second_weights_.clear();
            for (const std::uint32_t y : seconds_) {
                const std::uint64_t wy = weight_of(yv, y);
                second_weights_.push_back(wy == 0 ? 0 : wy * edge_matches(chord.to_second, yp, y));
            }
            ix.seek_all(xp, children_);
            for (const std::uint32_t x : children_) {
                const std::uint64_t wx = child_weight(xv, x);
                if (wx == 0 || ie.leap(ex, x) != x) continue;
                ie.down(ex, x);
                std::uint64_t inner = 0;
                for (std::size_t i = 0; i < seconds_.size(); ++i) {
                    const std::uint32_t y = seconds_[i];
                    if (second_weights_[i] == 0 || ie.leap(ey, y) != y) continue;
                    if (plain_chord || edge_matches(chord.edge, ey, y) != 0) inner += second_weights_[i];
                }
                ie.up();
                if (inner != 0) m += wx * edge_matches(chord.to_first, xp, x) * inner;
            }
            iy.up();
            ix.up();
        }
        fold_sum(acc, z, m, first);
    }
    end_message(acc, s, first);
}

template <model::GraphAccess G>
std::uint64_t TreeCounter<G>::Impl::loop_weight(std::uint8_t v, std::uint32_t x) {
    std::uint64_t w = 1;
    for (const std::uint32_t k : shape_.nodes[v].loops) {
        w *= pair_matches(k, x, x);
        if (w == 0) break;
    }
    return w;
}

template <model::GraphAccess G>
std::uint64_t TreeCounter<G>::Impl::extra_weight(std::uint8_t c, std::uint32_t x, std::uint32_t y) {
    std::uint64_t w = 1;
    for (const std::uint32_t k : shape_.nodes[c].up_extra) {
        w *= d_.edges[k].s == c ? pair_matches(k, x, y) : pair_matches(k, y, x);
        if (w == 0) break;
    }
    return w;
}

template <model::GraphAccess G>
std::uint64_t TreeCounter<G>::Impl::child_weight(std::uint8_t c, std::uint32_t x) {
    if (!shape_.nodes[c].children.empty()) return weights_[c].at(x);
    if (!shape_.nodes[c].loops.empty()) return passes(c, x) ? loop_weight(c, x) : 0;
    // Filters that are all bit sets are tested directly: a bit costs less
    // than the memo's own read.
    const std::vector<const FilterKind*>& filters = shape_.nodes[c].filters;
    if (std::all_of(filters.begin(), filters.end(), [](const FilterKind* f) {
            const auto* set = std::get_if<InSetFilter>(&f->test);
            return set != nullptr && set->bits != nullptr;
        })) {
        return passes(c, x) ? 1 : 0;
    }
    std::vector<std::uint32_t>& seen = leaf_pass_;
    if (x >= seen.size()) seen.resize(std::size_t{x} + 1, 0);
    if (seen[x] >> 1 != leaf_round_) seen[x] = leaf_round_ << 1 | (passes(c, x) ? 1 : 0);
    return seen[x] & 1;
}

template <model::GraphAccess G>
std::uint64_t TreeCounter<G>::Impl::admitted(std::uint32_t k) {
    LtjIterator& it = iterators_[k];
    const EdgeRecord& e = d_.edges[k];
    const auto keep = [&](std::uint32_t edge, std::optional<std::uint32_t> label) {
        if (e.kind != EdgeKind::AnyDirection && store_.is_directed(edge) != (e.kind != EdgeKind::Undirected)) {
            return false;
        }
        if (const auto* c = std::get_if<CheckLabel>(&e.label_req)) {
            if (!engine::labels_hold(store_, true, edge, c->expr)) return false;
        } else if (const auto* f = std::get_if<FreeLabel>(&e.label_req); f != nullptr && label) {
            if (!LtjAlgorithm<G>::free_label_admits(store_, &walked_[k]->label_ids, f->expr, edge, *label)) {
                return false;
            }
        }
        return e.check == nullptr || engine::filter_edge(store_, edge, e.check);
    };
    // Without a direction, label or property to check, every edge between
    // the pair counts.
    const bool all_kept = e.kind == EdgeKind::AnyDirection && e.check == nullptr &&
                          !std::holds_alternative<CheckLabel>(e.label_req) &&
                          !std::holds_alternative<FreeLabel>(e.label_req);
    const auto count = [&](std::optional<std::uint32_t> label) -> std::uint64_t {
        const std::span<const std::uint32_t> eids = it.current_eids(eids_);
        if (all_kept) return eids.size();
        std::uint64_t kept = 0;
        for (const std::uint32_t edge : eids) kept += keep(edge, label) ? 1 : 0;
        return kept;
    };
    if (!d_.triples[k].at(SpoPos::P).is_var) return count(std::nullopt);
    std::uint64_t n = 0;
    it.seek_all(SpoPos::P, labels_);
    for (const std::uint32_t label : labels_) {
        it.down(SpoPos::P, label);
        n += count(label);
        it.up();
    }
    return n;
}

template <model::GraphAccess G>
void TreeCounter<G>::Impl::message(std::uint8_t c, std::uint32_t k, Weights& acc, bool first) {
    // Further edge patterns on the pair are read pair by pair below.
    const bool bundled = !shape_.nodes[c].up_extra.empty();
    if (shape_.sweepable[k] != 0 && (sweep_changes_ || !walked_[k]->delta.in_effect()) && !bundled) {
        sweep(c, k, acc, first);
        return;
    }
    if (bundled && sweep_bundles_ && sweep_bundle(c, k, acc, first)) return;
    LtjIterator& it = iterators_[k];
    const auto [cp, pp] = positions(k, c);
    // The index answers questions fastest with the source bound first:
    // a child at the source spreads its weights over its targets.
    if (cp == SpoPos::S && !bundled) {
        spread(c, k, acc, first);
        return;
    }
    const bool plain = shape_.plain[k] != 0;
    const bool unit = shape_.unit[k] != 0;
    const bool flat = plain && uniform(c) && !bundled;
    const bool record = first_by_ == c;
    ++leaf_round_;
    it.seek_all(pp, parents_);
    std::vector<std::uint32_t>& kept = kept_;
    kept.clear();
    std::size_t s = 0;
    for (const std::uint32_t y : parents_) {
        if (!first) {
            const auto met = acc.meet(s, y);
            if (met == Weights::Meet::Past) break;
            if (met == Weights::Meet::Missed) continue;
        }
        it.down(pp, y);
        std::uint64_t m = 0;
        std::optional<std::uint32_t> first_child;
        if (flat) {
            m = it.count_matches();
            if (record) first_child = it.leap(cp, 0);
        } else {
            it.seek_all(cp, children_);
            for (const std::uint32_t x : children_) {
                const std::uint64_t wx = child_weight(c, x);
                if (wx == 0) continue;
                std::uint64_t mult = 1;
                if (!unit) {
                    it.down(cp, x);
                    mult = plain ? it.count_matches() : admitted(k);
                    it.up();
                }
                if (bundled && mult != 0) mult *= extra_weight(c, x, y);
                if (record && mult != 0 && !first_child) first_child = x;
                m += wx * mult;
            }
        }
        it.up();
        if (record && first_child) {
            if (y >= firsts_.size()) firsts_.resize(std::size_t{y} + 1, 0);
            firsts_[y] = *first_child;
        }
        fold_sum(acc, y, m, first);
    }
    end_message(acc, s, first);
}

template <model::GraphAccess G>
void TreeCounter<G>::Impl::fold_sum(Weights& acc, std::uint32_t y, std::uint64_t m, bool first) {
    if (first) {
        if (m == 0) return;
        if (acc.dense.capacity() == 0) acc.dense = take_wide();
        if (y >= acc.dense.size()) acc.dense.resize(std::size_t{y} + 1, 0);
        acc.dense[y] = m;
        kept_.push_back(y);
    } else {
        acc.dense[y] *= m;
        if (acc.dense[y] != 0) kept_.push_back(y);
    }
}

template <model::GraphAccess G>
void TreeCounter<G>::Impl::end_message(Weights& acc, std::size_t s, bool first) {
    if (!first) {
        while (s < acc.support.size()) acc.dense[acc.support[s++]] = 0;
    }
    acc.support.swap(kept_);
}

template <model::GraphAccess G>
void TreeCounter<G>::Impl::spread(std::uint8_t c, std::uint32_t k, Weights& acc, bool first) {
    LtjIterator& it = iterators_[k];
    const bool plain = shape_.plain[k] != 0;
    const bool unit = shape_.unit[k] != 0;
    const bool record = first_by_ == c;
    ++leaf_round_;
    touched_.clear();
    it.seek_all(SpoPos::S, children_);
    for (const std::uint32_t x : children_) {
        const std::uint64_t wx = child_weight(c, x);
        if (wx == 0) continue;
        it.down(SpoPos::S, x);
        it.seek_all(SpoPos::O, parents_);
        // Without parallel edges from x each listed parent holds one.
        const bool single = unit || (plain && it.count_matches() == parents_.size());
        for (const std::uint32_t y : parents_) {
            std::uint64_t mult = 1;
            if (!single) {
                it.down(SpoPos::O, y);
                mult = plain ? it.count_matches() : admitted(k);
                it.up();
            }
            if (mult != 0) add_sum(y, x, wx * mult, record);
        }
        it.up();
    }
    gather(acc, first);
}

template <model::GraphAccess G>
void TreeCounter<G>::Impl::add_sum(std::uint32_t y, std::uint32_t x, std::uint64_t w, bool record) {
    std::vector<std::uint64_t>& sums = sums_;
    if (y >= sums.size()) sums.resize(std::size_t{y} + 1, 0);
    if (sums[y] == 0) {
        touched_.push_back(y);
        if (record) {
            if (y >= firsts_.size()) firsts_.resize(std::size_t{y} + 1, 0);
            firsts_[y] = x;
        }
    } else if (record && x < firsts_[y]) {
        firsts_[y] = x;
    }
    sums[y] += w;
}

template <model::GraphAccess G>
void TreeCounter<G>::Impl::sweep(std::uint8_t c, std::uint32_t k, Weights& acc, bool first) {
    const TripleIndex& index = *walked_[k];
    const Term& p = d_.triples[k].at(SpoPos::P);
    const std::optional<std::uint32_t> label = p.is_var ? std::nullopt : std::optional<std::uint32_t>(p.value);
    SweepChanges* changes = changes_for(k);
    const bool record = first_by_ == c;
    ++leaf_round_;
    touched_.clear();
    const auto parent_counts = [&](std::uint32_t y) { return first || acc.at(y) != 0; };
    if (positions(k, c).first == SpoPos::O) {
        // The parent is the source: its sums come in source order.
        if (uniform(c) && !record) {
            sweep_sources(index, changes, label, [&](std::uint32_t y, std::uint32_t n) {
                if (parent_counts(y)) add_sum(y, 0, n, false);
            });
        } else {
            // Each parent's sum is taken whole before it is added.
            std::uint32_t at = 0;
            std::uint64_t sum = 0;
            std::uint32_t first_x = UINT32_MAX;
            sweep_pairs(index, changes, label, parent_counts, [&](std::uint32_t y, std::uint32_t x, std::uint32_t n) {
                const std::uint64_t wx = child_weight(c, x);
                if (wx == 0) return;
                if (sum != 0 && y != at) {
                    add_sum(at, first_x, sum, record);
                    sum = 0;
                    first_x = UINT32_MAX;
                }
                at = y;
                sum += wx * n;
                first_x = std::min(first_x, x);
            });
            if (sum != 0) add_sum(at, first_x, sum, record);
        }
    } else if (uniform(c) && !record && sweep_targets(index, changes, label, [&](std::uint32_t y, std::uint32_t n) {
                   if (parent_counts(y)) add_sum(y, 0, n, false);
               })) {
        // The child is the source and weighs 1 throughout: each parent
        // sums its tuples, as the target-first ordering groups them.
    } else {
        // The child is the source: its weight spreads over its targets.
        std::uint64_t wx = 0;
        sweep_pairs(
            index, changes, label,
            [&](std::uint32_t x) {
                wx = child_weight(c, x);
                return wx != 0;
            },
            [&](std::uint32_t x, std::uint32_t y, std::uint32_t n) {
                if (parent_counts(y)) add_sum(y, x, wx * n, record);
            });
    }
    gather(acc, first);
}

template <model::GraphAccess G>
bool TreeCounter<G>::Impl::sweep_bundle(std::uint8_t c, std::uint32_t k, Weights& acc, bool first) {
    const std::vector<std::uint32_t>& extra = shape_.nodes[c].up_extra;
    if (extra.size() != 1 || first_by_ == c) return false;
    const std::uint32_t e = extra[0];
    const TripleIndex* index = walked_[k];
    const CompactTripleIndex* body = index->compact();
    if (index != walked_[e] || body == nullptr || index->delta.in_effect()) return false;
    if (shape_.sweepable[k] == 0 || shape_.sweepable[e] == 0) return false;
    const Term& pk = d_.triples[k].at(SpoPos::P);
    const Term& pe = d_.triples[e].at(SpoPos::P);
    if (pk.is_var || pe.is_var) return false;
    // u: k's source; the child is u when it stands at k's source. The
    // further pattern runs the same way when the child stands at the same
    // end of both: its nodes at u are then u's targets under its label (the
    // label-source-first trie), else u's sources (the label-target-first trie).
    const bool child_at_source = positions(k, c).first == SpoPos::S;
    const bool same_way = positions(e, c).first == positions(k, c).first;
    const bool unit_k = shape_.exists[k] != 0 || body->distinct_triples();
    const bool unit_e = shape_.exists[e] != 0 || body->distinct_triples();
    const CompactTrie& ks = body->trie(kPso);
    const CompactTrie& es = body->trie(same_way ? kPso : kPos);
    // The second-level group [begin, end) of `label` in a label-first trie.
    const auto under = [](const CompactTrie& t, std::uint32_t label) -> std::pair<std::uint32_t, std::uint32_t> {
        if (t.values.empty()) return {0, 0};
        const std::optional<CompactTrie::Found> at = t.seek(label, 0, t.first_level_size() - 1);
        if (!at || at->value != label) return {0, 0};
        const std::uint32_t begin = t.child_start(at->pos);
        return {begin, t.group_end(begin)};
    };
    const auto [kb, ke] = under(ks, pk.value);
    auto [ep, ee] = under(es, pe.value);
    const bool record = false;
    ++leaf_round_;
    touched_.clear();
    const auto parent_counts = [&](std::uint32_t y) { return first || acc.at(y) != 0; };
    for (std::uint32_t kp = kb; kp < ke && ep < ee; ++kp) {
        const std::uint32_t u = ks.values.get(kp);
        while (ep < ee && es.values.get(ep) < u) ++ep;
        if (ep == ee || es.values.get(ep) != u) continue;
        // Both leaf groups of u, merged.
        std::uint32_t r = ks.child_start(kp);
        const std::uint32_t r_end = ks.group_end(r);
        std::uint32_t q = es.child_start(ep);
        const std::uint32_t q_end = es.group_end(q);
        std::uint32_t rv = ks.values.get(r);
        std::uint32_t qv = es.values.get(q);
        while (true) {
            if (rv < qv) {
                if (++r == r_end) break;
                rv = ks.values.get(r);
            } else if (qv < rv) {
                if (++q == q_end) break;
                qv = es.values.get(q);
            } else {
                const std::uint32_t x = child_at_source ? u : rv;
                const std::uint32_t y = child_at_source ? rv : u;
                const std::uint64_t wx = parent_counts(y) ? child_weight(c, x) : 0;
                if (wx != 0) {
                    const std::uint64_t mk = unit_k ? 1 : body->eids_for(u, pk.value, rv).size();
                    const std::uint64_t me = unit_e ? 1
                                             : same_way ? body->eids_for(u, pe.value, rv).size()
                                                        : body->eids_for(rv, pe.value, u).size();
                    add_sum(y, x, wx * mk * me, record);
                }
                if (++r == r_end || ++q == q_end) break;
                rv = ks.values.get(r);
                qv = es.values.get(q);
            }
        }
    }
    gather(acc, first);
    return true;
}

template <model::GraphAccess G>
SweepChanges* TreeCounter<G>::Impl::changes_for(std::uint32_t k) {
    const TripleIndex* index = walked_[k];
    if (!index->delta.in_effect()) return nullptr;
    for (const auto& [of, changes] : changes_) {
        if (of == index) return changes.get();
    }
    changes_.emplace_back(index, std::make_unique<SweepChanges>(*index));
    return changes_.back().second.get();
}

template <model::GraphAccess G>
void TreeCounter<G>::Impl::gather(Weights& acc, bool first) {
    std::vector<std::uint64_t>& sums = sums_;
    std::vector<std::uint32_t>& touched = touched_;
    std::vector<std::uint32_t>& kept = kept_;
    kept.clear();
    if (first) {
        // Many parents are found in order faster by a scan than by a sort.
        if (touched.size() * 8 >= sums.size()) {
            touched.clear();
            for (std::size_t y = 0; y < sums.size(); ++y) {
                if (sums[y] != 0) touched.push_back(static_cast<std::uint32_t>(y));
            }
        } else {
            std::sort(touched.begin(), touched.end());
            touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
        }
        if (!touched.empty() && acc.dense.capacity() == 0) acc.dense = take_wide();
        if (!touched.empty() && acc.dense.size() <= touched.back()) acc.dense.resize(std::size_t{touched.back()} + 1, 0);
        for (const std::uint32_t y : touched) {
            if (sums[y] == 0) continue;
            acc.dense[y] = sums[y];
            kept.push_back(y);
        }
    } else {
        for (const std::uint32_t y : acc.support) {
            acc.dense[y] *= y < sums.size() ? sums[y] : 0;
            if (acc.dense[y] != 0) kept.push_back(y);
        }
    }
    acc.support.swap(kept);
    for (const std::uint32_t y : touched) sums[y] = 0;
}

template <model::GraphAccess G>
void TreeCounter<G>::Impl::weigh(std::uint8_t v) {
    const TreeShape::Node& node = shape_.nodes[v];
    if (node.children.empty()) {
        // A root alone: its nodes are those of its first loop.
        if (!node.up && !node.loops.empty()) weigh_alone(v);
        return;
    }
    Weights& w = weights_[v];
    bool first = true;
    const bool middle = shape_.chord && shape_.chord->middle == v;
    for (const std::uint32_t k : node.children) {
        if (middle && (k == shape_.chord->to_first || k == shape_.chord->to_second)) continue;
        const std::uint8_t c = other_end(k, v);
        message(c, k, w, first);
        first = false;
        if (!shape_.nodes[c].children.empty()) release(weights_[c]);
        if (w.support.empty()) break;
    }
    if (middle && (first || !w.support.empty())) {
        chord_message(w, first);
        first = false;
    }
    if (middle) {
        release(weights_[other_end(shape_.chord->to_first, v)]);
        release(weights_[other_end(shape_.chord->to_second, v)]);
    }
    if (node.filters.empty() && node.loops.empty()) return;
    std::erase_if(w.support, [&](std::uint32_t x) {
        if (passes(v, x)) {
            w.dense[x] *= loop_weight(v, x);
            if (w.dense[x] != 0) return false;
        }
        w.dense[x] = 0;
        return true;
    });
}

template <model::GraphAccess G>
void TreeCounter<G>::Impl::weigh_alone(std::uint8_t v) {
    Weights& w = weights_[v];
    w.support.clear();
    iterators_[shape_.nodes[v].loops.front()].seek_all(SpoPos::S, parents_);
    for (const std::uint32_t x : parents_) {
        const std::uint64_t wx = passes(v, x) ? loop_weight(v, x) : 0;
        if (wx == 0) continue;
        if (w.dense.capacity() == 0) w.dense = take_wide();
        if (x >= w.dense.size()) w.dense.resize(std::size_t{x} + 1, 0);
        w.dense[x] = wx;
        w.support.push_back(x);
    }
}

template <model::GraphAccess G>
TreeCounter<G>::TreeCounter(const G& store, const Decomposition& d, TreeShape shape,
                            std::vector<LtjIterator> iterators, std::vector<const TripleIndex*> walked)
    : impl_(std::make_unique<Impl>(store, d, std::move(shape), std::move(iterators), std::move(walked))) {}
template <model::GraphAccess G>
TreeCounter<G>::~TreeCounter() = default;
template <model::GraphAccess G>
TreeCounter<G>::TreeCounter(TreeCounter&&) noexcept = default;

template <model::GraphAccess G>
std::optional<TreeCount> TreeCounter<G>::run(std::optional<std::uint8_t> key, Budget& budget,
                                             std::optional<std::uint8_t> first_by) {
    return impl_->run(key, budget, first_by);
}
template <model::GraphAccess G>
void TreeCounter<G>::set_sweep_changes(bool on) {
    impl_->set_sweep_changes(on);
}
template <model::GraphAccess G>
void TreeCounter<G>::set_sweep_bundles(bool on) {
    impl_->set_sweep_bundles(on);
}

template class TreeCounter<store::LazyGraphStore>;

}  // namespace kelvra::runtime::ltj
