// The leapfrog search (`LtjAlgorithm`) and its types: result tuples and
// their consumers, the node filters and edge requirements, and the setup a
// search is built from (`SearchSetup`). The search's members are compiled in
// ltj_algorithm.cpp for the stored graph (store::LazyGraphStore); a search
// over another graph type needs its instantiation there.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "model/graph_access.hpp"
#include "model/value.hpp"
#include "runtime/budget.hpp"
#include "runtime/engine/eval_expr.hpp"
#include "runtime/engine/match_element.hpp"
#include "runtime/ltj/trie_iterator.hpp"
#include "runtime/ltj/var_value.hpp"
#include "runtime/ltj/nearest_state.hpp"
#include "runtime/ltj/veo.hpp"
#include "runtime/value_compare.hpp"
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
    void push(std::span<const VarValue> bindings, std::span<const std::uint32_t> edges, std::optional<float> distance) {
        KELVRA_CHECK(bindings.size() == var_count_ && edges.size() == edge_count_, "a result tuple of the wrong width");
        bindings_.insert(bindings_.end(), bindings.begin(), bindings.end());
        edges_.insert(edges_.end(), edges.begin(), edges.end());
        distances_.push_back(distance);
    }
    void clear() noexcept {
        bindings_.clear();
        edges_.clear();
        distances_.clear();
    }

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
    virtual bool accept_count(std::span<const VarValue>, std::uint64_t) {
        support::internal_error("a counting search without a counting consumer");
    }

protected:
    ~TupleConsumer() = default;
};

// Keeps every result in a `ResultTuples`, at most `limit` of them (0: no limit).
class CollectTuples final : public TupleConsumer {
public:
    CollectTuples(ResultTuples& out, std::size_t limit) noexcept : out_(out), limit_(limit) {}
    bool accept(const ResultTuple& tuple) override {
        out_.push(tuple.bindings, tuple.edges, tuple.distance);
        return limit_ == 0 || out_.size() < limit_;
    }

private:
    ResultTuples& out_;
    std::size_t limit_;
};

// The node carries the label.
struct LabelFilter {
    std::string name;
    types::LabelType as_type;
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

// A condition on one node variable.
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

// Every combination of one element from each list, the first list varying
// fastest: calls `emit(combination)` for each until it answers false; answers
// false when it was stopped.
template <class Emit>
bool cartesian(std::span<const std::vector<std::uint32_t>> lists, std::vector<std::uint32_t>& combination,
               Emit&& emit) {
    std::size_t total = 1;
    for (const auto& l : lists) total *= l.size();
    combination.resize(lists.size());
    for (std::size_t i = 0; i < total; ++i) {
        std::size_t rest = i;
        for (std::size_t j = 0; j < lists.size(); ++j) {
            combination[j] = lists[j][rest % lists[j].size()];
            rest /= lists[j].size();
        }
        if (!emit(std::span<const std::uint32_t>(combination))) return false;
    }
    return true;
}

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
//
// Invariant while searching: every `down` on an iterator or on the order is
// undone by an `up` before the next value of the same level is tried, and the
// order's `done` runs once when a level is left, also on an early stop.
template <model::GraphAccess G>
class LtjAlgorithm {
public:
    LtjAlgorithm(SearchSetup setup, std::unique_ptr<Veo> veo);

    // Every result tuple, at most `limit` (0: none); the tuples found so far
    // when the budget expires.
    ResultTuples run(const G& store, std::size_t limit, Budget& budget);

    // Hands every result tuple to `sink` as it is found, until the sink
    // answers false or the budget expires; answers false when stopped early.
    bool run(const G& store, TupleConsumer& sink, Budget& budget);

    // Turns vector mode on: `var` is the variable a NEAREST context ranks.
    void set_vector_mode(std::uint8_t var) noexcept {
        vector_mode_ = true;
        nearest_var_ = var;
    }

    // Every result tuple of a NEAREST evaluation, each with the distance of
    // its NEAREST node; the tuples found so far when the budget expires.
    ResultTuples run_nearest(const G& store, NearestState& ctx, Budget& budget);

    // Replays the recorded prefixes of the NEAREST variable `a`'s candidates
    // in ascending distance, searching below each, until the distance bound
    // stops the ranking or (with cuts) the threshold is closed.
    void walk_ranking(const G& store, std::uint8_t a, std::vector<VarValue>& tuple, TupleConsumer& out,
                      NearestState& ctx, Budget& budget);

    // The smallest value at or above `target` (0 unless `next`) that every
    // iterator of `var` admits: a leapfrog over its iterators.
    std::optional<std::uint32_t> seek(std::uint8_t var, bool next, std::uint32_t target);

    // Every value of `var` that all its iterators admit, ascending.
    std::vector<std::uint32_t> collect_candidates(std::uint8_t var);
    void collect_candidates_into(std::uint8_t var, std::vector<std::uint32_t>& out);

    // No result tuple yet, of this search's widths.
    ResultTuples empty_result() const;

    // The working tuple: a (0, 0) entry per level, then the pins.
    std::vector<VarValue> fresh_tuple() const;

    const Veo& veo() const noexcept { return *veo_; }
    // The bindings the search descended into.
    std::uint64_t visits() const noexcept { return visits_; }

    // Whether `edge` is admitted under the label id `bound`: the edge
    // satisfies `expr` and its canonical id (the smallest id of its labels in
    // `label_ids`, or the id of "" for an unlabelled edge) is `bound`.
    static bool free_label_admits(const G& store, const LabelIds* label_ids, const types::LabelType& expr,
                                  std::uint32_t edge, std::uint32_t bound);

    // Whether the filter holds for the value its variable has in the tuple at
    // `level` (a binding of a level not above it, or a pin); a filter whose
    // variable has no value passes.
    bool eval_filter(const G& store, const FilterKind& f, std::size_t level,
                     std::span<const VarValue> tuple) const;

    // Whether the filter holds for node `n`.
    static bool eval_on_node(const G& store, const FilterKind& f, std::uint32_t n);

private:
    std::optional<std::uint32_t> value_of(std::uint8_t var, std::size_t level,
                                          std::span<const VarValue> tuple) const;

    bool is_bound_at(std::uint8_t var, std::size_t level, std::span<const VarValue> tuple) const;

    bool check_filters(const G& store, std::size_t level, std::span<const VarValue> tuple) const;

    // `down` and `up` on iterator k, noting that its bindings changed.
    void down_on(std::uint32_t k, SpoPos p, std::uint32_t v);
    void up_on(std::uint32_t k);

    IterSizes sizes();

    // Binds `var` to `v` at `level` on every iterator that mentions it and on
    // the order, searches below, and unbinds again.
    bool descend(const G& store, std::size_t level, std::uint8_t var, std::uint32_t v, std::vector<VarValue>& tuple,
                 TupleConsumer& out, Budget& budget);

    // `down` on every iterator of `var` with `v`, remembering each iterator.
    void bind_var(std::uint8_t var, std::uint32_t v, std::vector<std::uint32_t>& remembered);

    // The NEAREST variable's level: in memo mode its admitted candidates
    // record the prefix above; otherwise the candidates are taken nearest
    // first, from the stream or a ranked list, and searched below until the
    // distance bound stops the ranking.
    bool nearest_level(const G& store, std::size_t level, std::uint8_t var, std::vector<VarValue>& tuple,
                       TupleConsumer& out, Budget& budget);

    bool search(const G& store, std::size_t level, std::vector<VarValue>& tuple, TupleConsumer& out,
                Budget& budget);

    // Replaces `eids_[k]` by the edge ids of triple pattern k that its bound
    // positions match and its edge requirements admit.
    void admitted_eids(const G& store, std::size_t k, std::span<const VarValue> tuple);

    // The leaf: every variable is bound. Appends one tuple per combination of
    // the triples' admitted edges; a counting search hands over their number.
    bool emit(const G& store, std::span<const VarValue> tuple, TupleConsumer& out);

    // ---- counting ----

    // Per iterator the number of its unbound variable positions, and which
    // variables the search binds; then the iterators' shapes.
    void prepare_counting();

    // Two of the three iterators of a triangle of interchangeable variables
    // x, y, z whose every full binding holds one result and on which no
    // filter waits, and the variables' positions in them; absent otherwise.
    struct Triangle {
        std::uint32_t xy, yz;
        SpoPos xy_x, xy_y, yz_y, yz_z;
    };
    std::optional<Triangle> triangle_shape() const;

    // The triangles, each once: per value x of the first variable, its
    // values of y below x are marked in a bit set; per such y, the values of
    // z below y that are marked are counted (x > y > z: any one order of the
    // three counts each node set once; descending, the y of a graph grown by
    // attachment are mostly its early, busy nodes, whose groups stay in the
    // cache). The clique's edge patterns are all alike and every binding
    // holds one result, so each walks an index that holds every edge both
    // ways: x's values of z are its values of y.
    bool count_triangles(std::span<const VarValue> tuple, TupleConsumer& out, Budget& budget);

    bool counted(std::uint8_t var) const;

    // `var` is bound above the variable of its clique bound before it.
    bool ascending(std::uint8_t var) const;
    // The smallest value `var` may take now; beyond the largest id, none.
    std::uint64_t floor_of(std::uint8_t var) const;

    // Every unbound variable may be counted.
    bool rest_counted() const;

    // Hands `n` results over with the bindings above `level` and the pins
    // (none when nothing is read).
    bool hand_count(TupleConsumer& out, std::size_t level, std::span<const VarValue> tuple, std::uint64_t n);

    // The iterator's `count_matches` is the number of its admitted edges.
    bool counts_plainly(std::size_t k) const;

    void mark_bound(std::uint8_t var, bool bound);

    // Whether a filter waits for `var` (or, with `var` absent, for any
    // unbound variable) at `level`.
    bool filters_wait(std::size_t level, std::optional<std::uint8_t> var) const;

    // The admitted edges of a fully bound triple pattern.
    std::uint64_t leaf_count(const G& store, std::size_t k, std::span<const VarValue> tuple);

    // With one iterator left open, the results below `level`: its matches
    // times the other triples' admitted edges; absent when the open
    // iterator's variables must be listed (a filter waits for them, the
    // pattern names one twice, or its edges need a test one by one).
    std::optional<std::uint64_t> count_rest(std::size_t level);

    // When no two unbound variables share a triple pattern (each iterator
    // left open has one unbound variable, named once), the results below
    // `level` are the product of each unbound variable's own count (its
    // values that pass its filters, each weighed by its triples' admitted
    // edges) and the fully bound triples' admitted edges. Absent otherwise.
    std::optional<std::uint64_t> count_apart(const G& store, std::size_t level, std::vector<VarValue>& tuple);

    // The results of unbound `var` alone, every other variable of its
    // triples bound: per value that its iterators admit and its filters
    // pass, the product of its triples' admitted edges.
    std::uint64_t count_alone(const G& store, std::size_t level, std::uint8_t var, std::vector<VarValue>& tuple);

    // The results of the last level, whose variable is `var`: when every
    // binding holds one result and no filter waits for `var`, the size of the
    // leapfrog's intersection; else per value that passes the filters
    // (`filtered`: some wait for it) the product of the triples' admitted
    // edges.
    std::uint64_t count_last(const G& store, std::size_t level, std::uint8_t var, std::vector<VarValue>& tuple,
                             bool filtered);

    // With `var` the last but one level's variable and one variable after it
    // (counted, every binding holding one result, no filter waiting for
    // either), that last variable; absent otherwise.
    std::optional<std::uint8_t> pair_last(std::size_t level, std::uint8_t var) const;

    // The last two levels at once: per value of `var`, bound on its
    // iterators only, the size of the intersection of `last`'s lists; the
    // sum is handed over as one count (both variables are counted, so the
    // results differ only in them), also the sum so far when the budget
    // expires.
    bool count_pairs(std::size_t level, std::uint8_t var, std::uint8_t last, std::span<const VarValue> tuple,
                     TupleConsumer& out, Budget& budget);

    // The number of values of `var` at or above `from` that every iterator
    // of it admits. The shortest list is taken as it is (a list is kept while
    // its iterator's bindings stay, and serves any later call whose `from` is
    // not below its own); an iterator whose values are many times more has
    // each candidate looked up, any other is listed, and the lists
    // intersected. A list kept from an earlier call is marked in a bit set,
    // so that another list is tested against it value by value instead of
    // merged with it.
    std::uint64_t intersection_size(std::uint8_t var, std::uint32_t from = 0);

    // The number of values in both ascending lists (`small` the shorter),
    // appended to `out` when given: a merge, or for a much longer `big` a
    // galloping search per value of `small`.
    static std::uint64_t count_common(std::span<const std::uint32_t> small, std::span<const std::uint32_t> big,
                                      std::vector<std::uint32_t>* out);

    SearchSetup s_;
    std::unique_ptr<Veo> veo_;
    std::uint64_t visits_ = 0;
    // Per triple pattern: the edge ids at the leaf.
    std::vector<std::vector<std::uint32_t>> eids_;
    // Per level: the values of a last-level iterator.
    std::vector<std::vector<std::uint32_t>> level_values_;
    std::vector<std::uint32_t> combination_;
    // The NEAREST context of the running evaluation, null outside one.
    NearestState* ctx_ = nullptr;
    bool vector_mode_ = false;
    std::uint8_t nearest_var_ = 0;
    // Counting: per variable whether it is bound; per iterator its unbound
    // variable positions and whether it names a variable twice; the number of
    // iterators with an unbound position; whether a fixed order's level or one
    // below it has filters; whether every full binding holds one result.
    std::vector<std::uint8_t> bound_;
    std::vector<std::uint32_t> open_;
    std::vector<std::uint8_t> repeats_;
    std::size_t open_iters_ = 0;
    std::vector<std::uint8_t> filters_from_;
    std::vector<std::vector<const FilterKind*>> var_filters_;
    // The variables of each filter on two variables.
    std::vector<std::pair<std::uint8_t, std::uint8_t>> pair_filters_;
    std::vector<std::uint8_t> single_;
    bool unit_ = false;
    // Every variable may be counted: nothing of a result is read.
    bool all_counted_ = true;
    std::vector<VarValue> partial_;
    // Per iterator the clock reading of its last binding change; per variable
    // and iterator of it the values listed at a clock reading.
    // A list used more than once may be marked in `bits`, one bit per value
    // (the bits of a list's values are all set or all clear, per `marked`).
    struct ValueList {
        std::uint64_t changed = 0;
        // The values are those at or above `from`.
        std::uint32_t from = 0;
        bool filled = false;
        bool marked = false;
        std::uint32_t uses = 0;
        std::vector<std::uint32_t> values;
        std::vector<std::uint64_t> bits;

        void mark();
        // The values at or above `at` (not below `from`).
        std::span<const std::uint32_t> above(std::uint32_t at) const noexcept;
        void unmark() noexcept;
        // The number of values of ascending `other` that are marked.
        std::uint64_t count_marked(std::span<const std::uint32_t> other) const noexcept;
    };
    std::vector<std::uint64_t> changed_;
    std::uint64_t clock_ = 0;
    // The smallest value the next ascending variable may take, and the
    // number of ascending variables unbound.
    std::uint64_t floor_ = 0;
    std::size_t ascending_unbound_ = 0;
    // An ascending triangle counted by `count_triangles`, and its bit set.
    std::optional<Triangle> triangle_;
    std::vector<std::uint64_t> marks_;
    std::vector<std::vector<ValueList>> lists_;
    std::vector<std::uint32_t> order_;
    std::vector<std::size_t> sizes_;
    std::vector<std::uint32_t> common_;
    std::vector<std::uint32_t> scratch_;
};

}  // namespace kelvra::runtime::ltj
