// The leapfrog search (`LtjAlgorithm`) and its types: result tuples and their
// consumers, node filters, edge requirements and the setup a search is built
// from. Compiled in ltj_algorithm.cpp for the stored graph.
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
#include "runtime/ltj/nearest_state.hpp"
#include "runtime/ltj/trie_iterator.hpp"
#include "runtime/ltj/veo.hpp"
#include "syntax/descriptor.hpp"
#include "syntax/expr.hpp"
#include "types/label_type.hpp"

namespace kelvra::runtime::ltj {

// A (variable, value) entry of a search tuple.
struct VarValue {
    std::uint8_t var = 0;
    std::uint32_t value = 0;
    friend bool operator==(const VarValue&, const VarValue&) = default;
};

// One result, a view into the `ResultTuples` that holds it: an entry per
// variable (the levels, then the pins) and an edge id per triple pattern.
struct ResultTuple {
    std::span<const VarValue> bindings;
    std::span<const std::uint32_t> edges;
    std::optional<float> distance;
};

// The result tuples of a search in the order found, stored flat (every tuple
// has the same widths).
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
    // Appends a tuple of the widths given at construction.
    void push(std::span<const VarValue> bindings, std::span<const std::uint32_t> edges, std::optional<float> distance);
    void clear() noexcept;

private:
    std::size_t var_count_;
    std::size_t edge_count_;
    std::vector<VarValue> bindings_;
    std::vector<std::uint32_t> edges_;
    std::vector<std::optional<float>> distances_;
};

// Receives the search's results one at a time, in the order found; a false
// answer ends the search at once.
class TupleConsumer {
public:
    virtual bool accept(const ResultTuple& tuple) = 0;
    // A counting search's results instead: the number that share the bindings
    // of the variables read (the counted ones left out of `bindings`).
    virtual bool accept_count(std::span<const VarValue> bindings, std::uint64_t count);

protected:
    ~TupleConsumer() = default;
};

// The node carries the label; with `nodes` (the runtime's node list of it) the
// test looks the node up there.
struct LabelFilter {
    std::string name;
    types::LabelType as_type;
    std::shared_ptr<const columns::LabelNodes> nodes = nullptr;
};
// The node's property `key` compares true with `value` under `op`; a missing key fails.
struct PropFilter {
    std::string key;
    model::Value value;
    syntax::BinOp op = syntax::BinOp::Eq;
};
// The node is in the ascending id list, or, with `bits`, its bit is set. `op`:
// the property comparison the set answers, weighed as that comparison.
struct InSetFilter {
    std::shared_ptr<const std::vector<std::uint32_t>> ids;
    std::shared_ptr<const std::vector<std::uint64_t>> bits = nullptr;
    std::optional<syntax::BinOp> op = std::nullopt;
    bool bit(std::uint32_t n) const noexcept {
        return (n >> 6) < bits->size() && (((*bits)[n >> 6] >> (n & 63)) & 1) != 0;
    }
};
// The node matches the whole element descriptor (one the other kinds do not
// capture), which the offered pattern owns.
struct DescriptorFilter {
    const syntax::Descriptor* desc = nullptr;
};
// The node is (with `equal`) or is not the node of variable `other`, checked
// once both are bound.
struct SameNodeFilter {
    std::uint8_t other = 0;
    bool equal = false;
};

// A condition on one node variable; label expressions hold as the runtime's
// element filter decides them.
struct FilterKind {
    std::uint8_t var = 0;
    std::variant<LabelFilter, PropFilter, InSetFilter, DescriptorFilter, SameNodeFilter> test;
};

// A filter with the variables it waits for (pinned ones left out).
struct DynamicFilter {
    std::vector<std::uint8_t> vars;
    FilterKind filter;
};

enum class EdgeDirection : std::uint8_t { Directed = 0, Undirected = 1, Any = 2 };

// The label requirement of a triple pattern's edges. A variable label: the
// edge satisfies `expr` and is kept under its canonical label id alone.
struct FreeLabel {
    types::LabelType expr;
    std::uint8_t label_var = 0;
};
struct SingleLabel {};  // the constant label is the whole requirement
struct CheckLabel {     // the constant label is one of several; the edge satisfies `expr`
    types::LabelType expr;
};
using EdgeLabelReq = std::variant<FreeLabel, SingleLabel, CheckLabel>;

// The search's setup, as the entry assembles it.
struct SearchSetup {
    std::vector<LtjIterator> iterators;
    // Per variable: the iterators that mention it (ascending, repeated for a
    // pattern that has it twice) and its positions there.
    std::vector<std::vector<std::uint32_t>> var_iters;
    std::vector<std::vector<SpoPos>> var_positions;
    std::vector<std::vector<FilterKind>> level_filters;  // per level of a fixed order
    std::vector<DynamicFilter> dynamic_filters;          // every filter, adaptive order
    std::vector<VarValue> pins;
    // Per triple pattern: direction, label requirement, a descriptor to match
    // (or null) and the label map of the index walked (null: no canonical check).
    std::vector<EdgeDirection> edge_directions;
    std::vector<EdgeLabelReq> edge_labels;
    std::vector<const syntax::Descriptor*> edge_checks;
    std::vector<const LabelIds*> label_ids;
    std::size_t var_count = 0;
    // Counting (the consumer reads nothing; see ltj_algorithm.cpp): per triple
    // pattern whether each matching tuple is an admitted edge, per variable
    // whether it is unread, and a clique's interchangeable variables with the
    // bindings each one found stands for.
    bool count_only = false;
    std::vector<std::uint8_t> plain_edges;
    std::vector<std::uint8_t> counted_vars;
    std::vector<std::uint8_t> ascending_vars;
    std::uint64_t count_factor = 1;
};

// The leapfrog search: one variable bound per level over the iterators that
// mention it, each filter checked once its variable is bound, a result tuple
// per combination of matching edges of a complete binding.
template <model::GraphAccess G>
class LtjAlgorithm {
public:
    LtjAlgorithm(SearchSetup setup, std::unique_ptr<Veo> veo);
    LtjAlgorithm(LtjAlgorithm&&) noexcept;
    LtjAlgorithm& operator=(LtjAlgorithm&&) noexcept;
    ~LtjAlgorithm();

    // Every result tuple, at most `limit` (0: none); those found so far when
    // the budget expires (as for every run).
    ResultTuples run(const G& store, std::size_t limit, Budget& budget);
    // Hands every result tuple to `sink` as found, until it answers false or
    // the budget expires; false when stopped early.
    bool run(const G& store, TupleConsumer& sink, Budget& budget);
    // Vector mode: `var` is the variable a NEAREST context ranks.
    void set_vector_mode(std::uint8_t var) noexcept;
    // Every result tuple of a NEAREST evaluation with its node's distance.
    ResultTuples run_nearest(const G& store, NearestState& ctx, Budget& budget);
    ResultTuples empty_result() const;  // of this search's widths
    const Veo& veo() const noexcept;
    std::uint64_t visits() const noexcept;  // the bindings descended into

    // Whether `edge` satisfies `expr` and its canonical label id (the smallest
    // in `label_ids`, or that of "") is `bound`.
    static bool free_label_admits(const G& store, const LabelIds* label_ids, const types::LabelType& expr,
                                  std::uint32_t edge, std::uint32_t bound);
    // Whether the filter holds for node `n`.
    static bool eval_on_node(const G& store, const FilterKind& f, std::uint32_t n);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelvra::runtime::ltj
