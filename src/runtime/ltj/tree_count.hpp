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
    TreeCounter(TreeCounter&&) noexcept;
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
    void set_sweep_changes(bool on);
    // Whether a pair of edge patterns on one pair of variables is swept
    // together (`sweep_bundle`, the default) or read pair by pair; both give
    // the same counts.
    void set_sweep_bundles(bool on);

private:
    // The count's state and steps (tree_count.cpp).
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelvra::runtime::ltj
