// The rows of one edge pattern read off the compact index in batches
// (`sweep_edge`): for `(a:L)-[:T]->(b:M)` whose rows a consumer takes as
// node batches (engine/node_batches.hpp), the rows are the index's own
// tuples under T, so a walk along the levels of one trie (the first
// variable's values in order, each one's values of the second, and per pair
// its number of edges) gives them in the search's order without a seek per
// edge. Label tests read the labels' node lists, as the search does after
// the label-set fold.
//
// The walk gives exactly the search's rows: the search binds the same two
// variables in the same order (an adaptive one settles it before the first
// level), lists both ascending, and hands each
// pair over once with its number of admitted edges. A consumer that reads
// one end takes the rows with the other end left out: reading the end bound
// first, the rows of each of its nodes follow each other and agree on all
// it reads, so each node comes once with their number, read off the range
// of its group in the trie (its degree) when the far end has no label to
// test; reading the end bound second, one row per pair in the search's
// order. Over an index with parallel edges, whose edges trie 0's leaves
// alone list, the target bound first takes its counts from one pass over
// trie 0, and the source alone bound second declines (each pair's edges
// would be looked up).
//
// A property comparison on an end is tested off its node set (one bit per
// node, made once per run from the end's property column, as the search
// tests it): the walk passes over the sources whose bit is clear and drops
// the targets whose bit is clear. With such a test, a consumer that reads
// the end bound second alone is handed, like the count by elimination that
// answers it otherwise, each of its nodes once with its number of rows, in
// the order the walk first meets them; the source so read below the
// target over an index with parallel edges is summed source by source off
// trie 0 and ordered so. A count that reads neither end
// (`count`) sums the passing pairs' edges. Anything else declines:
// a filter other than a label test with its node list or a node set, pins,
// an index with unsaved changes on top (its delta) or of the array
// form, a store with edges of the other direction, a consumer that reads
// another set of variables.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
    // The variable bound first is the triple's source (else its target).
    bool source_first = true;
    std::uint8_t first = 0;
    std::uint8_t second = 0;
    std::uint32_t label = 0;
    // Per variable (first, second): the label node lists it must be in.
    std::array<std::vector<const columns::LabelNodes*>, 2> labels;
    // Per variable (first, second): the node sets (a bit per node) of its
    // property comparisons, and whether it has any (also when planning
    // sees the comparisons before they are folded into sets).
    std::array<std::vector<const std::vector<std::uint64_t>*>, 2> sets;
    std::array<bool, 2> tested{false, false};

    // The sweep of `d` (one edge pattern) under the order `veo`, fresh; absent
    // when the pattern is of another shape. `undirected_edges`: the store
    // holds undirected edges, which a directed pattern's rows leave out.
    // Without `lists`, a label test need not have its node list yet, and
    // with `sets_to_come` a property comparison that the node-set fold
    // takes need not be a set yet (the shape as planning sees it, before
    // the folds).
    static std::optional<EdgeSweep> of(const Decomposition& d, const Veo& veo, bool undirected_edges,
                                       bool lists = true, bool sets_to_come = false);
    // The sweep of `d` for a count of its rows, which takes any order: the
    // source first.
    static std::optional<EdgeSweep> counting(const Decomposition& d, bool undirected_edges, bool lists = true,
                                             bool sets_to_come = false);
    // Whether some end is tested on a node set.
    bool tests_sets() const noexcept { return tested[0] || tested[1]; }
    // Whether `index`'s body can be swept for these rows as they stand.
    bool sweeps(const TripleIndex& index) const noexcept;

    // What a consumer whose batches take the variables `ends` is handed:
    // both ends, the end bound first (a row per node with its count), the
    // end bound second (a row per pair), or nothing (the sweep declines).
    enum class Ends : std::uint8_t { None, Both, First, Second };
    Ends takes(const Decomposition& d, std::span<const std::string> ends) const noexcept;
    // Whether the walk of `index` (of the compact form) serves a consumer
    // of `ends` without a lookup per pair: the source alone, bound second
    // below the target, over an index with parallel edges would look up
    // each pair's edges in trie 0, where the count by elimination does
    // better, and the sweep declines, unless an end is tested on a node set
    // (then its sources are summed off trie 0).
    bool walks(const TripleIndex& index, Ends ends) const noexcept;

    // Hands the rows to `sink`, whose batch ends (`takes`) must be some of
    // the two named ones, until it answers false or the budget expires; the
    // number of rows (counted with their copies) is added to `rows`. False,
    // with nothing handed over, when the sink reads other variables.
    bool run(const Decomposition& d, const TripleIndex& index, engine::NodeBatches& sink, Budget& budget,
             std::uint64_t& rows) const;
    // The number of rows, off `index` (which `sweeps` must take); absent
    // when the budget expired.
    std::optional<std::uint64_t> count(const TripleIndex& index, Budget& budget) const;

    // The route's print for a consumer that takes `ends`; empty when none.
    std::string route(const Decomposition& d, Ends ends) const;
    // The print of the count's route.
    std::string count_route(const Decomposition& d) const;
};

}  // namespace kelvra::runtime::ltj
