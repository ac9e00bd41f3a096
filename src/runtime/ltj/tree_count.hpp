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
#include <cstddef>
#include <cstdint>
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

}  // namespace kelvra::runtime::ltj
