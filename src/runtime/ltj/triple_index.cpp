// The triple index: build helpers, construction from parts, label interning,
// the choice of body form and the range helpers over ordering lists.
//
// An index is immutable once made. Its body is shared through a
// `std::shared_ptr<const IndexRepr>`, so an index refreshed from an older one
// shares that older index's body. A delta made by a refresh carries the
// store's edge-id bound of that time: `added` holds the tuples of every live
// edge the log listed below it (and at or above the body's
// `base_edge_bound`), so the next refresh looks up only the edges from there
// on. `EdgeSource` puts what a build or refresh reads of a store behind one
// interface, so both are compiled once for every kind of store; the stored
// graph is read without a call through it per edge.
#include "runtime/ltj/triple_index.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "runtime/ltj/ltj_algorithm.hpp"
#include "store/lazy_graph_store.hpp"
#include "support/env.hpp"

namespace kelvra::runtime::ltj {

OrderingLists make_ordering_lists(std::span<const EdgeTuple> tuples) {
    OrderingLists lists;
    for (std::size_t k = 0; k < kOrderCount; ++k) {
        std::vector<EdgeTuple>& list = lists[k];
        list.reserve(tuples.size());
        for (const EdgeTuple& t : tuples) list.push_back(permute(t, k));
        // Equal tuples are identical, so an unstable sort serves.
        std::sort(list.begin(), list.end());
    }
    return lists;
}

void ArrayRepr::mark_distinct() noexcept {
    const std::vector<EdgeTuple>& list = lists[0];
    distinct_triples = true;
    for (std::size_t i = 1; i < list.size() && distinct_triples; ++i) {
        const EdgeTuple& a = list[i - 1];
        const EdgeTuple& b = list[i];
        distinct_triples = a.v[0] != b.v[0] || a.v[1] != b.v[1] || a.v[2] != b.v[2];
    }
}

namespace {

// Whether the index's body holds a tuple whose source is its target: per
// source, a leap of the target to the same node.
bool scan_self_loop(const TripleIndex& index) {
    bool loop = false;
    LtjIterator it(TriplePattern{{Term::var(0), Term::var(1), Term::var(2)}}, index);
    for (std::optional<std::uint32_t> s = it.leap(SpoPos::S, 0); s && !loop;) {
        it.down(SpoPos::S, *s);
        loop = it.leap(SpoPos::O, *s) == s;
        it.up();
        if (*s == UINT32_MAX) break;
        s = it.leap(SpoPos::S, *s + 1);
    }
    return loop;
}

}  // namespace

// What is found of a body at the first ask.
struct TripleIndex::BodyFacts {
    std::once_flag self_loop_known;
    bool self_loop = false;
};

std::shared_ptr<TripleIndex::BodyFacts> TripleIndex::new_body_facts() { return std::make_shared<BodyFacts>(); }

// Known when the body is built from a graph, else found at the first ask (not
// at every load), and shared with the indexes rebased on the body.
bool TripleIndex::body_holds_self_loop() const {
    std::call_once(body_facts->self_loop_known, [&] {
        // The body alone: no delta adds or removes tuples.
        TripleIndex body;
        body.repr = repr;
        body.any_direction = any_direction;
        body_facts->self_loop = repr != nullptr && scan_self_loop(body);
    });
    return body_facts->self_loop;
}

TripleIndex TripleIndex::from_parts(std::vector<std::string> labels, IndexRepr repr) {
    TripleIndex index;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        index.label_ids.insert_or_assign(labels[i], static_cast<std::uint32_t>(i));
    }
    index.labels = std::move(labels);
    index.repr = std::make_shared<const IndexRepr>(std::move(repr));
    return index;
}

TripleIndex TripleIndex::rebased(TripleDelta new_delta, LabelIds new_label_ids,
                                 std::vector<std::string> new_labels) const {
    TripleIndex index;
    index.labels = std::move(new_labels);
    index.label_ids = std::move(new_label_ids);
    index.repr = repr;
    index.delta = std::move(new_delta);
    index.base_removed = base_removed;
    index.base_edge_bound = base_edge_bound;
    index.any_direction = any_direction;
    index.body_facts = body_facts;
    return index;
}

std::uint32_t TripleIndex::get_or_insert_label(LabelIds& label_ids, std::vector<std::string>& labels,
                                               std::string_view name) {
    if (const auto it = label_ids.find(name); it != label_ids.end()) return it->second;
    const auto id = static_cast<std::uint32_t>(labels.size());
    labels.emplace_back(name);
    label_ids.emplace(std::string(name), id);
    return id;
}

// KELVRA_LTJ_REPR exactly "compact" or "array" decides; otherwise
// KELVRA_LTJ_COMPACT exactly "0" selects the array form and anything else the
// compact one.
bool TripleIndex::compact_selected() {
    if (const std::optional<std::string_view> repr = support::env_text("KELVRA_LTJ_REPR")) {
        if (*repr == "compact") return true;
        if (*repr == "array") return false;
    }
    const std::optional<std::string_view> compact = support::env_text("KELVRA_LTJ_COMPACT");
    return !(compact && *compact == "0");
}

std::size_t TripleIndex::tuple_count() const noexcept {
    std::size_t body = 0;
    if (const ArrayRepr* a = array()) {
        body = a->lists[0].size();
    } else if (const CompactTripleIndex* c = compact()) {
        body = static_cast<std::size_t>(c->raw_len);
    }
    return body + delta.added[0].size();
}

std::pair<std::size_t, std::size_t> range_for_key(std::span<const EdgeTuple> list, std::size_t lo, std::size_t hi,
                                                  std::size_t column, std::uint32_t key) noexcept {
    const auto first = list.begin() + static_cast<std::ptrdiff_t>(lo);
    const auto last = list.begin() + static_cast<std::ptrdiff_t>(hi);
    const auto a = std::partition_point(first, last, [&](const EdgeTuple& t) { return t.v[column] < key; });
    const auto b = std::partition_point(a, last, [&](const EdgeTuple& t) { return t.v[column] <= key; });
    return {static_cast<std::size_t>(a - list.begin()), static_cast<std::size_t>(b - list.begin())};
}

void all_values(std::span<const EdgeTuple> list, std::size_t lo, std::size_t hi, std::size_t column,
                std::vector<std::uint32_t>& out) {
    const std::size_t start = out.size();
    for (std::size_t i = lo; i < hi; ++i) {
        const std::uint32_t v = list[i].v[column];
        if (out.size() == start || out.back() != v) out.push_back(v);
    }
}

namespace detail {

void index_labels(const types::LabelType& labels, std::vector<std::string_view>& out) {
    out = types::LabelType::required_labels(labels);
    // A label that the set names twice yields one tuple.
    for (std::size_t i = 1; i < out.size();) {
        const auto seen = out.begin() + static_cast<std::ptrdiff_t>(i);
        if (std::find(out.begin(), seen, out[i]) != seen)
            out.erase(seen);
        else
            ++i;
    }
    if (out.empty()) out.emplace_back();
}

IndexRepr build_repr(std::vector<EdgeTuple> tuples, bool compact) {
    if (compact) return IndexRepr(CompactTripleIndex::from_raw(std::move(tuples)));
    ArrayRepr array;
    array.lists = make_ordering_lists(tuples);
    array.mark_distinct();
    return IndexRepr(std::move(array));
}

// A tuple per label of index_labels; the reverse tuple for an undirected edge
// (a self-loop once) or, in an any-direction index, for a directed one (a
// self-loop then twice).
void EdgeTupleAppender::add(std::uint32_t s, std::uint32_t t, std::uint32_t e, const types::LabelType& labels,
                            bool directed, bool any_direction) {
    // Edges one after another mostly share their labels, which are then
    // not looked up again.
    if (!last_labels_ || !(labels == *last_labels_)) {
        index_labels(labels, names_);
        ids_.clear();
        for (const std::string_view name : names_)
            ids_.push_back(TripleIndex::get_or_insert_label(label_ids_, labels_, name));
        last_labels_ = labels;
    }
    for (const std::uint32_t id : ids_) {
        out_.push_back(EdgeTuple{{s, id, t, e}});
        if (directed ? any_direction : s != t) out_.push_back(EdgeTuple{{t, id, s, e}});
    }
}

}  // namespace detail

namespace {

// The index of a store's graph (an EdgeSource, or the stored graph itself),
// without the baseline of its change log.
template <class Store>
TripleIndex index_of(const Store& store, bool any_direction) {
    TripleIndex index;
    index.any_direction = any_direction;
    std::vector<EdgeTuple> tuples;
    detail::EdgeTupleAppender append(index.label_ids, index.labels, tuples);
    const auto add_edge = [&](std::uint32_t e, bool directed) {
        append.add(store.src(e), store.tgt(e), e, store.edge_labels(e), directed, any_direction);
    };
    const model::IdList directed = store.edges_directed();
    const model::IdList undirected = store.edges_undirected();
    tuples.reserve((any_direction ? 2 : 1) * directed.size() + 2 * undirected.size());
    for (const std::uint32_t e : directed) add_edge(e, true);
    for (const std::uint32_t e : undirected) add_edge(e, false);
    std::call_once(index.body_facts->self_loop_known, [&] {
        index.body_facts->self_loop =
            std::any_of(tuples.begin(), tuples.end(), [](const EdgeTuple& t) { return t[0] == t[2]; });
    });
    index.repr =
        std::make_shared<const IndexRepr>(detail::build_repr(std::move(tuples), TripleIndex::compact_selected()));
    return index;
}

// The store's change log at the build, when it has one, as the index's baseline.
void take_baseline(TripleIndex& index, std::optional<model::EdgeMutations> log) {
    if (log) {
        index.base_removed = std::move(log->removed);
        index.base_edge_bound = log->edge_bound;
    }
}

}  // namespace

TripleIndex TripleIndex::from_edges(const EdgeSource& store, bool any_direction) {
    TripleIndex index = index_of(store, any_direction);
    take_baseline(index, store.edge_mutations(std::nullopt));
    return index;
}

TripleIndex TripleIndex::from_graph_impl(const store::LazyGraphStore& store, bool any_direction) {
    TripleIndex index = index_of(store, any_direction);
    take_baseline(index, store.edge_mutations());
    return index;
}

}  // namespace kelvra::runtime::ltj
