// The leapfrog search (`LtjAlgorithm`) and its types: result tuples and
// their consumers, the node filters and edge requirements, and the setup a
// search is built from (`SearchSetup`). The search's members are compiled in
// ltj_algorithm.cpp for the stored graph (store::LazyGraphStore); a search
// over another graph type needs its instantiation there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "model/graph_access.hpp"
#include "model/value.hpp"
#include "runtime/budget.hpp"
#include "runtime/columns/label_nodes.hpp"
#include "runtime/ltj/trie_iterator.hpp"
#include "runtime/ltj/var_value.hpp"
#include "runtime/ltj/nearest_state.hpp"
#include "runtime/ltj/veo.hpp"
#include "syntax/descriptor.hpp"
#include "syntax/expr.hpp"
#include "types/label_type.hpp"

namespace kelvra::runtime::ltj {

// One result of the search: an entry per variable (the levels, then the
// pins) and an edge id per triple pattern, in triple order. A view into the
// `ResultTuples` that holds it.
struct ResultTuple {
    std::span<const VarValue> bindings;
    std::span<const std::uint32_t> edges;
    std::optional<float> distance;
};

// The result tuples of a search in the order found, stored flat: every tuple
// has the same number of bindings and of edge ids, so adding one allocates
// nothing beyond the lists' growth.
class ResultTuples {
public:
    ResultTuples(std::size_t var_count, std::size_t edge_count) : var_count_(var_count), edge_count_(edge_count) {}

    std::size_t size() const noexcept { return distances_.size(); }
    bool empty() const noexcept { return distances_.empty(); }
    ResultTuple operator[](std::size_t i) const noexcept {
        return ResultTuple{std::span<const VarValue>(bindings_).subspan(i * var_count_, var_count_),
                           std::span<const std::uint32_t>(edges_).subspan(i * edge_count_, edge_count_),
                           distances_[i]};
    }

    // Appends a tuple; `bindings` and `edges` have the counts given at construction.
    void push(std::span<const VarValue> bindings, std::span<const std::uint32_t> edges, std::optional<float> distance);
    void clear() noexcept;

private:
    std::size_t var_count_;
    std::size_t edge_count_;
    std::vector<VarValue> bindings_;
    std::vector<std::uint32_t> edges_;
    std::vector<std::optional<float>> distances_;
};

// Receives the search's results one at a time, in the order found. `accept`
// answers whether the search goes on; a false answer ends it at once.
class TupleConsumer {
public:
    virtual bool accept(const ResultTuple& tuple) = 0;
    // A counting search hands over, instead of results, the number of
    // results that share the bindings of the variables that are read (the
    // others, counted, are left out of `bindings`).
    virtual bool accept_count(std::span<const VarValue> bindings, std::uint64_t count);

protected:
    ~TupleConsumer() = default;
};

// The node carries the label. With `nodes` (the label's node list as the
// runtime keeps it, describing the store with its unsaved changes) the test
// looks the node up there rather than reading its labels.
struct LabelFilter {
    std::string name;
    types::LabelType as_type;
    std::shared_ptr<const columns::LabelNodes> nodes = nullptr;
};
// The node's property `key` compares true with `value` under `op` (a
// comparison operator of `cmp_values`); a missing key fails.
struct PropFilter {
    std::string key;
    model::Value value;
    syntax::BinOp op = syntax::BinOp::Eq;
};
// The node is in the ascending id list, or, with `bits`, its bit is set (a
// node past the end is not). `op` is the property comparison the set
// answers, which the variable order weighs as it weighs the comparison.
struct InSetFilter {
    std::shared_ptr<const std::vector<std::uint32_t>> ids;
    std::shared_ptr<const std::vector<std::uint64_t>> bits = nullptr;
    std::optional<syntax::BinOp> op = std::nullopt;

    // With `bits`: whether node n's bit is set.
    bool bit(std::uint32_t n) const noexcept {
        return (n >> 6) < bits->size() && (((*bits)[n >> 6] >> (n & 63)) & 1) != 0;
    }
};
// The node matches the whole element descriptor, as the runtime's element
// filter decides; used for descriptors that the other kinds do not capture
// (label alternatives or negations, property types). The descriptor belongs
// to the offered pattern, which outlives the search.
struct DescriptorFilter {
    const syntax::Descriptor* desc = nullptr;
};
// The node is (with `equal`) or is not the node of variable `other`; checked
// once both are bound, never on a node alone.
struct SameNodeFilter {
    std::uint8_t other = 0;
    bool equal = false;
};

// A condition on one node variable. Label expressions are evaluated on an
// element's own label set as the runtime's element filter does
// (`labels_satisfy`), so an element without labels carries none.
struct FilterKind {
    std::uint8_t var = 0;
    std::variant<LabelFilter, PropFilter, InSetFilter, DescriptorFilter, SameNodeFilter> test;
};

// A filter with the variables it waits for (pinned ones left out), for the
// adaptive order.
struct DynamicFilter {
    std::vector<std::uint8_t> vars;
    FilterKind filter;
};

// Which edges a triple pattern keeps: 0 directed, 1 undirected, 2 all.
enum class EdgeDirection : std::uint8_t { Directed = 0, Undirected = 1, Any = 2 };

// The label requirement of a triple pattern's edges.
struct FreeLabel {
    // The label position is a variable: the edge must satisfy `expr`, and is
    // kept only under its canonical label id, so that an edge indexed under
    // several labels yields one result.
    types::LabelType expr;
    std::uint8_t label_var = 0;
};
struct SingleLabel {};  // the constant label is the whole requirement
struct CheckLabel {
    // The constant label is one of several; the edge must satisfy `expr`.
    types::LabelType expr;
};
using EdgeLabelReq = std::variant<FreeLabel, SingleLabel, CheckLabel>;

// The search's setup, as the entry assembles it.
struct SearchSetup {
    std::vector<LtjIterator> iterators;
    // Per variable: the iterators that mention it (ascending; an iterator
    // twice for a pattern that has the variable twice) and its positions there.
    std::vector<std::vector<std::uint32_t>> var_iters;
    std::vector<std::vector<SpoPos>> var_positions;
    // Per level of a fixed order: the filters evaluated there.
    std::vector<std::vector<FilterKind>> level_filters;
    // With the adaptive order: every filter.
    std::vector<DynamicFilter> dynamic_filters;
    std::vector<VarValue> pins;
    std::vector<EdgeDirection> edge_directions;
    std::vector<EdgeLabelReq> edge_labels;
    // Per triple pattern: a descriptor the edges must also match, or null.
    std::vector<const syntax::Descriptor*> edge_checks;
    // Per triple pattern: the label map of the index its iterator walks (null:
    // no canonical-label check).
    std::vector<const LabelIds*> label_ids;
    std::size_t var_count = 0;
    // The consumer reads nothing of a result: the search hands over counts
    // (`TupleConsumer::accept_count`), and the levels it need not list are
    // counted instead. Per triple pattern, `plain_edges` tells that every
    // tuple matching its bound positions is an admitted edge, so that its
    // iterator's `count_matches` is the number of its admitted edges.
    bool count_only = false;
    std::vector<std::uint8_t> plain_edges;
    // Counting: per variable whether the consumer leaves it unread, so that
    // it may be counted rather than listed; the others are bound before any
    // count is handed over.
    std::vector<std::uint8_t> counted_vars;
    // Counting a clique whose node variables are interchangeable: per
    // variable whether it is one of them, and how many bindings each one the
    // search finds stands for. The search binds those variables in ascending
    // node order only, each above the one bound before it, so that of the
    // orderings of one set of nodes it meets exactly one.
    std::vector<std::uint8_t> ascending_vars;
    std::uint64_t count_factor = 1;
};

// The leapfrog search (`LtjAlgorithm`): one trie iterator per triple pattern,
// a variable elimination order, node filters and per-edge requirements. It
// binds one variable per level by leapfrogging over the iterators that
// mention it, checks each filter as soon as its variable is bound, and at the
// last level turns each complete binding into result tuples, one per
// combination of matching edges.
//
// With a NEAREST context (`run_nearest`) the level of the NEAREST variable
// takes its candidates nearest first and stops once no further candidate can
// beat the k-th best distance found so far; in memo mode the prefixes above
// that level are recorded first and replayed per candidate in distance order.
template <model::GraphAccess G>
class LtjAlgorithm {
public:
    LtjAlgorithm(SearchSetup setup, std::unique_ptr<Veo> veo);
    LtjAlgorithm(LtjAlgorithm&&) noexcept;
    LtjAlgorithm& operator=(LtjAlgorithm&&) noexcept;
    ~LtjAlgorithm();

    // Every result tuple, at most `limit` (0: none); the tuples found so far
    // when the budget expires.
    ResultTuples run(const G& store, std::size_t limit, Budget& budget);

    // Hands every result tuple to `sink` as it is found, until the sink
    // answers false or the budget expires; answers false when stopped early.
    bool run(const G& store, TupleConsumer& sink, Budget& budget);

    // Turns vector mode on: `var` is the variable a NEAREST context ranks.
    void set_vector_mode(std::uint8_t var) noexcept;

    // Every result tuple of a NEAREST evaluation, each with the distance of
    // its NEAREST node; the tuples found so far when the budget expires.
    ResultTuples run_nearest(const G& store, NearestState& ctx, Budget& budget);

    // No result tuple yet, of this search's widths.
    ResultTuples empty_result() const;

    const Veo& veo() const noexcept;
    // The bindings the search descended into.
    std::uint64_t visits() const noexcept;

    // Whether `edge` is admitted under the label id `bound`: the edge
    // satisfies `expr` and its canonical id (the smallest id of its labels in
    // `label_ids`, or the id of "" for an unlabelled edge) is `bound`.
    static bool free_label_admits(const G& store, const LabelIds* label_ids, const types::LabelType& expr,
                                  std::uint32_t edge, std::uint32_t bound);

    // Whether the filter holds for node `n`.
    static bool eval_on_node(const G& store, const FilterKind& f, std::uint32_t n);

private:
    // The search's state and steps (ltj_algorithm.cpp).
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelvra::runtime::ltj
