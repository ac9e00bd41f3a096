// The triple index (`TripleIndex`): every edge as (source, label, target, edge)
// tuples in the six orderings of `ORDERS`, over an immutable shared body with a
// change layer on top, its build from a store, its refresh and range helpers.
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
// Per ordering of `ORDERS`, every tuple permuted for it, sorted ascending on all
// four values (a range with the first c values fixed is sorted on value c).
using OrderingLists = std::array<std::vector<EdgeTuple>, kOrderCount>;

// The `Array` body form.
struct ArrayRepr {
    OrderingLists lists;
    bool distinct_triples = false;  // every key triple holds one edge (`mark_distinct`)
    void mark_distinct() noexcept;
};

using IndexRepr = std::variant<ArrayRepr, CompactTripleIndex>;

using LabelIds = support::HashMap<std::string, std::uint32_t>;
using EdgeIdSet = support::HashSet<std::uint32_t>;

// The changes since a body was built: the tuples of added edges and the edge
// ids whose body tuples no longer count.
struct TripleDelta {
    OrderingLists added;
    EdgeIdSet removed;
    // The store's edge-id bound when a refresh made it (0 otherwise): `added`
    // holds every live edge the log listed below it.
    std::uint32_t edge_bound = 0;
    bool in_effect() const noexcept { return !added[0].empty() || !removed.empty(); }
};

// The ordering lists of (source, label, target, edge) tuples.
OrderingLists make_ordering_lists(std::span<const EdgeTuple> tuples);

// What a build or a refresh of an index reads of a store.
class EdgeSource {
public:
    virtual ~EdgeSource() = default;
    virtual std::uint32_t src(std::uint32_t e) const = 0;
    virtual std::uint32_t tgt(std::uint32_t e) const = 0;
    virtual types::LabelType edge_labels(std::uint32_t e) const = 0;
    virtual model::IdList edges_directed() const = 0;
    virtual model::IdList edges_undirected() const = 0;
    // The change log; with `from`, the store may leave out added edges below it.
    virtual std::optional<model::EdgeMutations> edge_mutations(std::optional<std::uint32_t> from) const = 0;
};

struct TripleIndex {
    // Label names by id; "" (an edge without labels) only when such an edge exists.
    std::vector<std::string> labels;
    LabelIds label_ids;
    std::shared_ptr<const IndexRepr> repr;
    TripleDelta delta;
    // The edges the change log listed as removed when the body was built or
    // loaded, and its edge-id bound then (0 without a usable log).
    EdgeIdSet base_removed;
    std::uint32_t base_edge_bound = 0;
    bool any_direction = false;  // directed edges also stored reversed

    // Whether the body (not the delta) holds a tuple whose source is its target.
    bool body_holds_self_loop() const;
    struct BodyFacts;
    std::shared_ptr<BodyFacts> body_facts = new_body_facts();
    static std::shared_ptr<BodyFacts> new_body_facts();

    // A new index of the store's current graph (with unsaved changes), in the
    // form `compact_selected()` chooses.
    static TripleIndex from_graph_impl(const ::kelvra::store::LazyGraphStore& store, bool any_direction);
    static TripleIndex from_edges(const EdgeSource& store, bool any_direction);
    // An index around a label list (a name listed twice maps to its later
    // position) and a body; no delta or baseline, not any-direction.
    static TripleIndex from_parts(std::vector<std::string> labels, IndexRepr repr);
    // A new index sharing this one's body, baseline and direction kind, with
    // the given delta and label dictionary.
    TripleIndex rebased(TripleDelta delta, LabelIds label_ids, std::vector<std::string> labels) const;
    // The id of `name`, appended when new.
    static std::uint32_t get_or_insert_label(LabelIds& label_ids, std::vector<std::string>& labels,
                                             std::string_view name);
    // Whether a build takes the compact form (KELVRA_LTJ_REPR, KELVRA_LTJ_COMPACT).
    static bool compact_selected();
    // The body's tuples plus the delta's added ones (removed edges not subtracted).
    std::size_t tuple_count() const noexcept;
    const ArrayRepr* array() const noexcept { return std::get_if<ArrayRepr>(repr.get()); }
    const CompactTripleIndex* compact() const noexcept { return std::get_if<CompactTripleIndex>(repr.get()); }
};

// The sub-range of [lo, hi) (sorted on `column`) whose value at `column` equals
// `key`; empty at its insertion point when there is none.
std::pair<std::size_t, std::size_t> range_for_key(std::span<const EdgeTuple> list, std::size_t lo, std::size_t hi,
                                                  std::size_t column, std::uint32_t key) noexcept;
// The distinct values at `column` in [lo, hi), ascending, appended to `out`.
void all_values(std::span<const EdgeTuple> list, std::size_t lo, std::size_t hi, std::size_t column,
                std::vector<std::uint32_t>& out);

// The build's steps, shared with the refresh and the bulk import.
namespace detail {
// The labels an edge is indexed under: its labels in stored order, each once,
// or "" when it has none; views into `labels`.
void index_labels(const types::LabelType& labels, std::vector<std::string_view>& out);
// The body of a build from the raw tuple list.
IndexRepr build_repr(std::vector<EdgeTuple> tuples, bool compact);
// Appends the tuples of edges to `out`, numbering labels in order of first use.
class EdgeTupleAppender {
public:
    EdgeTupleAppender(LabelIds& label_ids, std::vector<std::string>& labels, std::vector<EdgeTuple>& out)
        : label_ids_(label_ids), labels_(labels), out_(out) {}
    // Edge `e` from `s` to `t`: a tuple per indexed label, and the reverses
    // an undirected edge or an any-direction index takes.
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

// The incremental refresh after data manipulation: a new index sharing the
// old one's body, with a delta of the edges added and removed since.
// Refreshing is off: KELVRA_DISABLE_LTJ_DELTA is exactly "1" (read once per environment).
bool delta_disabled();
// The old index rebased on a delta that brings it up to the store's graph;
// absent when refreshing is off, the store's change log is unusable or does not
// continue the old delta's, or the delta would grow too large.
std::optional<TripleIndex> refresh_from(const TripleIndex& old, const EdgeSource& store);
std::optional<TripleIndex> refresh(const TripleIndex& old, const ::kelvra::store::LazyGraphStore& store);
}  // namespace kelvra::runtime::ltj
