// Postings, posting maps and the secondary index set.
#include "store/secondary_index.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

#include "support/error.hpp"
#include "support/format.hpp"
#include "support/prefault.hpp"

namespace kelvra::store {

// Any kind other than Hash reads as "BTree".
std::string_view index_kind_text(IndexKind kind) { return kind == IndexKind::Hash ? "Hash" : "BTree"; }

// Appends the same text that index_kind_text returns.
void append_arg(std::string& out, IndexKind kind) { out.append(index_kind_text(kind)); }

// For label "Person", prop "age" and kind BTree this gives "Person_age_btree". Label and property
// are joined as given, with no escaping.
std::string default_index_name(std::string_view label, std::string_view prop, IndexKind kind) {
    return support::format("{}_{}_{}", label, prop, kind == IndexKind::Hash ? "hash" : "btree");
}

// The "auto_" part keeps an automatic index on a pair and kind from sharing a name with the
// default name of a declared one.
std::string auto_index_name(std::string_view label, std::string_view prop, IndexKind kind) {
    return support::format("{}_{}_{}", label, prop, kind == IndexKind::Hash ? "auto_hash" : "auto_btree");
}

// Each And is searched in two ways: its left side by recursion and its right side by this loop. A
// chain that nests to the right therefore adds no depth to the stack.
bool label_set_has(const types::LabelType& labels, std::string_view label) {
    using K = types::LabelType::Kind;
    const types::LabelType* t = &labels;
    // Label sets nest to the right; the left operand is walked recursively.
    while (t->is(K::And)) {
        if (label_set_has(t->first(), label)) return true;
        t = &t->second();
    }
    // Once no And is left, `t` is the last right operand. It matches only as a Label with exactly
    // that name, so any other variant gives false.
    return t->is(K::Label) && t->name() == label;
}

// ---- Posting

Posting::Posting(const Posting& other) {
    // An inline id is copied as it is. A list is copied into a fresh vector, so the two postings
    // never share one.
    if (other.is_one())
        v_ = std::get<0>(other.v_);
    else
        v_ = std::make_unique<std::vector<std::uint32_t>>(*std::get<1>(other.v_));
}

Posting& Posting::operator=(const Posting& other) {
    // The copy is built first and then move-assigned. If building it throws, `*this` is left
    // unchanged.
    if (this != &other) *this = Posting(other);
    return *this;
}

// The first push turns the inline id into a list holding the old id, then the new one. For
// example, Posting(7).push(9) gives ids {7, 9}. Later pushes append to that list.
void Posting::push(std::uint32_t node) {
    if (is_one()) {
        auto list = std::make_unique<std::vector<std::uint32_t>>();
        list->reserve(2);
        list->push_back(std::get<0>(v_));
        list->push_back(node);
        v_ = std::move(list);
    } else {
        std::get<1>(v_)->push_back(node);
    }
}

// The one-id span points into the variant itself. The list span is invalidated by a push that
// reallocates the list.
std::span<const std::uint32_t> Posting::ids() const {
    if (is_one()) return {&std::get<0>(v_), 1};
    const auto& list = *std::get<1>(v_);
    return {list.data(), list.size()};
}

namespace {

// A null posting adds nothing.
void append_ids(std::vector<std::uint32_t>& out, const Posting* posting) {
    if (posting == nullptr) return;
    const auto ids = posting->ids();
    out.insert(out.end(), ids.begin(), ids.end());
}

// A null posting gives an empty vector. lookup_eq on a B-tree index therefore answers an absent
// key with empty ids rather than with nothing.
std::vector<std::uint32_t> ids_of(const Posting* posting) {
    std::vector<std::uint32_t> out;
    if (posting != nullptr) out.reserve(posting->size());
    append_ids(out, posting);
    return out;
}

}  // namespace

// ---- HashPostings

HashPostings HashPostings::over(const SortedPostings& sorted) {
    // An empty `sorted` yields a default HashPostings, which is in map form.
    HashPostings out;
    const std::size_t n = sorted.size();
    if (n == 0) return out;
    // Only the pointer is copied, so this index and `sorted` read one vector of entries.
    out.shared_ = sorted.entries_;
    // The table is at most half full. For example, n = 5 gives bit_ceil(10) = 16 slots and mask
    // 15.
    out.slots_.assign(std::bit_ceil(2 * n), 0);
    const std::size_t mask = out.slots_.size() - 1;
    const std::vector<PostingEntry>& entries = *out.shared_;
    // The slots are hashed a few entries ahead and loaded early, so that the
    // misses of the scattered writes overlap.
    constexpr std::size_t kAhead = 16;
    std::array<std::size_t, kAhead> ahead{};
    // Computes the slot of entry i, starts loading it for a write, and parks the slot in a ring of
    // kAhead cells.
    const auto start = [&](std::size_t i) {
        const std::size_t slot = entries[i].first.view().hash() & mask;
        __builtin_prefetch(&out.slots_[slot], 1);
        ahead[i % kAhead] = slot;
    };
    for (std::size_t i = 0; i < std::min(n, kAhead); ++i) start(i);
    // The slot of entry i must be read before start(i + 16) runs, because both use ring cell i %
    // 16.
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t slot = ahead[i % kAhead];
        if (i + kAhead < n) start(i + kAhead);
        while (out.slots_[slot] != 0) slot = (slot + 1) & mask;
        // Position + 1 is stored, so that 0 can keep meaning an empty slot.
        out.slots_[slot] = static_cast<std::uint32_t>(i + 1);
    }
    return out;
}

namespace {

// The least and the greatest key of entries that are all Int keys of nodes
// other than `no_node`; nothing otherwise.
std::optional<std::pair<std::int64_t, std::int64_t>> int_key_span(std::span<const KeyedNode> entries,
                                                                  std::uint32_t no_node) {
    // With no entries this would return (max, min), but every caller checks n == 0 first.
    std::int64_t lo = std::numeric_limits<std::int64_t>::max();
    std::int64_t hi = std::numeric_limits<std::int64_t>::min();
    for (const KeyedNode& e : entries) {
        // The dense table marks a missing key with no_node. A node equal to it could not be told
        // apart from a gap, so such a node rules the whole set out.
        if (e.kind != IndexKeyView::Kind::Int || e.node == no_node) return std::nullopt;
        // Int key bits are read as a signed value.
        const auto v = static_cast<std::int64_t>(e.bits);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    return std::pair(lo, hi);
}

}  // namespace

std::optional<HashPostings> HashPostings::over_unique(std::span<const KeyedNode> entries) {
    HashPostings out;
    const std::size_t n = entries.size();
    if (n == 0) return out;
    if (const auto span = int_key_span(entries, kNoNode)) {
        // Width of the key range, computed without overflow.
        const std::uint64_t width = static_cast<std::uint64_t>(span->second) - static_cast<std::uint64_t>(span->first);
        // With width < 2n, the n keys fill at least half of the width + 1 places. For example,
        // keys {10, 12, 13, 17} give width 7, which is below 8, so an 8-place table from base 10
        // is used.
        if (width < 2 * static_cast<std::uint64_t>(n)) {
            out.dense_base_ = static_cast<std::uint64_t>(span->first);
            support::reserve_prefaulted(out.dense_, width + 1);
            out.dense_.assign(width + 1, kNoNode);
            for (const KeyedNode& e : entries) {
                // Subtracting the base gives the key's offset, because no key lies below `lo`.
                std::uint32_t& at = out.dense_[e.bits - out.dense_base_];
                // A second node for the same key refuses the whole build.
                if (at != kNoNode) return std::nullopt;
                at = e.node;
            }
            out.unique_count_ = n;
            return out;
        }
    }
    // Sized once: at most half full, so probes stay short and nothing rehashes.
    const std::size_t slots = std::bit_ceil(2 * n);
    support::reserve_prefaulted(out.unique_, slots);
    out.unique_.resize(slots);
    const std::size_t mask = slots - 1;
    // The view is built with empty text. Str keys never reach the table, because the loop below
    // refuses them.
    const auto hash_of = [](const KeyedNode& e) { return IndexKeyView{e.kind, e.bits, {}}.hash(); };
    // As in `over`: slots hashed a few entries ahead and loaded early, so
    // that the misses of the scattered writes overlap.
    constexpr std::size_t kAhead = 16;
    std::array<std::size_t, kAhead> ahead{};
    const auto start = [&](std::size_t i) {
        const std::size_t slot = hash_of(entries[i]) & mask;
        __builtin_prefetch(&out.unique_[slot], 1);
        ahead[i % kAhead] = slot;
    };
    for (std::size_t i = 0; i < std::min(n, kAhead); ++i) start(i);
    for (std::size_t i = 0; i < n; ++i) {
        const KeyedNode& e = entries[i];
        // A KeyedNode carries no text, so a Str key cannot be stored or told apart here. The
        // partly filled table is dropped.
        if (e.kind == IndexKeyView::Kind::Str) return std::nullopt;
        std::size_t slot = ahead[i % kAhead];
        if (i + kAhead < n) start(i + kAhead);
        // A used slot with the same bits and kind is a repeated key, so the build is refused.
        for (; out.unique_[slot].used; slot = (slot + 1) & mask) {
            const UniqueSlot& other = out.unique_[slot];
            if (other.bits == e.bits && other.kind == e.kind) return std::nullopt;
        }
        out.unique_[slot] = UniqueSlot{e.bits, e.node, e.kind, true};
    }
    out.unique_count_ = n;
    return out;
}

std::optional<HashPostings> HashPostings::over_unique_ints(std::span<const std::uint64_t> keys,
                                                           std::span<const std::uint32_t> nodes) {
    const std::size_t n = keys.size();
    if (n == 0) return HashPostings();
    KELVRA_CHECK(nodes.size() == n, "int key column and its nodes differ in length");
    std::int64_t lo = std::numeric_limits<std::int64_t>::max();
    std::int64_t hi = std::numeric_limits<std::int64_t>::min();
    bool rising = true;
    std::int64_t last = std::numeric_limits<std::int64_t>::min();
    // One pass finds the least key, the greatest key, and whether the keys strictly rise in node
    // order.
    for (std::size_t i = 0; i < n; ++i) {
        // A node equal to kNoNode cannot go in a dense table. The general path then takes the
        // hashed table, because int_key_span refuses the set.
        if (nodes[i] == kNoNode) return over_unique_entries(keys, nodes);
        const auto v = static_cast<std::int64_t>(keys[i]);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        rising = rising && (i == 0 || v > last);
        last = v;
    }
    const std::uint64_t width = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
    // Past this test the general path would pick its hashed table too, since it applies the same
    // width test.
    if (width >= 2 * static_cast<std::uint64_t>(n)) return over_unique_entries(keys, nodes);
    // As over_unique's table of nodes by key, filled without a check where
    // the keys rise, as they cannot repeat.
    HashPostings out;
    out.dense_base_ = static_cast<std::uint64_t>(lo);
    support::reserve_prefaulted(out.dense_, width + 1);
    // Keys that strictly rise, with n distinct keys filling n places, are exactly lo, lo+1, and so
    // on. For example, keys {5, 6, 7} with nodes {40, 41, 42} give dense_ = {40, 41, 42} from base
    // 5.
    if (rising && width == n - 1) {
        // Keys lo, lo + 1, ... in node order: the nodes are the table.
        out.dense_.assign(nodes.begin(), nodes.end());
    } else if (rising) {
        out.dense_.assign(width + 1, kNoNode);
        for (std::size_t i = 0; i < n; ++i) out.dense_[keys[i] - out.dense_base_] = nodes[i];
    } else {
        // Keys in any order may repeat, so each place is checked before it is written.
        out.dense_.assign(width + 1, kNoNode);
        for (std::size_t i = 0; i < n; ++i) {
            std::uint32_t& at = out.dense_[keys[i] - out.dense_base_];
            if (at != kNoNode) return std::nullopt;
            at = nodes[i];
        }
    }
    out.unique_count_ = n;
    return out;
}

HashPostings HashPostings::over_consecutive_ints(std::uint64_t from, std::span<const std::uint32_t> nodes) {
    const std::size_t n = nodes.size();
    if (n == 0) return HashPostings();
    // The greatest key, from + n - 1, read as a signed Int, must not pass INT64_MAX.
    KELVRA_CHECK(static_cast<std::int64_t>(from) <=
                     std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(n - 1),
                 "consecutive int keys pass the greatest Int");
    // Nodes that follow each other need no table (their last is below
    // kNoNode, which is then no node of the list).
    const std::uint32_t first = nodes.front();
    // This test keeps first + n - 1 below kNoNode, so the ramp neither wraps nor yields kNoNode.
    // For example, first = 10 and n = 5 passes, since 4 < 0xFFFFFFF5.
    if (n - 1 < kNoNode - first) {
        // Block by block, without a branch inside one.
        std::uint32_t differ = 0;
        // The OR of the XORs stays 0 only while nodes[i] == first + i. It is checked after each
        // block of 4096, so a mismatch stops the scan at the end of its block.
        for (std::size_t at = 0; at < n && differ == 0; at += 4096) {
            const std::size_t end = std::min(n, at + 4096);
            for (std::size_t i = at; i < end; ++i) differ |= nodes[i] ^ (first + static_cast<std::uint32_t>(i));
        }
        // A ramp needs no table. find and for_each compute each node as ramp_first_ plus the key's
        // offset.
        if (differ == 0) {
            HashPostings out;
            out.dense_base_ = from;
            out.ramp_ = true;
            out.ramp_first_ = first;
            out.unique_count_ = n;
            return out;
        }
    }
    // kNoNode cannot be stored in the dense table. over_unique then builds its hashed table,
    // because int_key_span refuses a set containing that node.
    if (std::find(nodes.begin(), nodes.end(), kNoNode) != nodes.end()) {
        std::vector<KeyedNode> entries;
        entries.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            entries.push_back(KeyedNode{from + i, nodes[i], 0, IndexKeyView::Kind::Int});
        std::optional<HashPostings> table = over_unique(entries);
        KELVRA_CHECK(table.has_value(), "consecutive int keys repeat");
        return std::move(*table);
    }
    // The table of nodes by key is the list of nodes.
    HashPostings out;
    // The keys run from `from` to from + n - 1 with no gap, so nodes[i] is the table entry at
    // place i.
    out.dense_base_ = from;
    support::reserve_prefaulted(out.dense_, n);
    out.dense_.assign(nodes.begin(), nodes.end());
    out.unique_count_ = n;
    return out;
}

std::optional<HashPostings> HashPostings::over_unique_entries(std::span<const std::uint64_t> keys,
                                                              std::span<const std::uint32_t> nodes) {
    // Each key becomes an Int KeyedNode with `str` 0. This path does not check that `nodes` is as
    // long as `keys`.
    std::vector<KeyedNode> entries;
    entries.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        entries.push_back(KeyedNode{keys[i], nodes[i], 0, IndexKeyView::Kind::Int});
    return over_unique(entries);
}

// The branches are tried in the same order as in for_each and find. A HashPostings already in map
// form returns at once and keeps its map.
void HashPostings::own() {
    if (shared_) {
        // Shared entries are copied, postings included. This drops only this index's reference, so
        // the B-tree index they came from keeps its entries.
        map_.reserve(shared_->size());
        for (const PostingEntry& e : *shared_) map_.emplace(e.first, e.second);
    } else if (!unique_.empty()) {
        map_.reserve(unique_count_);
        for (const UniqueSlot& e : unique_)
            if (e.used) map_.emplace(IndexKey::from_view(IndexKeyView{e.kind, e.bits, {}}), e.node);
    } else if (!dense_.empty()) {
        map_.reserve(unique_count_);
        for (std::size_t i = 0; i < dense_.size(); ++i)
            if (dense_[i] != kNoNode)
                map_.emplace(dense_key(i), dense_[i]);
    } else if (ramp_) {
        map_.reserve(unique_count_);
        for (std::size_t i = 0; i < unique_count_; ++i)
            map_.emplace(dense_key(i), ramp_first_ + static_cast<std::uint32_t>(i));
    } else {
        return;
    }
    // After this every other form is empty, so size(), find() and for_each() read map_.
    shared_.reset();
    slots_ = {};
    unique_ = {};
    dense_ = {};
    ramp_ = false;
    unique_count_ = 0;
}

void HashPostings::reserve(std::size_t n) {
    // own() comes first so that the reservation lands on the map that will then be filled.
    own();
    map_.reserve(n);
}

Posting* HashPostings::get_posting_mut(const IndexKey& key) {
    // Every call converts a compact form to a map, even a lookup that changes nothing.
    own();
    const auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
}

void HashPostings::insert_posting(IndexKey key, Posting posting) {
    own();
    map_.insert_or_assign(std::move(key), std::move(posting));
}

void HashPostings::add(IndexKey key, std::uint32_t node) {
    own();
    // The key is moved only when it is inserted.
    const auto [it, inserted] = map_.try_emplace(std::move(key), node);
    // An existing key gains the node at the end of its posting.
    if (!inserted) it->second.push(node);
}

bool HashPostings::insert_new(IndexKey key, std::uint32_t node) {
    own();
    // try_emplace leaves the map unchanged when the key is present.
    return map_.try_emplace(std::move(key), node).second;
}

std::span<const std::uint32_t> HashPostings::find(const IndexKeyView& key, std::uint32_t& held) const {
    // The forms are tested as own() and for_each() test them. The map is reached only when no
    // compact form is set.
    if (shared_) {
        const std::size_t mask = slots_.size() - 1;
        // Probing stops at the first empty slot, and each candidate is compared on its whole key
        // view.
        for (std::size_t slot = key.hash() & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
            const PostingEntry& e = (*shared_)[slots_[slot] - 1];
            if (e.first.view() == key) return e.second.ids();
        }
        return {};
    }
    if (ramp_) {
        if (key.kind != IndexKeyView::Kind::Int) return {};
        // The subtraction is unsigned, so a key below the base wraps to a huge offset and fails
        // the test. For example, with base 100 and three keys, key 101 gives offset 1, but key 99
        // finds nothing.
        const std::uint64_t at = key.bits - dense_base_;
        if (at >= unique_count_) return {};
        held = ramp_first_ + static_cast<std::uint32_t>(at);
        // The span points at the caller's `held`. It is valid only while that variable lives and
        // until the next find that writes it.
        return {&held, 1};
    }
    if (!dense_.empty()) {
        if (key.kind != IndexKeyView::Kind::Int) return {};
        const std::uint64_t at = key.bits - dense_base_;
        // Gaps in the table hold kNoNode, so a key there is absent.
        if (at >= dense_.size() || dense_[at] == kNoNode) return {};
        return {&dense_[at], 1};
    }
    if (!unique_.empty()) {
        // A Str key is never stored in this table.
        if (key.kind == IndexKeyView::Kind::Str) return {};
        const std::size_t mask = unique_.size() - 1;
        for (std::size_t slot = key.hash() & mask; unique_[slot].used; slot = (slot + 1) & mask) {
            const UniqueSlot& e = unique_[slot];
            if (e.bits == key.bits && e.kind == key.kind) return {&e.node, 1};
        }
        return {};
    }
    const auto it = map_.find(key);
    return it == map_.end() ? std::span<const std::uint32_t>() : it->second.ids();
}

// ---- SortedPostings

SortedPostings SortedPostings::sorted(std::vector<Entry> entries) {
    // Only when every key is Int can the key order be found from the integer values alone.
    const bool all_int = std::ranges::all_of(entries, [](const Entry& e) { return e.first.kind() == IndexKey::Kind::Int; });
    if (all_int) {
        // Integer keys order as their values: sorted as (value, position)
        // pairs, then the entries moved into that order.
        std::vector<std::pair<std::int64_t, std::size_t>> order;
        order.reserve(entries.size());
        // The ties in (value, position) are broken by position, but the keys are distinct in any
        // case.
        for (std::size_t i = 0; i < entries.size(); ++i) order.emplace_back(entries[i].first.as_int(), i);
        std::sort(order.begin(), order.end());
        std::vector<Entry> moved;
        moved.reserve(entries.size());
        // Each entry is moved out of `entries` once, into its sorted place.
        for (const auto& [value, i] : order) moved.push_back(std::move(entries[i]));
        entries = std::move(moved);
    } else {
        // Mixed or non-Int keys are ordered by IndexKey::cmp.
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return IndexKey::cmp(a.first, b.first) < 0; });
    }
    // The keys come from a map with structural equality, and the order is total
    // and agrees with it, so no two entries are equivalent.
    return from_sorted(std::move(entries));
}

// The order is not checked. An empty vector leaves entries_ null, which entries() shows as an
// empty span.
SortedPostings SortedPostings::from_sorted(std::vector<Entry> entries) {
    SortedPostings out;
    if (!entries.empty()) out.entries_ = std::make_shared<std::vector<Entry>>(std::move(entries));
    return out;
}

std::vector<SortedPostings::Entry>& SortedPostings::own() {
    // Copy on write. A missing vector is created, and a vector shared with a copy or with a hash
    // index built by `over` is copied first, so a change never reaches another holder.
    if (!entries_)
        entries_ = std::make_shared<std::vector<Entry>>();
    else if (entries_.use_count() > 1)
        entries_ = std::make_shared<std::vector<Entry>>(*entries_);
    return *entries_;
}

SortedPostings SortedPostings::from_hash(HashPostings&& postings) {
    // Entries shared with a B-tree index are in order already.
    if (postings.shared_) {
        SortedPostings out;
        out.entries_ = std::move(postings.shared_);
        postings.slots_ = {};
        return out;
    }
    // own() brings every form into map_. Extracting the nodes then moves their keys and postings
    // out without a copy, and leaves the map empty.
    postings.own();
    std::vector<Entry> entries;
    entries.reserve(postings.size());
    auto& map = postings.map_;
    while (!map.empty()) {
        auto node = map.extract(map.begin());
        entries.emplace_back(std::move(node.key()), std::move(node.mapped()));
    }
    return sorted(std::move(entries));
}

SortedPostings SortedPostings::copy_of(const HashPostings& postings) {
    // Shared entries are already sorted, so they are shared again rather than copied.
    if (postings.shared_) {
        SortedPostings out;
        out.entries_ = postings.shared_;
        return out;
    }
    // Sized from the map's count, so that its entries are walked once.
    std::vector<Entry> entries;
    entries.reserve(postings.size());
    // Postings are copied deeply. Compact forms build each key and one-node posting as they are
    // walked.
    postings.for_each([&](const IndexKey& key, const Posting& posting) { entries.emplace_back(key, posting); });
    return sorted(std::move(entries));
}

namespace {

// Comparators across an entry and a bare view, for lower_bound and upper_bound; both use
// IndexKeyView::cmp.
bool entry_below(const SortedPostings::Entry& e, const IndexKeyView& k) { return IndexKeyView::cmp(e.first.view(), k) < 0; }
bool entry_above(const IndexKeyView& k, const SortedPostings::Entry& e) { return IndexKeyView::cmp(k, e.first.view()) < 0; }

// The entry with exactly this key, or `last`.
template <class It>
It find_entry(It first, It last, const IndexKeyView& key) {
    // lower_bound finds the first entry not below the key, which is the key's entry only if it
    // compares equal.
    const It it = std::lower_bound(first, last, key, entry_below);
    return it != last && it->first.view() == key ? it : last;
}

}  // namespace

Posting* SortedPostings::get_posting_mut(const IndexKey& key) {
    // own() copies entries that are shared, even when the key turns out to be absent.
    std::vector<Entry>& entries = own();
    const auto it = find_entry(entries.begin(), entries.end(), key.view());
    return it == entries.end() ? nullptr : &it->second;
}

void SortedPostings::insert_posting(IndexKey key, Posting posting) {
    std::vector<Entry>& entries = own();
    const auto it = std::lower_bound(entries.begin(), entries.end(), key.view(), entry_below);
    // An equal key has its posting replaced. Otherwise the new entry is inserted at its sorted
    // place, shifting every later entry.
    if (it != entries.end() && it->first == key)
        it->second = std::move(posting);
    else
        entries.emplace(it, std::move(key), std::move(posting));
}

const Posting* SortedPostings::find(const IndexKeyView& key) const {
    // Reads go through entries() and never copy shared entries.
    const std::span<const Entry> all = entries();
    const auto it = find_entry(all.begin(), all.end(), key);
    return it == all.end() ? nullptr : &it->second;
}

std::span<const SortedPostings::Entry> SortedPostings::range(const Bound<IndexKeyView>& lower,
                                                             const Bound<IndexKeyView>& upper) const {
    // Bounds that admit no key are answered before any search.
    if (range_is_empty(lower, upper)) return {};
    // The upper end is searched from the lower one, so the walk never inverts.
    const auto below = entry_below;
    const auto above = entry_above;
    const std::span<const Entry> all = entries();
    auto first = all.begin();
    // Any bound kind other than Included or Excluded leaves the start at the first entry, and
    // below, the end at the last.
    if (lower.kind == BoundKind::Included)
        first = std::lower_bound(all.begin(), all.end(), lower.value, below);
    else if (lower.kind == BoundKind::Excluded)
        first = std::upper_bound(all.begin(), all.end(), lower.value, above);
    auto last = all.end();
    // For example, keys {1, 3, 5, 7} with lower Excluded 3 and upper Included 5 give first at 5
    // and last at 7, so the span is {5}.
    if (upper.kind == BoundKind::Included)
        last = std::upper_bound(first, all.end(), upper.value, above);
    else if (upper.kind == BoundKind::Excluded)
        last = std::lower_bound(first, all.end(), upper.value, below);
    return {first, last};
}

// ---- SecondaryIndex

bool SecondaryIndex::has_index(std::string_view label, std::string_view prop, IndexKind kind) const {
    const IndexPairView pair{label, prop};
    // Only the map of the given kind is checked; the pair may still have an index of the other
    // kind.
    return kind == IndexKind::Hash ? hash_indexes_.contains(pair) : btree_indexes_.contains(pair);
}

// For kind Hash on (:Person {age}) this gives "a Hash index already exists on (:Person {age});
// drop it first".
std::optional<std::string> SecondaryIndex::refuse_existing(std::string_view label, std::string_view prop,
                                                           IndexKind kind) const {
    if (!has_index(label, prop, kind)) return std::nullopt;
    std::string message = support::format("a {} index already exists on (:{} ", kind, label);
    // The braces are appended outside the format string, where "{" would open a placeholder.
    message += '{';
    message += prop;
    message += "}); drop it first";
    return message;
}

IndexSpec SecondaryIndex::install_declared(std::string name, std::string_view label, std::string_view prop,
                                           IndexKind kind, HashPostings postings,
                                           std::optional<std::size_t> entries) {
    // postings.size() is read here, before the postings are moved away below. The returned spec is
    // a copy of the one appended to specs_.
    IndexSpec spec{std::move(name), std::string(label), std::string(prop), entries.value_or(postings.size()), kind,
                   false};
    IndexPair pair{spec.label, spec.prop};
    // A B-tree index sorts the collected postings once through from_hash.
    if (kind == IndexKind::Hash)
        hash_indexes_.insert_or_assign(std::move(pair), std::move(postings));
    else
        btree_indexes_.insert_or_assign(std::move(pair), SortedPostings::from_hash(std::move(postings)));
    specs_.push_back(spec);
    return spec;
}

void SecondaryIndex::insert_prebuilt(std::string_view label, std::string_view prop, IndexKind kind,
                                     std::size_t entries, std::optional<HashPostings> hash,
                                     std::optional<SortedPostings> btree) {
    IndexPair pair{std::string(label), std::string(prop)};
    // When the optional of `kind` is empty, no map is changed.
    if (kind == IndexKind::BTree && btree)
        btree_indexes_.insert_or_assign(std::move(pair), std::move(*btree));
    else if (kind == IndexKind::Hash && hash)
        hash_indexes_.insert_or_assign(std::move(pair), std::move(*hash));
    specs_.push_back(IndexSpec{auto_index_name(label, prop, kind), std::string(label), std::string(prop), entries,
                               kind, true});
}

// Only the map of the newest spec's kind on its pair is erased. A map of the other kind on that
// pair stays.
void SecondaryIndex::drop_newest() noexcept {
    if (specs_.empty()) return;
    const IndexSpec& newest = specs_.back();
    const IndexPairView pair{newest.label, newest.prop};
    if (newest.kind == IndexKind::Hash) {
        if (const auto m = hash_indexes_.find(pair); m != hash_indexes_.end()) hash_indexes_.erase(m);
    } else {
        if (const auto m = btree_indexes_.find(pair); m != btree_indexes_.end()) btree_indexes_.erase(m);
    }
    specs_.pop_back();
}

bool SecondaryIndex::drop_named(std::string_view name) {
    // Names are not checked for uniqueness here, so only the first spec with the name goes.
    const auto it = std::find_if(specs_.begin(), specs_.end(), [&](const IndexSpec& s) { return s.name == name; });
    if (it == specs_.end()) return false;
    const IndexPairView pair{it->label, it->prop};
    if (it->kind == IndexKind::Hash) {
        if (const auto m = hash_indexes_.find(pair); m != hash_indexes_.end()) hash_indexes_.erase(m);
    } else {
        if (const auto m = btree_indexes_.find(pair); m != btree_indexes_.end()) btree_indexes_.erase(m);
    }
    specs_.erase(it);
    return true;
}

std::optional<SecondaryIndex::Ids> SecondaryIndex::lookup_eq(std::string_view label, std::string_view prop,
                                                             const model::Value& value) const {
    const auto key = IndexKeyView::of_value(value);
    if (!key) return std::nullopt;
    const IndexPairView pair{label, prop};
    if (const auto it = hash_indexes_.find(pair); it != hash_indexes_.end()) {
        // `held` lives only in this block. The ids are copied into Ids before it ends, as a ramp's
        // span points at it.
        std::uint32_t held = 0;
        const auto ids = it->second.find(*key, held);
        return Ids(ids.begin(), ids.end());
    }
    // The B-tree index is used only when the pair has no hash index.
    if (const auto it = btree_indexes_.find(pair); it != btree_indexes_.end()) return ids_of(it->second.find(*key));
    return std::nullopt;
}

std::optional<SecondaryIndex::Ids> SecondaryIndex::lookup_range(std::string_view label, std::string_view prop,
                                                                const Bound<model::Value>& lower,
                                                                const Bound<model::Value>& upper) const {
    const auto it = btree_indexes_.find(IndexPairView{label, prop});
    if (it == btree_indexes_.end()) return std::nullopt;
    const auto lo = bound_to_key_view(lower);
    if (!lo) return std::nullopt;
    const auto hi = bound_to_key_view(upper);
    if (!hi) return std::nullopt;
    // Two passes over the span: the first sums the id counts, so the second appends into a single
    // allocation.
    const auto entries = it->second.range(*lo, *hi);
    std::size_t total = 0;
    for (const auto& e : entries) total += e.second.size();
    Ids out;
    out.reserve(total);
    for (const auto& e : entries) append_ids(out, &e.second);
    return out;
}

std::optional<SecondaryIndex::OrderedEntries> SecondaryIndex::ordered_entries(std::string_view label,
                                                                              std::string_view prop) const {
    const auto it = btree_indexes_.find(IndexPairView{label, prop});
    if (it == btree_indexes_.end()) return std::nullopt;
    OrderedEntries out;
    out.reserve(it->second.size());
    // Both the keys and the ids are copied, so the result does not depend on the index afterwards.
    for (const auto& [key, posting] : it->second) out.emplace_back(key, ids_of(&posting));
    return out;
}

void SecondaryIndex::adopt(SecondaryIndex&& other) {
    // Pairs are copied because map keys cannot be moved out. The postings are moved, replacing any
    // map of the same kind on that pair.
    for (auto& [pair, postings] : other.hash_indexes_) hash_indexes_.insert_or_assign(pair, std::move(postings));
    for (auto& [pair, postings] : other.btree_indexes_) btree_indexes_.insert_or_assign(pair, std::move(postings));
    for (IndexSpec& spec : other.specs_) specs_.push_back(std::move(spec));
    // `other` is left as a fresh, empty index.
    other = SecondaryIndex{};
}

IndexPairSet SecondaryIndex::indexed_pairs() const {
    // A pair with both kinds of index appears once.
    IndexPairSet out;
    for (const auto& entry : hash_indexes_) out.insert(entry.first);
    for (const auto& entry : btree_indexes_) out.insert(entry.first);
    return out;
}

}  // namespace kelvra::store
