// Counting by elimination: when the variables and edge patterns of a
// decomposition form a forest, the number of results (per node of a key
// variable) is a product-sum passed along the trees (`TreeCounter`); and the
// rows of one edge pattern read off the compact index in batches (`EdgeSweep`).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "model/graph_access.hpp"
#include "runtime/budget.hpp"
#include "runtime/engine/node_batches.hpp"
#include "runtime/ltj/ltj_algorithm.hpp"
#include "runtime/ltj/triple_index.hpp"

namespace kelvra::runtime::ltj {
// How a decomposition is walked by elimination (see tree_count.cpp).
struct TreeShape {
    struct Node {
        std::optional<std::uint32_t> up;      // the edge pattern to the parent; none at a root
        std::vector<std::uint32_t> up_extra;  // further edge patterns to the parent
        std::vector<std::uint32_t> children;
        std::vector<const FilterKind*> filters;
        std::vector<std::uint32_t> loops;  // edge patterns from the variable to itself
    };
    std::vector<Node> nodes;  // per variable number (label variables stay empty)
    std::vector<std::uint8_t> order;  // the node variables, every child before its parent
    std::vector<std::uint8_t> roots;
    // Per edge pattern: each matching tuple is one admitted edge (`plain`), a
    // pair of nodes holds at most one (`unit`), `plain` but for removed edges
    // (`sweepable`), counted 1 per pair with an admitted edge (`exists`).
    std::vector<std::uint8_t> plain;
    std::vector<std::uint8_t> unit;
    std::vector<std::uint8_t> sweepable;
    std::vector<std::uint8_t> exists;
    // An edge pattern counted by existence between two children of `middle`.
    struct Chord {
        std::uint32_t edge = 0;
        std::uint8_t middle = 0;
        std::uint32_t to_first = 0;
        std::uint32_t to_second = 0;
    };
    std::optional<Chord> chord;
};
// The store's kinds of edges.
struct StoreEdgeKinds {
    bool directed = true;
    bool undirected = true;
};

// The shape of `d` rooted at `key` (in its tree) when it is a forest without
// pins; absent otherwise. One iterator per triple pattern, over the index
// `walked` names. `folded`: a variable `fold_variable` merged away; `exists`
// (empty, or per edge pattern): the edge patterns counted by existence.
std::optional<TreeShape> tree_shape(const Decomposition& d, std::optional<std::uint8_t> key,
                                    std::span<const VarValue> pins, std::span<LtjIterator> iterators,
                                    std::span<const TripleIndex* const> walked, StoreEdgeKinds kinds,
                                    std::optional<std::uint8_t> folded = std::nullopt,
                                    std::span<const std::uint8_t> exists = {});
// `d` with variable `gone` replaced by `kept` in every triple pattern, edge
// pattern and filter: the results of `d` in which both bind the same node.
Decomposition fold_variable(const Decomposition& d, std::uint8_t kept, std::uint8_t gone);
// One iterator per triple pattern of `d` with the index each walks (`anydir`
// for an any-direction edge pattern: absent when it is missing).
std::optional<std::pair<std::vector<LtjIterator>, std::vector<const TripleIndex*>>> tree_iterators(
    const Decomposition& d, const TripleIndex& index, const TripleIndex* anydir);

// The changes on top of an index's body as the sweeps read them: the added
// tuples still live and the body's tuples of removed edges.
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
    std::optional<OrderingLists> added_kept_;  // when an added edge was removed again
    OrderingLists removed_;                    // ordering 0 at once, the others when asked
    std::array<bool, kOrderCount> sorted_{};
};

// The total, and with a key its nodes with a nonzero count, ascending.
struct TreeCount {
    std::uint64_t total = 0;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> groups;
};

// Counts by elimination over the shape of a decomposition (compiled for the
// stored graph).
template <model::GraphAccess G>
class TreeCounter {
public:
    TreeCounter(const G& store, const Decomposition& d, TreeShape shape, std::vector<LtjIterator> iterators,
                std::vector<const TripleIndex*> walked);
    ~TreeCounter();
    TreeCounter(TreeCounter&&) noexcept;
    TreeCounter& operator=(TreeCounter&&) = delete;
    // The count, absent when the budget expired. With `key`, its groups times
    // the other trees' totals; with `first_by` (a child of the key) ordered by
    // that child's smallest node counting toward them, then by node.
    std::optional<TreeCount> run(std::optional<std::uint8_t> key, Budget& budget,
                                 std::optional<std::uint8_t> first_by = std::nullopt);
    // Routes that give the same counts, on by default: an index's changes swept
    // with its body, and two edge patterns on one pair of variables swept together.
    void set_sweep_changes(bool on);
    void set_sweep_bundles(bool on);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// What the sweep of a decomposition's one edge pattern walks.
struct EdgeSweep {
    bool source_first = true;  // the variable bound first is the source (else the target)
    std::uint8_t first = 0;
    std::uint8_t second = 0;
    std::uint32_t label = 0;
    // Per variable (first, second): the label node lists it must be in, the
    // node sets of its property comparisons, and whether it has any (also
    // before they are folded into sets).
    std::array<std::vector<const columns::LabelNodes*>, 2> labels;
    std::array<std::vector<const std::vector<std::uint64_t>*>, 2> sets;
    std::array<bool, 2> tested{false, false};
    // The sweep of `d` (one edge pattern) under a fresh `veo`; absent for
    // another shape. `undirected_edges`: the store holds some. Without `lists`
    // or with `sets_to_come`, the shape as planning sees it, before the folds.
    static std::optional<EdgeSweep> of(const Decomposition& d, const Veo& veo, bool undirected_edges,
                                       bool lists = true, bool sets_to_come = false);
    // The sweep of `d` for a count of its rows (the source first).
    static std::optional<EdgeSweep> counting(const Decomposition& d, bool undirected_edges, bool lists = true,
                                             bool sets_to_come = false);
    // Whether some end is tested on a node set.
    bool tests_sets() const noexcept { return tested[0] || tested[1]; }
    // Whether `index`'s body can be swept for these rows as they stand.
    bool sweeps(const TripleIndex& index) const noexcept;
    // What a consumer of batches over the variables `ends` is handed: both,
    // the end bound first (a row per node with its count), the end bound
    // second (a row per pair), or nothing.
    enum class Ends : std::uint8_t { None, Both, First, Second };
    Ends takes(const Decomposition& d, std::span<const std::string> ends) const noexcept;
    // Whether the walk of `index` serves a consumer of `ends` without a
    // lookup per pair.
    bool walks(const TripleIndex& index, Ends ends) const noexcept;
    // Hands the rows to `sink` until it answers false or the budget expires,
    // adding their number to `rows`; false, nothing handed over, when the sink
    // reads other variables.
    bool run(const Decomposition& d, const TripleIndex& index, engine::NodeBatches& sink, Budget& budget,
             std::uint64_t& rows) const;
    // The number of rows off `index` (which `sweeps` takes); absent when the
    // budget expired.
    std::optional<std::uint64_t> count(const TripleIndex& index, Budget& budget) const;
    // The plan prints of the route for `ends` (empty when none) and of the count.
    std::string route(const Decomposition& d, Ends ends) const;
    std::string count_route(const Decomposition& d) const;
};
}  // namespace kelvra::runtime::ltj
