// The count by elimination over a forest of edge patterns (`TreeCounter`)
// and the sweeps over the triple index's orderings it walks; compiled where
// the engine's entry is instantiated.
#pragma once

#include "runtime/ltj/ltj_algorithm_impl.hpp"
#include "runtime/ltj/tree_count.hpp"

namespace kelvra::runtime::ltj {

// The orderings a sweep under one label reads: label, source, target and
// label, target, source.
inline constexpr std::size_t kPso = 3;
inline constexpr std::size_t kPos = 2;
static_assert(ORDERS[kPso] == std::array<std::uint8_t, 3>{1, 0, 2} &&
              ORDERS[kPos] == std::array<std::uint8_t, 3>{1, 2, 0});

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

// The tuples of an array body under `label`, from its ordering `k` (which
// starts with the label), as a range of that ordering's list.
inline std::span<const EdgeTuple> label_range(const ArrayRepr& a, std::size_t k, std::uint32_t label) {
    const std::vector<EdgeTuple>& list = a.lists[k];
    const auto [lo, hi] = range_for_key(list, 0, list.size(), 0, label);
    return std::span<const EdgeTuple>(list).subspan(lo, hi - lo);
}

// Every (source, target) pair of the body of `index` that holds a tuple
// under `label` (under any label when absent), ascending by source, handed
// to `visit(source, target, tuples)` for each source that `want(source)`
// admits: one pass over the body's source-first ordering, O(tuples), with no
// search. The index's changes on top of its body are not read.
template <class Want, class Visit>
void sweep_pairs(const TripleIndex& index, std::optional<std::uint32_t> label, Want&& want, Visit&& visit) {
    // Under one label, the label-first ordering holds its tuples together
    // (the compact one counts triples, each then one tuple).
    const CompactTripleIndex* c = index.compact();
    if (label && c != nullptr && c->distinct_triples()) {
        const CompactTrie& t = c->tries[kPso];
        sweep_under(t, *label, [&](std::uint32_t s, std::uint32_t begin, std::uint32_t end) {
            if (!want(s)) return;
            for (std::uint32_t r = begin; r < end; ++r) visit(s, t.values.get(r), 1u);
        });
        return;
    }
    if (const ArrayRepr* a = index.array(); label && a != nullptr) {
        const std::span<const EdgeTuple> range = label_range(*a, kPso, *label);
        for (std::size_t i = 0; i < range.size();) {
            const std::uint32_t s = range[i][1];
            const bool wanted = want(s);
            for (; i < range.size() && range[i][1] == s;) {
                const std::uint32_t o = range[i][2];
                std::size_t j = i + 1;
                while (j < range.size() && range[j][1] == s && range[j][2] == o) ++j;
                if (wanted) visit(s, o, static_cast<std::uint32_t>(j - i));
                i = j;
            }
        }
        return;
    }
    if (c != nullptr) {
        const CompactTrie& t = c->tries[0];
        if (t.values.empty()) return;
        const std::vector<std::uint32_t>& starts = t.first_starts();
        const std::uint32_t d1 = t.first_level_size();
        auto leaf = static_cast<std::uint32_t>(t.leaf_base);
        for (std::uint32_t p = 0; p < d1; ++p) {
            const std::uint32_t s = t.values.get(p);
            const bool wanted = want(s);
            // The label groups of s in order, each owning the next leaf group.
            for (std::uint32_t q = starts[p]; q < starts[p + 1]; ++q) {
                const std::uint32_t end = t.group_end(leaf);
                if (wanted && (!label || t.values.get(q) == *label)) {
                    for (std::uint32_t r = leaf; r < end; ++r) visit(s, t.values.get(r), c->eid_count(r, r + 1));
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
            if (!want(s)) {
                while (i < list.size() && list[i][0] == s) ++i;
                continue;
            }
            for (; i < list.size() && list[i][0] == s;) {
                const std::uint32_t l = list[i][1];
                const std::uint32_t o = list[i][2];
                std::size_t j = i + 1;
                while (j < list.size() && list[j][0] == s && list[j][1] == l && list[j][2] == o) ++j;
                if (!label || l == *label) visit(s, o, static_cast<std::uint32_t>(j - i));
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
// tuples)` for each source that has any. Like `sweep_pairs`, the body alone.
template <class Visit>
void sweep_sources(const TripleIndex& index, std::optional<std::uint32_t> label, Visit&& visit) {
    if (const CompactTripleIndex* c = index.compact(); label && c != nullptr && c->distinct_triples()) {
        sweep_under(c->tries[kPso], *label,
                    [&](std::uint32_t s, std::uint32_t begin, std::uint32_t end) { visit(s, end - begin); });
        return;
    }
    if (const CompactTripleIndex* c = index.compact()) {
        sweep_first_level(
            c->tries[0], label, [&](std::uint32_t first, std::uint32_t end) { return c->eid_count(first, end); },
            visit);
        return;
    }
    std::uint32_t at = 0;
    std::uint32_t n = 0;
    sweep_pairs(
        index, label, [](std::uint32_t) { return true; },
        [&](std::uint32_t s, std::uint32_t, std::uint32_t tuples) {
            if (n != 0 && s != at) {
                visit(at, n);
                n = 0;
            }
            at = s;
            n += tuples;
        });
    if (n != 0) visit(at, n);
}

// `sweep_sources` by target, read from the target-first ordering: false,
// with nothing visited, when the body is compact, a triple may hold several
// edges (that ordering counts triples, not tuples) and several labels stand
// in the index (the surplus edges are then not known per label at once).
template <class Visit>
bool sweep_targets(const TripleIndex& index, std::optional<std::uint32_t> label, Visit&& visit) {
    constexpr std::size_t kOps = 5;
    static_assert(ORDERS[kOps][0] == 2 && ORDERS[kOps][1] == 1);
    if (const CompactTripleIndex* c = index.compact()) {
        // The edges beyond the first of each triple, by target: found in the
        // source-first ordering's leaves, whose edge counts it keeps.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> surplus;
        if (!c->distinct_triples()) {
            if (index.labels.size() > 1) return false;
            const CompactTrie& t = c->tries[0];
            const std::vector<std::uint32_t>& offsets = c->leaf_offsets;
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
            sweep_under(c->tries[kPos], *label,
                        [&](std::uint32_t o, std::uint32_t begin, std::uint32_t end) { with_surplus(o, end - begin); });
            return true;
        }
        sweep_first_level(
            c->tries[kOps], label, [](std::uint32_t first, std::uint32_t end) { return end - first; }, with_surplus);
        return true;
    }
    const ArrayRepr* a = index.array();
    if (a == nullptr) return false;
    if (label) {
        const std::span<const EdgeTuple> range = label_range(*a, kPos, *label);
        for (std::size_t i = 0; i < range.size();) {
            const std::uint32_t o = range[i][1];
            const std::size_t from = i;
            while (i < range.size() && range[i][1] == o) ++i;
            visit(o, static_cast<std::uint32_t>(i - from));
        }
        return true;
    }
    const std::vector<EdgeTuple>& list = a->lists[kOps];
    for (std::size_t i = 0; i < list.size();) {
        const std::uint32_t o = list[i][0];
        std::uint32_t n = 0;
        for (; i < list.size() && list[i][0] == o; ++i) {
            if (!label || list[i][1] == *label) ++n;
        }
        if (n != 0) visit(o, n);
    }
    return true;
}

// The result of a count by elimination: the total, and with a key the nodes
// of the key with a nonzero count, ascending.
struct TreeCount {
    std::uint64_t total = 0;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> groups;
};

template <model::GraphAccess G>
class TreeCounter {
public:
    TreeCounter(const G& store, const Decomposition& d, TreeShape shape, std::vector<LtjIterator> iterators,
                std::vector<const TripleIndex*> walked)
        : store_(store),
          d_(d),
          shape_(std::move(shape)),
          iterators_(std::move(iterators)),
          walked_(std::move(walked)),
          weights_(d.names.size()) {
        drop_vacuous_label_filters();
    }

    // The count, or absent when the budget expired. With `key`, the groups of
    // the key's tree (whose root it is) times the totals of the other trees;
    // with `first_by`, a child of the key, they are ordered by the smallest
    // node of that child that counts toward them, then by node.
    std::optional<TreeCount> run(std::optional<std::uint8_t> key, Budget& budget,
                                 std::optional<std::uint8_t> first_by = std::nullopt) {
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

private:
    // The number of triples of the compact index `c` that edge pattern k
    // reads: those under its label, or all.
    std::uint64_t triples_read(const CompactTripleIndex& c, std::uint32_t k) const {
        const Term& p = d_.triples[k].at(SpoPos::P);
        const CompactTrie& t = c.tries[kPso];
        if (p.is_var) return t.values.size() - t.leaf_base;
        std::uint64_t n = 0;
        sweep_under(t, p.value, [&](std::uint32_t, std::uint32_t begin, std::uint32_t end) { n += end - begin; });
        return n;
    }

    // A leaf's label filter that every live node passes tests nothing: the
    // leaf then weighs 1 throughout. Asked only where the compact index
    // holds no more distinct nodes at the leaf's end of its edge pattern
    // than the label has carriers, and at least as many triples under the
    // pattern's label, since listing the live nodes costs about as much as
    // testing the filter on each triple.
    void drop_vacuous_label_filters() {
        std::optional<std::size_t> live;
        for (std::size_t v = 0; v < shape_.nodes.size(); ++v) {
            TreeShape::Node& node = shape_.nodes[v];
            if (!node.children.empty() || !node.loops.empty() || !node.up || !node.up_extra.empty()) continue;
            const CompactTripleIndex* c = walked_[*node.up]->compact();
            if (c == nullptr) continue;
            const bool at_source = d_.edges[*node.up].s == v;
            const std::uint32_t ends = c->tries[at_source ? 0 : 4].first_level_size();
            static_assert(ORDERS[4][0] == 2);
            std::erase_if(node.filters, [&](const FilterKind* f) {
                const auto* l = std::get_if<LabelFilter>(&f->test);
                if (l == nullptr || !(l->as_type == typing::LabelType::label(l->name))) return false;
                const std::optional<model::IdList> carriers = store_.nodes_with_label(l->name);
                if (!carriers || carriers->size() < ends || triples_read(*c, *node.up) < carriers->size()) return false;
                if (!live) live = store_.nodes().size();
                return carriers->size() == *live;
            });
        }
    }

    // Orders the groups stably by the first node recorded for each, a group
    // without one last: a counting sort, linear in the groups and the nodes.
    void order_by_first(std::vector<std::pair<std::uint32_t, std::uint64_t>>& groups) const {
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

    // A variable's weights: per node of `support` (ascending) its weight,
    // held densely by node id.
    struct Weights {
        std::vector<std::uint32_t> support;
        std::vector<std::uint64_t> dense;
        std::uint64_t at(std::uint32_t x) const { return x < dense.size() ? dense[x] : 0; }
    };

    // The two node positions of edge pattern k: the one toward variable v first.
    std::pair<SpoPos, SpoPos> positions(std::uint32_t k, std::uint8_t v) const {
        return d_.edges[k].s == v ? std::pair{SpoPos::S, SpoPos::O} : std::pair{SpoPos::O, SpoPos::S};
    }
    std::uint8_t other_end(std::uint32_t k, std::uint8_t v) const {
        return d_.edges[k].s == v ? d_.edges[k].o : d_.edges[k].s;
    }

    bool passes(std::uint8_t v, std::uint32_t x) const {
        for (const FilterKind* f : shape_.nodes[v].filters) {
            if (!LtjAlgorithm<G>::eval_on_node(store_, *f, x)) return false;
        }
        return true;
    }

    // A leaf without filters or loops weighs 1 on every node.
    bool uniform(std::uint8_t v) const {
        const TreeShape::Node& node = shape_.nodes[v];
        return node.children.empty() && node.filters.empty() && node.loops.empty();
    }

    // The admitted edges of edge pattern k from `from` (at its S) to `to`
    // (at its O), its iterator at the root; 0 when there are none.
    std::uint64_t pair_matches(std::uint32_t k, std::uint32_t from, std::uint32_t to) {
        LtjIterator& it = iterators_[k];
        if (it.leap(SpoPos::S, from) != from) return 0;
        it.down(SpoPos::S, from);
        std::uint64_t n = 0;
        if (it.leap(SpoPos::O, to) == to) n = edge_matches(k, SpoPos::O, to);
        it.up();
        return n;
    }

    // The admitted edges of edge pattern k once its iterator, bound at one
    // node position, binds `value` at the other `pos` (present there); at
    // most 1 for an edge pattern counted by existence.
    std::uint64_t edge_matches(std::uint32_t k, SpoPos pos, std::uint32_t value) {
        LtjIterator& it = iterators_[k];
        const bool plain = shape_.plain[k] != 0;
        if (shape_.unit[k] != 0 || (plain && shape_.exists[k] != 0)) return 1;
        it.down(pos, value);
        std::uint64_t n = plain ? it.count_matches() : admitted(k);
        it.up();
        return shape_.exists[k] != 0 ? std::min<std::uint64_t>(n, 1) : n;
    }

    // The weight of variable v at x, read without the leaf cache.
    std::uint64_t weight_of(std::uint8_t v, std::uint32_t x) {
        if (!shape_.nodes[v].children.empty()) return weights_[v].at(x);
        return passes(v, x) ? loop_weight(v, x) : 0;
    }

    // The joint message of the chord's two children to the middle (`acc`,
    // as `message` describes): per node z of the middle, the sum over its
    // neighbours x at the first child and y at the second with an admitted
    // chord edge between them of their weights times their admitted edges to z.
    void chord_message(Weights& acc, bool first) {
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
                while (s < acc.support.size() && acc.support[s] < z) acc.dense[acc.support[s++]] = 0;
                if (s == acc.support.size()) break;
                if (acc.support[s] != z) continue;
                ++s;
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

    // The product over the loops of `v` of their admitted edges at x.
    std::uint64_t loop_weight(std::uint8_t v, std::uint32_t x) {
        std::uint64_t w = 1;
        for (const std::uint32_t k : shape_.nodes[v].loops) {
            w *= pair_matches(k, x, x);
            if (w == 0) break;
        }
        return w;
    }

    // The product over the further edge patterns between child `c` and its
    // parent of their admitted edges between x (at c) and y (at the parent).
    std::uint64_t extra_weight(std::uint8_t c, std::uint32_t x, std::uint32_t y) {
        std::uint64_t w = 1;
        for (const std::uint32_t k : shape_.nodes[c].up_extra) {
            w *= d_.edges[k].s == c ? pair_matches(k, x, y) : pair_matches(k, y, x);
            if (w == 0) break;
        }
        return w;
    }

    // The weight of the child `c` at `x`: a leaf's filters are tested once per node.
    std::uint64_t child_weight(std::uint8_t c, std::uint32_t x) {
        if (!shape_.nodes[c].children.empty()) return weights_[c].at(x);
        if (!shape_.nodes[c].loops.empty()) return passes(c, x) ? loop_weight(c, x) : 0;
        std::vector<std::uint32_t>& seen = leaf_pass_;
        if (x >= seen.size()) seen.resize(std::size_t{x} + 1, 0);
        if (seen[x] >> 1 != leaf_round_) seen[x] = leaf_round_ << 1 | (passes(c, x) ? 1 : 0);
        return seen[x] & 1;
    }

    // The admitted edges of edge pattern k with both node positions bound,
    // tested edge by edge as the search's leaf does.
    std::uint64_t admitted(std::uint32_t k) {
        LtjIterator& it = iterators_[k];
        const EdgeRecord& e = d_.edges[k];
        const auto keep = [&](std::uint32_t edge, std::optional<std::uint32_t> label) {
            if (e.kind != EdgeKind::AnyDirection && store_.is_directed(edge) != (e.kind != EdgeKind::Undirected)) {
                return false;
            }
            if (const auto* c = std::get_if<CheckLabel>(&e.label_req)) {
                if (!engine::labels_satisfy(store_.edge_labels(edge), c->expr)) return false;
            } else if (const auto* f = std::get_if<FreeLabel>(&e.label_req); f != nullptr && label) {
                if (!LtjAlgorithm<G>::free_label_admits(store_, &walked_[k]->label_ids, f->expr, edge, *label)) {
                    return false;
                }
            }
            return e.check == nullptr || engine::filter_edge(store_, edge, e.check);
        };
        std::uint64_t n = 0;
        if (!d_.triples[k].at(SpoPos::P).is_var) {
            it.current_eids_all(eids_);
            for (const std::uint32_t edge : eids_) n += keep(edge, std::nullopt) ? 1 : 0;
            return n;
        }
        it.seek_all(SpoPos::P, labels_);
        for (const std::uint32_t label : labels_) {
            it.down(SpoPos::P, label);
            it.current_eids_all(eids_);
            for (const std::uint32_t edge : eids_) n += keep(edge, label) ? 1 : 0;
            it.up();
        }
        return n;
    }

    // Multiplies into `acc` (densely, over `support`) the message of child
    // `c` along edge pattern k to its parent: per parent node the sum of the
    // child's weights over the admitted edges between them. On the first
    // message (`first`) the support is the parent nodes with a nonzero sum.
    void message(std::uint8_t c, std::uint32_t k, Weights& acc, bool first) {
        // Further edge patterns on the pair are read pair by pair below.
        const bool bundled = !shape_.nodes[c].up_extra.empty();
        if (shape_.plain[k] != 0 && !walked_[k]->delta.in_effect() && !bundled) {
            sweep(c, k, acc, first);
            return;
        }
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
                while (s < acc.support.size() && acc.support[s] < y) acc.dense[acc.support[s++]] = 0;
                if (s == acc.support.size()) break;
                if (acc.support[s] != y) continue;
                ++s;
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

    // Folds the sum m of parent node y into `acc` and keeps y in `kept_`
    // while it weighs anything (as `message` describes).
    void fold_sum(Weights& acc, std::uint32_t y, std::uint64_t m, bool first) {
        if (first) {
            if (m == 0) return;
            if (y >= acc.dense.size()) acc.dense.resize(std::size_t{y} + 1, 0);
            acc.dense[y] = m;
            kept_.push_back(y);
        } else {
            acc.dense[y] *= m;
            if (acc.dense[y] != 0) kept_.push_back(y);
        }
    }

    // Ends a message walked parent by parent: the parents of `acc` from
    // position s on had no sum, and `kept_` becomes its support.
    void end_message(Weights& acc, std::size_t s, bool first) {
        if (!first) {
            while (s < acc.support.size()) acc.dense[acc.support[s++]] = 0;
        }
        acc.support.swap(kept_);
    }

    // `message` walked from the child's side: each child node with a nonzero
    // weight adds it, times the admitted edges, to each parent node it
    // reaches.
    void spread(std::uint8_t c, std::uint32_t k, Weights& acc, bool first) {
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

    // Adds `w` to the sum of parent node y, reached from child node x.
    void add_sum(std::uint32_t y, std::uint32_t x, std::uint64_t w, bool record) {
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

    // `message` for a plain edge pattern, read in one pass over its index's
    // body: the admitted edges between two nodes are its tuples between them.
    void sweep(std::uint8_t c, std::uint32_t k, Weights& acc, bool first) {
        const TripleIndex& index = *walked_[k];
        const Term& p = d_.triples[k].at(SpoPos::P);
        const std::optional<std::uint32_t> label = p.is_var ? std::nullopt : std::optional<std::uint32_t>(p.value);
        const bool record = first_by_ == c;
        ++leaf_round_;
        touched_.clear();
        const auto parent_counts = [&](std::uint32_t y) { return first || acc.at(y) != 0; };
        if (positions(k, c).first == SpoPos::O) {
            // The parent is the source: its sums come in source order.
            if (uniform(c) && !record) {
                sweep_sources(index, label, [&](std::uint32_t y, std::uint32_t n) {
                    if (parent_counts(y)) add_sum(y, 0, n, false);
                });
            } else {
                // Each parent's sum is taken whole before it is added.
                std::uint32_t at = 0;
                std::uint64_t sum = 0;
                std::uint32_t first_x = UINT32_MAX;
                sweep_pairs(index, label, parent_counts, [&](std::uint32_t y, std::uint32_t x, std::uint32_t n) {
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
        } else if (uniform(c) && !record && sweep_targets(index, label, [&](std::uint32_t y, std::uint32_t n) {
                       if (parent_counts(y)) add_sum(y, 0, n, false);
                   })) {
            // The child is the source and weighs 1 throughout: each parent
            // sums its tuples, as the target-first ordering groups them.
        } else {
            // The child is the source: its weight spreads over its targets.
            std::uint64_t wx = 0;
            sweep_pairs(
                index, label,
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

    // Folds the parent sums of a message (`sums_` over `touched_`) into
    // `acc`, as `message` describes, and clears them.
    void gather(Weights& acc, bool first) {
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

    // The weights of `v` from its children's, which are released.
    void weigh(std::uint8_t v) {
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
            if (!shape_.nodes[c].children.empty()) weights_[c] = Weights{};
            if (w.support.empty()) break;
        }
        if (middle && (first || !w.support.empty())) {
            chord_message(w, first);
            first = false;
        }
        if (middle) {
            weights_[other_end(shape_.chord->to_first, v)] = Weights{};
            weights_[other_end(shape_.chord->to_second, v)] = Weights{};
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

    // The weights of a variable that stands in its own loops alone.
    void weigh_alone(std::uint8_t v) {
        Weights& w = weights_[v];
        w.support.clear();
        iterators_[shape_.nodes[v].loops.front()].seek_all(SpoPos::S, parents_);
        for (const std::uint32_t x : parents_) {
            const std::uint64_t wx = passes(v, x) ? loop_weight(v, x) : 0;
            if (wx == 0) continue;
            if (x >= w.dense.size()) w.dense.resize(std::size_t{x} + 1, 0);
            w.dense[x] = wx;
            w.support.push_back(x);
        }
    }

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
};

}  // namespace kelvra::runtime::ltj
