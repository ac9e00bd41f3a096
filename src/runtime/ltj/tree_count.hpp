// Counting by elimination. When the node variables and edge patterns of a
// decomposition form a forest (each edge pattern joins two distinct node
// variables, no two paths join the same pair, a label variable belongs to its
// own edge pattern alone, every filter reads one variable), the number of
// results is a product-sum that weights passed along the tree compute in time
// linear in the edges walked instead of in the results: a variable's weight
// per node is the product, over its children, of the sum of the child's
// weights over the node's admitted edges to it, or 1 for a leaf; a node that
// fails its variable's filters weighs 0. A tree is rooted at its key variable
// when the count is grouped by one, and each node of the key then carries the
// number of results that bind it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "model/graph_access.hpp"
#include "runtime/budget.hpp"
#include "runtime/engine/match_element.hpp"
#include "runtime/ltj/decompose.hpp"
#include "runtime/ltj/ltj_algorithm.hpp"
#include "runtime/ltj/trie_iterator.hpp"
#include "runtime/ltj/triple_index.hpp"

namespace kelvra::runtime::ltj {

// How a decomposition is walked by elimination.
struct TreeShape {
    struct Node {
        // The edge pattern to the parent; absent at a root.
        std::optional<std::uint32_t> up;
        // Further edge patterns between the variable and its parent: a pair
        // of nodes then weighs the product of each pattern's admitted edges.
        std::vector<std::uint32_t> up_extra;
        std::vector<std::uint32_t> children;
        std::vector<const FilterKind*> filters;
        // Edge patterns from the variable to itself: a node weighs the
        // product of each one's admitted edges from it to itself.
        std::vector<std::uint32_t> loops;
    };
    // Per variable number (label variables stay empty).
    std::vector<Node> nodes;
    // The node variables, every child before its parent.
    std::vector<std::uint8_t> order;
    std::vector<std::uint8_t> roots;
    // Per edge pattern: each tuple that matches its bound positions is one
    // admitted edge (`plain`), and moreover each pair of nodes holds at most
    // one (`unit`).
    std::vector<std::uint8_t> plain;
    std::vector<std::uint8_t> unit;
    // Per edge pattern: `plain` but for edges removed since the index's body
    // was built, whose tuples the sweeps leave out (`SweepChanges`).
    std::vector<std::uint8_t> sweepable;
    // Per edge pattern: it counts 1 between two nodes with an admitted edge
    // between them, whatever their number (`exists` of `tree_shape`).
    std::vector<std::uint8_t> exists;
    // An edge pattern counted by existence between two children of one
    // variable (`middle`, then the root of its tree), over the edge patterns
    // `to_first` and `to_second` that join them to it: a triangle that the
    // middle's weights take in one joint message.
    struct Chord {
        std::uint32_t edge = 0;
        std::uint8_t middle = 0;
        std::uint32_t to_first = 0;
        std::uint32_t to_second = 0;
    };
    std::optional<Chord> chord;
};

// The store's kinds of edges, which decide whether an edge pattern's
// direction needs a test edge by edge.
struct StoreEdgeKinds {
    bool directed = true;
    bool undirected = true;
};

// The shape of `d` rooted at `key` (in its tree) when it is a forest without
// pins; absent otherwise. `iterators` holds one iterator per triple pattern
// over the index it walks. With `folded`, a variable that `fold_variable`
// merged into another: it stands in no edge pattern, and edge patterns may
// join a variable to itself or join a pair of variables again. `exists`
// (empty, or one entry per edge pattern) marks the edge patterns counted by
// existence; one of them may join the two neighbours of a variable (a
// chord), which then roots its tree.
std::optional<TreeShape> tree_shape(const Decomposition& d, std::optional<std::uint8_t> key,
                                    std::span<const VarValue> pins, std::span<LtjIterator> iterators,
                                    std::span<const TripleIndex* const> walked, StoreEdgeKinds kinds,
                                    std::optional<std::uint8_t> folded = std::nullopt,
                                    std::span<const std::uint8_t> exists = {});

// `d` with variable `gone` replaced by `kept` in every triple pattern, edge
// pattern and filter: the results of `d` in which both bind the same node.
Decomposition fold_variable(const Decomposition& d, std::uint8_t kept, std::uint8_t gone);

// One iterator per triple pattern of `d`, over `anydir` for an any-direction
// edge pattern (absent when it is missing) and `index` otherwise, with the
// index each walks.
std::optional<std::pair<std::vector<LtjIterator>, std::vector<const TripleIndex*>>> tree_iterators(
    const Decomposition& d, const TripleIndex& index, const TripleIndex* anydir);

// The changes on top of an index's body as the sweeps read them: the tuples
// of the edges added since the body was built, less those removed again,
// and the body's tuples of the removed edges, found in one pass over the
// body (none when no edge is removed).
class SweepChanges {
public:
    // The index must outlive the changes.
    explicit SweepChanges(const TripleIndex& index);

    // The added tuples in ordering k.
    const std::vector<EdgeTuple>& added(std::size_t k) const {
        return added_kept_ ? (*added_kept_)[k] : (*delta_added_)[k];
    }
    // The body's tuples of removed edges in ordering k, sorted at the first ask.
    const std::vector<EdgeTuple>& removed(std::size_t k);

private:
    const OrderingLists* delta_added_;
    // Set when an added edge was removed again: the added tuples kept.
    std::optional<OrderingLists> added_kept_;
    // Ordering 0 from the start, the others once sorted.
    OrderingLists removed_;
    std::array<bool, kOrderCount> sorted_{};
};

// The result of a count by elimination: the total, and with a key the nodes
// of the key with a nonzero count, ascending.
struct TreeCount {
    std::uint64_t total = 0;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> groups;
};

// Counts by elimination over the shape of a decomposition; compiled for the
// stored graph.
template <model::GraphAccess G>
class TreeCounter {
public:
    TreeCounter(const G& store, const Decomposition& d, TreeShape shape, std::vector<LtjIterator> iterators,
                std::vector<const TripleIndex*> walked);
    // Hands the per-node arrays back to the thread's scratch.
    ~TreeCounter();
    TreeCounter(TreeCounter&&) noexcept = default;
    TreeCounter& operator=(TreeCounter&&) = delete;

    // The count, or absent when the budget expired. With `key`, the groups of
    // the key's tree (whose root it is) times the totals of the other trees;
    // with `first_by`, a child of the key, they are ordered by the smallest
    // node of that child that counts toward them, then by node.
    std::optional<TreeCount> run(std::optional<std::uint8_t> key, Budget& budget,
                                 std::optional<std::uint8_t> first_by = std::nullopt);

    // Whether an edge pattern over an index with changes on top of its body
    // is swept with them (the default) or walked through its iterator, as
    // when it is not sweepable; both give the same counts, which tests compare.
    void set_sweep_changes(bool on) { sweep_changes_ = on; }
    // Whether a pair of edge patterns on one pair of variables is swept
    // together (`sweep_bundle`, the default) or read pair by pair; both give
    // the same counts.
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

}  // namespace kelvra::runtime::ltj
