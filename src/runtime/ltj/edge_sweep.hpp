// The rows of one edge pattern read off the compact index in batches
// (`EdgeSweep`): a walk along one trie's levels gives the search's rows in its
// order without a seek per edge (see edge_sweep.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/budget.hpp"
#include "runtime/columns/label_nodes.hpp"
#include "runtime/engine/node_batches.hpp"
#include "runtime/ltj/decompose.hpp"
#include "runtime/ltj/triple_index.hpp"
#include "runtime/ltj/veo.hpp"

namespace kelvra::runtime::ltj {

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
