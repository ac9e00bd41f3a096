// The leapfrog search (`LtjAlgorithm`) and its types: triple patterns and the
// trie iterators that walk them, result tuples and their consumers, node filters,
// edge requirements, the NEAREST state and the setup a search is built from
// (compiled in ltj_algorithm.cpp for the stored graph); the variable elimination
// orders it binds by (`Veo`), and the decomposition of a pattern into triple
// patterns over numbered node variables (`Decomposition`).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/graph_access.hpp"
#include "model/value.hpp"
#include "runtime/budget.hpp"
#include "runtime/columns/label_nodes.hpp"
#include "runtime/ltj/triple_index.hpp"
#include "support/error.hpp"
#include "support/hash_map.hpp"
#include "syntax/descriptor.hpp"
#include "syntax/expr.hpp"
#include "syntax/path_pattern.hpp"
#include "types/label_type.hpp"

namespace kelvra::runtime::ltj {
// Triple patterns (`TriplePattern`: source, label, target, each a variable or a
// constant) and the trie iterators (`LtjIterator`) that walk one through the
// triple index as a trie whose levels are its positions, in any binding order.
// S source node, P label, O target node: the component numbers of `ORDERS`.
enum class SpoPos : std::uint8_t { S = 0, P = 1, O = 2 };

std::string_view spo_text(SpoPos p) noexcept;

// A variable number or a fixed value.
struct Term {
    bool is_var = false;
    std::uint32_t value = 0;
    static constexpr Term var(std::uint8_t v) noexcept { return Term{true, v}; }
    static constexpr Term constant(std::uint32_t c) noexcept { return Term{false, c}; }
    std::uint8_t var_number() const noexcept { return static_cast<std::uint8_t>(value); }
    friend bool operator==(const Term&, const Term&) = default;
};

// Three terms, in the order S, P, O.
struct TriplePattern {
    std::array<Term, 3> terms;
    const Term& at(SpoPos p) const noexcept { return terms[static_cast<std::size_t>(p)]; }
    Term& at(SpoPos p) noexcept { return terms[static_cast<std::size_t>(p)]; }
    friend bool operator==(const TriplePattern&, const TriplePattern&) = default;
};
// A bound position and its value.
struct Binding {
    SpoPos pos = SpoPos::S;
    std::uint32_t value = 0;
};

// The `subtree_size` of no estimate.
inline constexpr std::size_t kNoEstimate = std::numeric_limits<std::size_t>::max();

// The ordering whose first levels are the bound positions in binding order and
// whose next level is `querying` (see trie_iterator.cpp); a querying position
// among the fixed ones, or a repeated one, is an internal error.
std::uint8_t choose_order(std::span<const SpoPos> fixed, SpoPos querying);

class ArrayLtjIterator;
class CompactLtjIterator;
class DeltaLtjIterator;

// One trie iterator, of the form of the index it was built over, which must
// outlive it. `leap`, `seek_all` and `subtree_size` ask about unbound
// positions; `down` binds one, `up` unbinds the last.
class LtjIterator {
public:
    // An iterator with the pattern's constants bound.
    LtjIterator(const TriplePattern& pattern, const TripleIndex& index);
    LtjIterator(LtjIterator&&) noexcept;
    LtjIterator& operator=(LtjIterator&&) noexcept;
    ~LtjIterator();

    // The smallest value at or above `target` at `pos` under the current
    // bindings, or absent.
    std::optional<std::uint32_t> leap(SpoPos pos, std::uint32_t target);
    // Replaces `out` by every value at `pos` under the current bindings,
    // ascending, without duplicates.
    void seek_all(SpoPos pos, std::vector<std::uint32_t>& out);
    // The same, only the values at or above `from`, or below `to`.
    void seek_all_from(SpoPos pos, std::uint32_t from, std::vector<std::uint32_t>& out);
    void seek_all_below(SpoPos pos, std::uint32_t to, std::vector<std::uint32_t>& out);
    // A hint, with nothing bound, that `bound` is soon bound to `value` and the
    // values at `query` listed (with `values`, the values are fetched too).
    void prefetch(SpoPos bound, std::uint32_t value, SpoPos query, bool values) const;
    void down(SpoPos pos, std::uint32_t value);
    void up();
    // The size of what lies below the current bindings; `kNoEstimate` for none.
    std::size_t subtree_size(SpoPos pos);
    // At least two positions are bound.
    bool in_last_level() const;
    // Replaces `out` by the edge ids of the tuples matching the three bound positions.
    void current_eids_all(std::vector<std::uint32_t>& out);
    // The same ids, in place (valid until the next move) or built in `scratch`.
    std::span<const std::uint32_t> current_eids(std::vector<std::uint32_t>& scratch);
    // The number of tuples matching the bound positions, the unbound ones
    // free; exact when `counts_exactly`.
    std::size_t count_matches();
    // At least the number of distinct values `seek_all` would give at `pos`.
    std::size_t values_bound(SpoPos pos);
    // `count_matches` is exact: no edge removed since the body was built.
    bool counts_exactly() const noexcept;
    // Every full binding that matches holds exactly one tuple.
    bool distinct_triples() const noexcept;
    // The triples with more than one edge are known (compact form, no change
    // layer): a matching full binding that is not one holds one tuple.
    bool knows_repeated_triples() const noexcept;
    // Of an iterator that knows them: whether the bound triple is one (also
    // asked with a position unbound or nothing matching).
    bool bound_triple_repeated();

private:
    using Form = std::variant<std::unique_ptr<ArrayLtjIterator>, std::unique_ptr<CompactLtjIterator>,
                              std::unique_ptr<DeltaLtjIterator>>;
    static Form make_form(const TriplePattern& pattern, const TripleIndex& index);

    Form form_;
};

// What the leapfrog search keeps and asks while it ranks the candidates of a
// NEAREST variable (`NearestState`); vector search implements the ranking.
// A candidate of the NEAREST variable with its distance to the query.
struct RankedNode {
    std::uint32_t node = 0;
    float distance = 0.0f;
};

class NearestState {
public:
    virtual ~NearestState() = default;
    // Makes `node`'s vector the current query; false when it has none.
    virtual bool retarget(std::uint32_t node) = 0;
    // The candidates nearest first (local sort), into `out`.
    virtual void rank(std::span<const std::uint32_t> candidates, std::vector<RankedNode>& out) const = 0;
    // The `pos`-th nearest node of the current query's stream; none past its end.
    virtual std::optional<RankedNode> streamed(std::size_t pos) = 0;
    // Whether a candidate at distance `d` stops the ranking.
    virtual bool stops(float d) const = 0;
    // Whether no nearer candidate can be admitted (no tolerance, bound full).
    virtual bool closed() const = 0;
    // A row of the current candidate was taken.
    virtual void admit(const RankedNode& candidate) = 0;

    // The counters the statistics report.
    std::uint64_t ltj_visits = 0;
    std::uint64_t candidates = 0;
    std::uint64_t nn_pops = 0;
    std::uint64_t resumes = 0;
    // The candidate being descended and the evaluation's switches.
    RankedNode current;
    bool has_anchor = false;
    std::uint8_t anchor = 0;
    bool localsort = false;
    bool cuts = true;
    bool memo = false;
};

// Variable elimination orders: which variable the leapfrog search binds at
// each level, fixed before the search or chosen as it runs (adaptive).
// An unpinned variable: its weight (the largest value when in no triple
// pattern) and whether it occurs in at most one triple pattern.
struct OrderEntry {
    std::uint8_t var = 0;
    std::size_t weight = 0;
    bool lonely = false;
};

// The search's iterators per variable: those that mention it, its position in each.
class IterSizes {
public:
    IterSizes(std::span<LtjIterator> iterators, std::span<const std::vector<std::uint32_t>> var_iters,
              std::span<const std::vector<SpoPos>> var_positions)
        : iterators_(iterators), var_iters_(var_iters), var_positions_(var_positions) {}
    // The smallest `subtree_size` over the variable's iterators (the largest
    // value when it has none; kNoEstimate never wins).
    std::size_t min_size(std::uint8_t var) const;

private:
    std::span<LtjIterator> iterators_;
    std::span<const std::vector<std::uint32_t>> var_iters_;
    std::span<const std::vector<SpoPos>> var_positions_;
};

// Per level the search calls `next(level)`; for each value bound there
// `down(sizes)` before descending and `up()` after; `done()` once on leaving the
// level. A replayed level is entered with `force(var)` instead of `next`.
class Veo {
public:
    virtual ~Veo() = default;
    virtual std::uint8_t var_at(std::size_t i) const = 0;
    virtual std::size_t size() const = 0;
    virtual std::uint8_t next(std::size_t level) = 0;
    virtual void down(const IterSizes& sizes) = 0;
    virtual void up() = 0;
    virtual void done() = 0;
    virtual void force(std::uint8_t var) = 0;
    virtual bool is_adaptive() const = 0;
    // A copy in this one's state, for a search of its own.
    virtual std::unique_ptr<Veo> clone() const = 0;
    // `var_at(0)` to `var_at(size() - 1)`.
    std::vector<std::uint8_t> order_list() const;
};

std::unique_ptr<Veo> fixed_veo(std::vector<std::uint8_t> order);

// The entries' variables, joining and equality-fixed ones first, cheapest first.
std::vector<std::uint8_t> simple_order(std::span<const OrderEntry> entries);
// The order with `var` moved to position min(level, length - 1); absent when
// the order is empty or lacks var.
std::optional<std::vector<std::uint8_t>> pin_at(std::span<const std::uint8_t> order, std::uint8_t var,
                                                std::size_t level);
// The order with `var` placed after `after` near `level`; absent when the
// order is empty or lacks either variable.
std::optional<std::vector<std::uint8_t>> pin_at_after(std::span<const std::uint8_t> order, std::uint8_t var,
                                                      std::size_t level, std::uint8_t after);
std::optional<std::size_t> level_of(std::span<const std::uint8_t> order, std::uint8_t var);
// The number of entries that are not lonely.
std::size_t max_level(std::span<const OrderEntry> entries);

// A NEAREST variable that must follow its anchor variable.
struct VeoConstraint {
    bool enabled = false;
    std::uint8_t nearest = 0;
    std::uint8_t anchor = 0;
};

// The adaptive order. `neighbours`: per variable, the other variables of each
// triple pattern it occurs in (duplicates allowed).
std::unique_ptr<Veo> adaptive_veo(std::span<const OrderEntry> entries,
                                  std::span<const std::vector<std::uint8_t>> neighbours, std::size_t var_count,
                                  VeoConstraint constraint, const IterSizes& sizes);

// Unless KELVRA_VEO is "simple" in any ASCII letter case.
bool adaptive_veo_requested();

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

// Pattern extraction: a concatenation (or a join of such) decomposed into
// triple patterns over numbered node variables, node filters and edge records.
enum class EdgeKind : std::uint8_t { Right = 0, Left = 1, Undirected = 2, AnyDirection = 3 };

// A filter and the variables it reads.
struct ExtractedFilter {
    std::vector<std::uint8_t> vars;
    FilterKind kind;
};

// One edge pattern: its triple's S and O variables, its name, kind, label
// requirement and a descriptor its edges must also match (else null).
struct EdgeRecord {
    std::uint8_t s = 0;
    std::uint8_t o = 0;
    std::optional<std::string> var;
    EdgeKind kind = EdgeKind::Right;
    EdgeLabelReq label_req;
    const syntax::Descriptor* check = nullptr;
};

struct Decomposition {
    std::vector<TriplePattern> triples;
    std::vector<std::string> names;  // by variable number
    std::vector<ExtractedFilter> filters;
    std::vector<std::uint8_t> hidden;  // fresh variables (anonymous nodes, free labels)
    std::vector<EdgeRecord> edges;
    // Ranges of triples, one per side of a join that produced triples.
    std::vector<std::pair<std::size_t, std::size_t>> segments;
    // Named (not fresh) variables to their numbers.
    support::HashMap<std::string, std::uint8_t> by_name;

    std::optional<std::uint8_t> named(std::string_view name) const;
    bool is_hidden(std::uint8_t var) const;
};

// The decomposition of `pattern` with label constants of `index` (of `anydir`
// for any-direction edges); absent when the pattern does not decompose.
std::optional<Decomposition> decompose(const syntax::PathPattern& pattern, const TripleIndex& index,
                                       const TripleIndex* anydir);
}  // namespace kelvra::runtime::ltj
