// The in-memory secondary indexes over node properties: hash indexes (equality)
// and B-tree indexes (equality, ranges, ordered scans), keyed by (label,
// property), with their specs in creation order. Postings reflect the graph as
// it was when each index was built; they are never updated afterwards.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "model/value.hpp"
#include "store/index_key.hpp"
#include "support/hash_map.hpp"
#include "types/label_type.hpp"

namespace kelvra::store {

enum class IndexKind : std::uint8_t { Hash = 0, BTree = 1 };

// "Hash" or "BTree".
std::string_view index_kind_text(IndexKind kind);
void append_arg(std::string& out, IndexKind kind);

// The name CREATE INDEX gives an index without a name: "L_p_hash" or "L_p_btree".
std::string default_index_name(std::string_view label, std::string_view prop, IndexKind kind);
// The name of an automatic index: "L_p_auto_hash" or "L_p_auto_btree".
std::string auto_index_name(std::string_view label, std::string_view prop, IndexKind kind);

// The node ids under one key. A single id is held inline; a second id moves
// them to a list, which then only grows. Ids keep their insertion order.
// Copies are deep.
class Posting {
public:
    explicit Posting(std::uint32_t node) : v_(node) {}
    Posting(const Posting& other);
    Posting& operator=(const Posting& other);
    Posting(Posting&&) noexcept = default;
    Posting& operator=(Posting&&) noexcept = default;

    void push(std::uint32_t node);

    bool is_one() const { return v_.index() == 0; }
    std::span<const std::uint32_t> ids() const;
    std::size_t size() const { return ids().size(); }

private:
    std::variant<std::uint32_t, std::unique_ptr<std::vector<std::uint32_t>>> v_;
};

// The interface through which a builder fills either kind of posting map:
// the posting under a key for in-place change, and storing a posting under a
// key (replacing any posting there).
template <class M>
concept PostingMap = requires(M& m, const IndexKey& key, IndexKey owned, Posting p) {
    { m.get_posting_mut(key) } -> std::same_as<Posting*>;
    m.insert_posting(std::move(owned), std::move(p));
};

// Adds a node under a key: pushed onto the key's posting, or a new one-node posting.
template <PostingMap M>
void add_posting(M& map, IndexKey key, std::uint32_t node) {
    if (Posting* p = map.get_posting_mut(key))
        p->push(node);
    else
        map.insert_posting(std::move(key), Posting(node));
}

// One key of an index with the nodes under it.
using PostingEntry = std::pair<IndexKey, Posting>;

class SortedPostings;

// A key that holds exactly one node, without text: `bits` and `kind` as in
// IndexKeyView. `str` is free for a builder's use (a string id for a Str
// key); a hash index over such entries holds no Str keys.
struct KeyedNode {
    std::uint64_t bits = 0;
    std::uint32_t node = 0;
    std::uint32_t str = 0;
    IndexKeyView::Kind kind = IndexKeyView::Kind::Int;
};

// The postings of one hash index. An index built key by key keeps them in a
// hash map; one built over the entries of a B-tree index (`over`) shares that
// index's sorted entries and finds a key through a table of entry positions;
// one built over keys of one node each (`over_unique`) holds each key with
// its node in the table itself, so that a probe reads one place. Both tables
// use open addressing with linear probing, at most half full, sized once
// from the number of keys. Integer keys that fill at least half of the range
// between the least and the greatest (ids, mostly) are instead held in a
// table of nodes indexed by key, and consecutive keys of consecutive nodes
// in no table at all: the node is the key's distance from the least key
// past the first node. Changing any of these first moves the entries into a
// map of the index's own.
class HashPostings {
public:
    using Map = support::HashMap<IndexKey, Posting, IndexKeyHash, IndexKeyEq>;

    HashPostings() = default;
    // A hash index over the entries of `sorted`, sharing them.
    static HashPostings over(const SortedPostings& sorted);
    // A hash index over keys that are not Str keys, one node each; nothing
    // when two entries have the same key.
    static std::optional<HashPostings> over_unique(std::span<const KeyedNode> entries);
    // over_unique of the Int keys `keys[i]` of nodes `nodes[i]` (as long as
    // `keys`), without the entries being made first.
    static std::optional<HashPostings> over_unique_ints(std::span<const std::uint64_t> keys,
                                                        std::span<const std::uint32_t> nodes);
    // over_unique_ints of the keys `from + i` of nodes `nodes[i]`, which must
    // not pass the greatest Int.
    static HashPostings over_consecutive_ints(std::uint64_t from, std::span<const std::uint32_t> nodes);

    Posting* get_posting_mut(const IndexKey& key);
    void insert_posting(IndexKey key, Posting posting);
    // The ids under a key; empty when the key is absent. A node the index
    // computes rather than holds is put in `held`, which the span then shows.
    std::span<const std::uint32_t> find(const IndexKeyView& key, std::uint32_t& held) const;
    // add_posting with one probe of the table.
    void add(IndexKey key, std::uint32_t node);
    // Stores the posting of `node` under `key` when no posting is there, with
    // one probe of the table; false (and no change) when one is.
    bool insert_new(IndexKey key, std::uint32_t node);
    // Room for `n` keys without rehashing.
    void reserve(std::size_t n);

    std::size_t size() const {
        return shared_ ? shared_->size() : !unique_.empty() || !dense_.empty() || ramp_ ? unique_count_ : map_.size();
    }
    bool empty() const { return size() == 0; }
    // Calls `f(key, posting)` for every entry, in no particular order.
    template <class F>
    void for_each(F&& f) const {
        if (shared_) {
            for (const PostingEntry& e : *shared_) f(e.first, e.second);
        } else if (!unique_.empty()) {
            for (const UniqueSlot& e : unique_)
                if (e.used) f(IndexKey::from_view(IndexKeyView{e.kind, e.bits, {}}), Posting(e.node));
        } else if (!dense_.empty()) {
            for (std::size_t i = 0; i < dense_.size(); ++i)
                if (dense_[i] != kNoNode) f(dense_key(i), Posting(dense_[i]));
        } else if (ramp_) {
            for (std::size_t i = 0; i < unique_count_; ++i)
                f(dense_key(i), Posting(ramp_first_ + static_cast<std::uint32_t>(i)));
        } else {
            for (const auto& e : map_) f(e.first, e.second);
        }
    }

private:
    friend class SortedPostings;
    // over_unique_ints through over_unique.
    static std::optional<HashPostings> over_unique_entries(std::span<const std::uint64_t> keys,
                                                           std::span<const std::uint32_t> nodes);
    // Moves shared, unique or dense entries into a map of this index's own.
    void own();
    // The integer key at position `i` of the table of nodes by key.
    IndexKey dense_key(std::size_t i) const {
        return IndexKey::from_view(IndexKeyView{IndexKeyView::Kind::Int, dense_base_ + i, {}});
    }

    // A key of one node in the table of `over_unique`.
    struct UniqueSlot {
        std::uint64_t bits = 0;
        std::uint32_t node = 0;
        IndexKeyView::Kind kind = IndexKeyView::Kind::Int;
        bool used = false;
    };

    Map map_;
    std::shared_ptr<std::vector<PostingEntry>> shared_;
    // Entry position + 1 per slot, 0 when empty; a power of two in size.
    std::vector<std::uint32_t> slots_;
    // The table of keys of one node each, a power of two in size, and how
    // many of its slots are used.
    std::vector<UniqueSlot> unique_;
    std::size_t unique_count_ = 0;
    // The node of integer key `dense_base_ + i` at i, kNoNode where no key.
    static constexpr std::uint32_t kNoNode = 0xFFFFFFFFU;
    std::vector<std::uint32_t> dense_;
    std::uint64_t dense_base_ = 0;
    // Set when key `dense_base_ + i` belongs to node `ramp_first_ + i`, for
    // i below unique_count_, and no table is kept.
    bool ramp_ = false;
    std::uint32_t ramp_first_ = 0;
};

inline void add_posting(HashPostings& map, IndexKey key, std::uint32_t node) { map.add(std::move(key), node); }

// The postings of one B-tree index: entries kept strictly ascending by
// IndexKey::cmp in one contiguous array, so lookups are a binary search and
// range and ordered scans walk memory in order. Indexes are built once and
// then only read, so the cost of sorted insertion is paid only by
// insert_posting; bulk builds go through from_hash / copy_of / from_sorted.
// Copies share the entries until one of them changes.
class SortedPostings {
public:
    using Entry = PostingEntry;

    SortedPostings() = default;
    static SortedPostings from_hash(HashPostings&& postings);
    static SortedPostings copy_of(const HashPostings& postings);
    // Entries the caller has put in strictly ascending key order.
    static SortedPostings from_sorted(std::vector<Entry> entries);

    Posting* get_posting_mut(const IndexKey& key);
    void insert_posting(IndexKey key, Posting posting);
    const Posting* find(const IndexKeyView& key) const;

    // The entries whose keys lie inside the bounds, ascending; empty when the
    // bounds admit no key.
    std::span<const Entry> range(const Bound<IndexKeyView>& lower, const Bound<IndexKeyView>& upper) const;

    std::size_t size() const { return entries().size(); }
    bool empty() const { return entries().empty(); }
    std::span<const Entry> entries() const {
        return entries_ ? std::span<const Entry>(*entries_) : std::span<const Entry>();
    }
    const Entry* begin() const { return entries().data(); }
    const Entry* end() const { return entries().data() + entries().size(); }

private:
    friend class HashPostings;
    static SortedPostings sorted(std::vector<Entry> entries);
    // The entries for change: a copy of their own when they are shared.
    std::vector<Entry>& own();

    std::shared_ptr<std::vector<Entry>> entries_;
};

// An indexed (label, property) pair, owned and borrowed, with transparent
// hashing so that owned pairs are found with borrowed ones.
struct IndexPairView {
    std::string_view label;
    std::string_view prop;
    friend bool operator==(const IndexPairView&, const IndexPairView&) = default;
};
struct IndexPair {
    std::string label;
    std::string prop;
    IndexPairView view() const { return {label, prop}; }
    friend bool operator==(const IndexPair&, const IndexPair&) = default;
};
inline IndexPairView pair_view(const IndexPair& p) { return p.view(); }
inline IndexPairView pair_view(const IndexPairView& p) { return p; }

struct IndexPairHash {
    using is_transparent = void;
    template <class P>
    std::size_t operator()(const P& p) const {
        const IndexPairView v = pair_view(p);
        return static_cast<std::size_t>(support::hash_combine(
            support::hash_combine(support::process_hash_key(), std::hash<std::string_view>{}(v.label)),
            std::hash<std::string_view>{}(v.prop)));
    }
};
struct IndexPairEq {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const { return pair_view(a) == pair_view(b); }
};

using IndexPairSet = support::HashSet<IndexPair, IndexPairHash, IndexPairEq>;

// One index as SHOW INDEXES lists it. `entries` is the number of distinct keys
// at build time. `is_auto` marks indexes built automatically at open; those are
// never written to the file.
struct IndexSpec {
    std::string name;
    std::string label;
    std::string prop;
    std::size_t entries = 0;
    IndexKind kind = IndexKind::Hash;
    bool is_auto = false;
    friend bool operator==(const IndexSpec&, const IndexSpec&) = default;
};

// Whether the label names of a label set (a `Label`, or an `And` of label
// sets, left names first) include `label` exactly. Other variants, `Star`
// among them, have no names.
bool label_set_has(const types::LabelType& labels, std::string_view label);

// What an index build reads of a graph: the candidate nodes of a label (or
// nothing when the graph cannot name them), every node, a node's label set,
// and a node's properties as a map searchable by property name.
template <class G>
concept IndexSource = requires(const G& g, std::string_view label, std::uint32_t node) {
    { g.nodes_with_label(label) };
    { *g.nodes_with_label(label) };
    { g.nodes() };
    { g.node_labels(node) } -> std::convertible_to<const types::LabelType&>;
    { g.node_props(node) };
};

// The candidate nodes of an index on `label`: the graph's label scan, or, when
// it answers nothing, every node whose label names include `label` exactly.
template <IndexSource G>
std::vector<std::uint32_t> index_candidates(const G& graph, std::string_view label) {
    if (auto ids = graph.nodes_with_label(label)) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(*ids)>, std::vector<std::uint32_t>>)
            return std::move(*ids);
        else
            return std::vector<std::uint32_t>(ids->begin(), ids->end());
    }
    std::vector<std::uint32_t> out;
    for (const std::uint32_t node : graph.nodes()) {
        if (label_set_has(graph.node_labels(node), label)) out.push_back(node);
    }
    return out;
}

// The postings of `prop` over the candidate nodes of `label`, in candidate
// order. Nodes without the property or with a value that cannot be indexed are
// skipped.
template <IndexSource G>
HashPostings collect_postings(const G& graph, std::string_view label, std::string_view prop) {
    HashPostings postings;
    for (const std::uint32_t node : index_candidates(graph, label)) {
        const auto& props = graph.node_props(node);
        const auto it = props.find(prop);
        if (it == props.end()) continue;
        if (auto key = IndexKey::from_value(it->second)) add_posting(postings, std::move(*key), node);
    }
    return postings;
}

class SecondaryIndex {
public:
    using Ids = std::vector<std::uint32_t>;
    using OrderedEntries = std::vector<std::pair<IndexKey, Ids>>;

    SecondaryIndex() = default;

    // Every index, in creation order.
    const std::vector<IndexSpec>& specs() const { return specs_; }

    // Creates an index of `kind` on (label, prop) from the current nodes of
    // `graph`. Fails, changing nothing, when the pair already has an index of
    // that kind: "a Hash index already exists on (:L {p}); drop it first".
    template <IndexSource G>
    std::expected<IndexSpec, std::string> build_declared(const G& graph, std::string name, std::string_view label,
                                                         std::string_view prop, IndexKind kind) {
        if (auto refused = refuse_existing(label, prop, kind)) return std::unexpected(std::move(*refused));
        return install_declared(std::move(name), label, prop, kind, collect_postings(graph, label, prop));
    }

    // The same with the postings taken from the nodes of `graph` and the
    // entry count from those of `counted` (the number of distinct keys there).
    template <IndexSource G, IndexSource C>
    std::expected<IndexSpec, std::string> build_declared(const G& graph, const C& counted, std::string name,
                                                         std::string_view label, std::string_view prop,
                                                         IndexKind kind) {
        if (auto refused = refuse_existing(label, prop, kind)) return std::unexpected(std::move(*refused));
        const std::size_t entries = collect_postings(counted, label, prop).size();
        return install_declared(std::move(name), label, prop, kind, collect_postings(graph, label, prop), entries);
    }

    // Installs postings built elsewhere as an automatic index of `kind`; only
    // the postings of that kind are used. An existing map of that kind on the
    // pair is replaced; the IndexSpec is appended without checking for another.
    void insert_prebuilt(std::string_view label, std::string_view prop, IndexKind kind, std::size_t entries,
                         std::optional<HashPostings> hash, std::optional<SortedPostings> btree);

    // Removes the first index named `name`; false when none has that name.
    bool drop_named(std::string_view name);

    // Removes the index created last (the back of specs()), taking a
    // build_declared back; nothing when there is none.
    void drop_newest() noexcept;

    // The ids under the value's key, from the hash index of the pair if there
    // is one, else from its B-tree index; empty when the key is absent.
    // Nothing when the value cannot be indexed or the pair has no index.
    std::optional<Ids> lookup_eq(std::string_view label, std::string_view prop, const model::Value& value) const;

    // The ids of all keys inside the bounds from the pair's B-tree index, keys
    // ascending, each key's ids in posting order. Nothing when the pair has no
    // B-tree index or a bound value cannot be indexed.
    std::optional<Ids> lookup_range(std::string_view label, std::string_view prop, const Bound<model::Value>& lower,
                                    const Bound<model::Value>& upper) const;

    // Every key of the pair's B-tree index with a copy of its ids, ascending.
    // Nothing when the pair has no B-tree index.
    std::optional<OrderedEntries> ordered_entries(std::string_view label, std::string_view prop) const;

    // Every pair with an index of either kind.
    IndexPairSet indexed_pairs() const;

    // Moves every index of `other` in after these, replacing a map of the
    // same kind on the same pair.
    void adopt(SecondaryIndex&& other);

    // Whether the pair has postings of that kind.
    bool has_index(std::string_view label, std::string_view prop, IndexKind kind) const;

private:
    std::optional<std::string> refuse_existing(std::string_view label, std::string_view prop, IndexKind kind) const;
    // The entry count is the number of keys of `postings` unless given.
    IndexSpec install_declared(std::string name, std::string_view label, std::string_view prop, IndexKind kind,
                               HashPostings postings, std::optional<std::size_t> entries = std::nullopt);

    std::vector<IndexSpec> specs_;
    support::HashMap<IndexPair, HashPostings, IndexPairHash, IndexPairEq> hash_indexes_;
    support::HashMap<IndexPair, SortedPostings, IndexPairHash, IndexPairEq> btree_indexes_;
};

}  // namespace kelvra::store
