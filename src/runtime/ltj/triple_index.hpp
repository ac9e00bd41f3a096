// The triple index (`TripleIndex`): every edge of the graph as (source,
// label, target, edge) tuples, offered in the six orderings of `ORDERS` so
// that the leapfrog search can walk a tuple's components in any order, one
// trie level per component. Also the body forms (`IndexRepr`), the change
// layer on top of a body (`TripleDelta`), the build from a store and the
// range helpers over sorted ordering lists.
//
// An index is immutable once made. Its body is shared through a
// `std::shared_ptr<const IndexRepr>`, so an index refreshed from an older one
// shares that older index's body.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/graph_access.hpp"
#include "runtime/ltj/compact_trie.hpp"
#include "runtime/ltj/edge_tuple.hpp"
#include "support/hash_map.hpp"
#include "types/label_type.hpp"

namespace kelvra::store {
class LazyGraphStore;
}  // namespace kelvra::store

namespace kelvra::runtime::ltj {

// One sorted tuple list per ordering, in `ORDERS` order. Each list holds every
// tuple with its first three values permuted for its ordering, sorted
// ascending on all four values, so a range with the first c values fixed is
// sorted on value c.
using OrderingLists = std::array<std::vector<EdgeTuple>, kOrderCount>;

// The `Array` body form.
struct ArrayRepr {
    OrderingLists lists;
    // Every (source, label, target) triple holds one edge: set by `mark_distinct`.
    bool distinct_triples = false;

    // Sets `distinct_triples` from the lists.
    void mark_distinct() noexcept;
};

// The body of an index: six ordering lists, or the compact tries.
using IndexRepr = std::variant<ArrayRepr, CompactTripleIndex>;

using LabelIds = support::HashMap<std::string, std::uint32_t>;
using EdgeIdSet = support::HashSet<std::uint32_t>;

// The changes since a body was built: the tuples of added edges, in the same
// six sorted orderings as the `Array` body, and the edge ids whose body tuples
// no longer count.
struct TripleDelta {
    OrderingLists added;
    EdgeIdSet removed;
    // The store's edge-id bound when a refresh made the delta: `added` holds
    // the tuples of every live edge the log listed below it (and at or above
    // the body's `base_edge_bound`), so the next refresh looks up only the
    // edges from here on. 0 for a delta not made by a refresh.
    std::uint32_t edge_bound = 0;

    // A delta is in effect when it adds a tuple or removes an edge.
    bool in_effect() const noexcept { return !added[0].empty() || !removed.empty(); }
};

// The six ordering lists of `tuples` (given in (source, label, target, edge)
// form): each tuple permuted per ordering, each list sorted.
OrderingLists make_ordering_lists(std::span<const EdgeTuple> tuples);

// What a build or a refresh of an index reads of a store, behind one
// interface, so that both are compiled once for every kind of store.
class EdgeSource {
public:
    virtual ~EdgeSource() = default;
    virtual std::uint32_t src(std::uint32_t e) const = 0;
    virtual std::uint32_t tgt(std::uint32_t e) const = 0;
    virtual types::LabelType edge_labels(std::uint32_t e) const = 0;
    virtual model::IdList edges_directed() const = 0;
    virtual model::IdList edges_undirected() const = 0;
    // The store's change log; with `from`, only its added edges whose id is
    // at least `from` where the store can narrow it so.
    virtual std::optional<model::EdgeMutations> edge_mutations(std::optional<std::uint32_t> from) const = 0;
};

struct TripleIndex {
    // Label names; a name's position is its label id. "" stands for an edge
    // without labels and is present only when such an edge exists.
    std::vector<std::string> labels;
    // Name to label id.
    LabelIds label_ids;
    std::shared_ptr<const IndexRepr> repr;
    TripleDelta delta;
    // Edge ids the store's change log listed as removed when the body was
    // built or loaded.
    EdgeIdSet base_removed;
    // The store's edge-id bound at that time; 0 without a usable change log.
    std::uint32_t base_edge_bound = 0;
    // Directed edges are also stored reversed.
    bool any_direction = false;
    // Whether the body holds a tuple whose source is its target (the delta's
    // tuples not counted): known when the body is built from a graph, else
    // found at the first ask, not at every load; shared with the indexes
    // rebased on the body.
    bool body_holds_self_loop() const;

    struct BodyFacts;
    std::shared_ptr<BodyFacts> body_facts = new_body_facts();
    static std::shared_ptr<BodyFacts> new_body_facts();

    // A new index built from the store's current graph (stored data and
    // unsaved changes), in the form `compact_selected()` chooses.
    // The stored graph's is read without a call through an EdgeSource per
    // edge.
    static TripleIndex from_graph_impl(const ::kelvra::store::LazyGraphStore& store, bool any_direction);
    static TripleIndex from_edges(const EdgeSource& store, bool any_direction);

    // An index around a label list and a body; a name listed twice maps to its
    // later position. Empty delta and baseline, not any-direction.
    static TripleIndex from_parts(std::vector<std::string> labels, IndexRepr repr);

    // A new index sharing this one's body, baseline and direction kind, with
    // the given delta and label dictionary.
    TripleIndex rebased(TripleDelta delta, LabelIds label_ids, std::vector<std::string> labels) const;

    // The id of `name` while building: the existing one, or the next id after
    // appending the name.
    static std::uint32_t get_or_insert_label(LabelIds& label_ids, std::vector<std::string>& labels,
                                             std::string_view name);

    // Whether a build takes the compact form: KELVRA_LTJ_REPR exactly
    // "compact" or "array" decides; otherwise KELVRA_LTJ_COMPACT exactly "0"
    // selects the array form and anything else the compact one.
    static bool compact_selected();

    // The body's tuple count plus the delta's added tuples; removed edges are
    // not subtracted.
    std::size_t tuple_count() const noexcept;

    const ArrayRepr* array() const noexcept { return std::get_if<ArrayRepr>(repr.get()); }
    const CompactTripleIndex* compact() const noexcept { return std::get_if<CompactTripleIndex>(repr.get()); }
};

// The sub-range of [lo, hi) of `list` whose value at `column` (0 to 3) equals
// `key`; the range must be sorted on that column. An absent key gives an empty
// range at its insertion point.
std::pair<std::size_t, std::size_t> range_for_key(std::span<const EdgeTuple> list, std::size_t lo, std::size_t hi,
                                                  std::size_t column, std::uint32_t key) noexcept;

// The distinct values at `column` in [lo, hi), ascending, appended to `out`.
void all_values(std::span<const EdgeTuple> list, std::size_t lo, std::size_t hi, std::size_t column,
                std::vector<std::uint32_t>& out);

namespace detail {

// The labels under which an edge is indexed: its required labels in stored
// order, each once, or the single label "" when it has none. The views point
// into `labels`.
void index_labels(const types::LabelType& labels, std::vector<std::string_view>& out);

// The body of a build from the raw tuple list.
IndexRepr build_repr(std::vector<EdgeTuple> tuples, bool compact);

// The tuples under which edges are indexed, appended edge by edge to `out`,
// the labels numbered in order of first use into `label_ids` and `labels`.
class EdgeTupleAppender {
public:
    EdgeTupleAppender(LabelIds& label_ids, std::vector<std::string>& labels, std::vector<EdgeTuple>& out)
        : label_ids_(label_ids), labels_(labels), out_(out) {}

    // Edge `e` from `s` to `t` carrying `labels`: a tuple per indexed label
    // (index_labels), and its reverse for an undirected edge (a self-loop
    // once) or, in an any-direction index, for a directed one (a self-loop
    // then twice).
    void add(std::uint32_t s, std::uint32_t t, std::uint32_t e, const types::LabelType& labels, bool directed,
             bool any_direction);

private:
    LabelIds& label_ids_;
    std::vector<std::string>& labels_;
    std::vector<EdgeTuple>& out_;
    std::optional<types::LabelType> last_labels_;
    std::vector<std::uint32_t> ids_;
    std::vector<std::string_view> names_;
};

}  // namespace detail

}  // namespace kelvra::runtime::ltj
