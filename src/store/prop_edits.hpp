// The property edits of stored elements, as the MutationOverlay keeps them
// (`PropModsMap`): per edited element a PropMods, whose edits are cells of
// one pool the map owns, each naming its property by the number the map
// gave the key when it first met it.
//
// A statement that edits a property of every element of a label makes one
// entry and one cell per element: no allocation of its own per element, no
// copy of the key, and once the entries are many a flat array by element id
// finds them. `IdMap`, a hash map by element id, finds them while they are
// few.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/value.hpp"
#include "support/hash_map.hpp"

namespace kelvra::store {

// Element ids to values, by open addressing with linear probing: the
// entries stand in one array, so a lookup is one short probe sequence and an
// entry costs no allocation of its own. Ids must be below kEmpty. Iteration
// is in no fixed order; inserting or erasing invalidates iterators and
// references. `reserve` only records the room wanted, taken at the next
// insertion, so a map reserved for and never written holds no memory.
template <class V>
class IdMap {
public:
    using key_type = std::uint32_t;
    using mapped_type = V;
    using value_type = std::pair<std::uint32_t, V>;
    static constexpr std::uint32_t kEmpty = UINT32_MAX;

    template <class Slot>
    class Iter {
    public:
        using value_type = IdMap::value_type;
        using difference_type = std::ptrdiff_t;
        Iter() = default;
        Iter(Slot* at, Slot* end) : at_(at), end_(end) { skip(); }
        Slot& operator*() const { return *at_; }
        Slot* operator->() const { return at_; }
        Iter& operator++() {
            ++at_;
            skip();
            return *this;
        }
        Iter operator++(int) {
            Iter old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const Iter& a, const Iter& b) { return a.at_ == b.at_; }
        template <class S = Slot>
            requires(!std::is_const_v<S>)
        operator Iter<const S>() const {
            return Iter<const S>(at_, end_);
        }

    private:
        void skip() {
            while (at_ != end_ && at_->first == kEmpty) ++at_;
        }
        Slot* at_ = nullptr;
        Slot* end_ = nullptr;
    };
    using iterator = Iter<value_type>;
    using const_iterator = Iter<const value_type>;

    iterator begin() { return iterator(slots_.data(), slots_.data() + slots_.size()); }
    iterator end() { return iterator(slots_.data() + slots_.size(), slots_.data() + slots_.size()); }
    const_iterator begin() const { return const_iterator(slots_.data(), slots_.data() + slots_.size()); }
    const_iterator end() const {
        return const_iterator(slots_.data() + slots_.size(), slots_.data() + slots_.size());
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    iterator find(std::uint32_t id) {
        const std::size_t at = locate(id);
        return at == kNone ? end() : iterator(slots_.data() + at, slots_.data() + slots_.size());
    }
    const_iterator find(std::uint32_t id) const {
        const std::size_t at = locate(id);
        return at == kNone ? end() : const_iterator(slots_.data() + at, slots_.data() + slots_.size());
    }
    bool contains(std::uint32_t id) const { return locate(id) != kNone; }
    const V& at(std::uint32_t id) const {
        const std::size_t i = locate(id);
        if (i == kNone) throw std::out_of_range("no entry for that id");
        return slots_[i].second;
    }
    V& at(std::uint32_t id) {
        const std::size_t i = locate(id);
        if (i == kNone) throw std::out_of_range("no entry for that id");
        return slots_[i].second;
    }

    // The entry of `id`, made with a default value when missing; true when made.
    std::pair<iterator, bool> try_emplace(std::uint32_t id) {
        if ((size_ + 1) * 10 > slots_.size() * 7) grow(size_ + 1);
        std::size_t i = home(id);
        while (slots_[i].first != kEmpty) {
            if (slots_[i].first == id) return {iterator(slots_.data() + i, slots_.data() + slots_.size()), false};
            i = (i + 1) & mask_;
        }
        slots_[i].first = id;
        ++size_;
        return {iterator(slots_.data() + i, slots_.data() + slots_.size()), true};
    }
    std::pair<iterator, bool> emplace(std::uint32_t id, V value) {
        auto made = try_emplace(id);
        if (made.second) made.first->second = std::move(value);
        return made;
    }
    void insert_or_assign(std::uint32_t id, V value) { try_emplace(id).first->second = std::move(value); }

    // Removes the entry of `id`; the number removed (0 or 1).
    std::size_t erase(std::uint32_t id) {
        std::size_t i = locate(id);
        if (i == kNone) return 0;
        // Backward shift: each later entry of the probe run that may stand
        // at the freed slot moves there, so no run is ever broken.
        for (std::size_t j = (i + 1) & mask_; slots_[j].first != kEmpty; j = (j + 1) & mask_) {
            const std::size_t h = home(slots_[j].first);
            const bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
            if (stays) continue;
            slots_[i] = std::move(slots_[j]);
            i = j;
        }
        slots_[i].first = kEmpty;
        slots_[i].second = V();
        --size_;
        return 1;
    }

    // Empties the map and lets its memory go.
    void clear() {
        slots_ = {};
        mask_ = 0;
        shift_ = 64;
        size_ = 0;
        wanted_ = 0;
    }
    // Room for `count` more entries, taken at the next insertion unless
    // `forget_reserve` comes first.
    void reserve(std::size_t count) { wanted_ = std::max(wanted_, size_ + count); }
    void forget_reserve() { wanted_ = 0; }

private:
    static constexpr std::size_t kNone = SIZE_MAX;

    // Runs of kRun consecutive ids keep their order on consecutive slots,
    // at a place their run number hashes to: a statement visiting ids in
    // order reads the table in order, and ids sharing their low bits still
    // spread over the whole table.
    static constexpr unsigned kRunBits = 4;
    std::size_t home(std::uint32_t id) const {
        const std::uint64_t run = (std::uint64_t{id >> kRunBits} * 0x9E3779B97F4A7C15ULL) >> shift_;
        return static_cast<std::size_t>((run << kRunBits) | (id & ((1u << kRunBits) - 1))) & mask_;
    }
    std::size_t locate(std::uint32_t id) const {
        if (size_ == 0) return kNone;
        for (std::size_t i = home(id);; i = (i + 1) & mask_) {
            if (slots_[i].first == id) return i;
            if (slots_[i].first == kEmpty) return kNone;
        }
    }
    void grow(std::size_t need) {
        need = std::max(need, wanted_);
        wanted_ = 0;
        std::size_t capacity = 32;
        unsigned bits = 5;
        while (need * 10 > capacity * 7) {
            capacity *= 2;
            ++bits;
        }
        std::vector<value_type> old = std::exchange(slots_, {});
        // One pass over the new slots: each made empty as it is made.
        slots_.assign(capacity, value_type(kEmpty, V()));
        mask_ = capacity - 1;
        shift_ = 64 - (bits - kRunBits);
        for (value_type& slot : old) {
            if (slot.first == kEmpty) continue;
            std::size_t i = home(slot.first);
            while (slots_[i].first != kEmpty) i = (i + 1) & mask_;
            slots_[i] = std::move(slot);
        }
    }

    std::vector<value_type> slots_;
    std::size_t mask_ = 0;
    unsigned shift_ = 64;
    std::size_t size_ = 0;
    std::size_t wanted_ = 0;
};

// The property keys met by a PropModsMap, each under a number (from 0, in
// the order met), and the pool of the cells its edits are made of. A key
// keeps its number until the map is cleared. A released cell goes onto a
// free list and is the next one made.
class PropPool {
public:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    // One edit: a value (set) or none (removed) for key `key`; `next` is the
    // next cell of the same element's edits.
    struct Cell {
        std::uint32_t key = 0;
        std::uint32_t next = kNone;
        std::optional<model::Value> value;
    };

    // The number of `key`, given it when first met.
    std::uint32_t intern(std::string_view key);
    const std::string& key_name(std::uint32_t key) const { return names_[key]; }

    Cell& cell(std::uint32_t at) { return cells_[at]; }
    const Cell& cell(std::uint32_t at) const { return cells_[at]; }
    // A cell holding the edit, before `next`; answers its index.
    std::uint32_t make(std::uint32_t key, std::optional<model::Value> value, std::uint32_t next);
    // Lets the cell go (its value is dropped now).
    void release(std::uint32_t at);
    // Room for `count` more cells.
    void reserve(std::size_t count);
    // The cells in use.
    std::size_t live() const { return cells_.size() - free_count_; }

private:
    // Stable places for the key texts the lookup's views point into.
    std::deque<std::string> names_;
    support::HashMap<std::string_view, std::uint32_t> numbers_;
    std::vector<Cell> cells_;
    std::uint32_t free_ = kNone;
    std::size_t free_count_ = 0;
};

// The edited keys of one stored element, each once, with a value (set) or
// none (removed), in no fixed order: a chain of its map's pooled cells. An
// empty PropEdits (made by default) refers to no pool; the map makes those
// it holds. Moving leaves the source empty; the cells are let go by the map
// (PropEdits::release), not by a destructor.
class PropEdits {
public:
    // A key with its edit, as iteration gives them.
    struct Edit {
        const std::string& first;
        const std::optional<model::Value>& second;
    };
    class const_iterator {
    public:
        using value_type = Edit;
        using difference_type = std::ptrdiff_t;
        const_iterator() = default;
        const_iterator(const PropPool* pool, std::uint32_t at) : pool_(pool), at_(at) {}
        Edit operator*() const {
            const PropPool::Cell& c = pool_->cell(at_);
            return Edit{pool_->key_name(c.key), c.value};
        }
        const_iterator& operator++() {
            at_ = pool_->cell(at_).next;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }

    private:
        const PropPool* pool_ = nullptr;
        std::uint32_t at_ = PropPool::kNone;
    };

    PropEdits() = default;
    explicit PropEdits(PropPool* pool) : pool_(pool) {}
    PropEdits(PropEdits&& other) noexcept
        : pool_(other.pool_), head_(std::exchange(other.head_, PropPool::kNone)) {}
    PropEdits& operator=(PropEdits&& other) noexcept {
        pool_ = other.pool_;
        head_ = std::exchange(other.head_, PropPool::kNone);
        return *this;
    }
    PropEdits(const PropEdits&) = delete;
    PropEdits& operator=(const PropEdits&) = delete;

    const_iterator begin() const { return const_iterator(pool_, head_); }
    const_iterator end() const { return const_iterator(pool_, PropPool::kNone); }
    bool empty() const { return head_ == PropPool::kNone; }
    std::size_t size() const;

    // Calls f(edit) for each edit, without its key, while f answers true;
    // false when f stopped.
    template <class F>
    bool each_edit(F&& f) const {
        for (std::uint32_t at = head_; at != PropPool::kNone;) {
            const PropPool::Cell& c = pool_->cell(at);
            if (!f(c.value)) return false;
            at = c.next;
        }
        return true;
    }

    // The edit of `key`; null when the key is not edited.
    const std::optional<model::Value>* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // The edit of a key that is present; std::out_of_range otherwise.
    const std::optional<model::Value>& at(std::string_view key) const;

    // By key number (PropPool::intern of the map's pool).
    std::optional<model::Value>* find_key(std::uint32_t key);
    // Adds the edit of a key known to be absent.
    void add_absent(std::uint32_t key, std::optional<model::Value> value) {
        head_ = pool_->make(key, std::move(value), head_);
    }
    void insert_or_assign(std::uint32_t key, std::optional<model::Value> value);
    // Removes the key's edit; the number removed (0 or 1).
    std::size_t erase(std::uint32_t key);
    // Lets every cell go; the edits are empty afterwards.
    void release();

private:
    PropPool* pool_ = nullptr;
    std::uint32_t head_ = PropPool::kNone;
};

// Property edits of one stored element: `clear` discards the stored
// properties first, then each entry of `sets` sets (a value) or removes (no
// value) one property.
struct PropMods {
    PropEdits sets;
    bool clear = false;
    // The savepoint (MutationOverlay's count of marks) during which the
    // entry was made, 0 for none: a rollback to that mark removes the entry
    // whole, so its later edits under the same mark need no undo record.
    std::uint32_t made_under = 0;
};

// Stored element ids (below the map's bound) to their PropMods, each
// entry's edits in the map's pool. The entries stand in one array in no
// fixed order; inserting or erasing invalidates iterators and references.
class PropModsMap {
public:
    using key_type = std::uint32_t;
    using mapped_type = PropMods;
    using value_type = std::pair<std::uint32_t, PropMods>;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    PropModsMap() : pool_(std::make_unique<PropPool>()) {}
    explicit PropModsMap(std::uint32_t bound) : PropModsMap() { bound_ = bound; }

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    iterator find(std::uint32_t id) {
        const std::uint32_t at = slot_of(id);
        return at == kNone ? end() : entries_.begin() + at;
    }
    const_iterator find(std::uint32_t id) const {
        const std::uint32_t at = slot_of(id);
        return at == kNone ? end() : entries_.begin() + at;
    }
    bool contains(std::uint32_t id) const { return slot_of(id) != kNone; }
    PropMods& at(std::uint32_t id);
    const PropMods& at(std::uint32_t id) const;

    // The number of `key` in the pool.
    std::uint32_t key(std::string_view name) { return pool_->intern(name); }
    const std::string& key_name(std::uint32_t key) const { return pool_->key_name(key); }
    // Empty edits in the pool, for an entry to come.
    PropEdits fresh_edits() { return PropEdits(pool_.get()); }

    // The entry of `id` (below the bound), made empty when missing; true when made.
    std::pair<iterator, bool> try_emplace(std::uint32_t id);
    // Sets the entry of `id` to `mods` (edits of this map's pool), letting
    // the edits it held go.
    void assign(std::uint32_t id, PropMods mods);
    // Removes the entry of `id` and lets its edits go; the number removed.
    // The last entry takes its place.
    std::size_t erase(std::uint32_t id);
    // Removes the entries past the first `count` and lets their edits go.
    void truncate(std::size_t count);

    // Empties the map, lets its memory go and sets the bound; key numbers
    // start again.
    void clear(std::uint32_t bound);
    // Room for `count` more entries (and a cell each), taken at the next
    // insertion unless `forget_reserve` comes first.
    void reserve(std::size_t count) { wanted_ = std::max(wanted_, count); }
    void forget_reserve() { wanted_ = 0; }
    // The cells the entries' edits hold.
    std::size_t live_cells() const { return pool_->live(); }

private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    // The entries go from the hash index to the flat one when they reach
    // one in kFlatShare of the ids below the bound: the flat index's 4 bytes
    // an id then cost no more than the hash index's room per entry.
    static constexpr std::size_t kFlatShare = 8;

    std::uint32_t slot_of(std::uint32_t id) const {
        if (!flat_.empty()) return id < flat_.size() ? flat_[id] - 1 : kNone;
        if (hashed_.empty()) return kNone;
        const auto it = hashed_.find(id);
        return it == hashed_.end() ? kNone : it->second;
    }
    void take_reserve();

    std::vector<value_type> entries_;
    // Entry index + 1 by id, 0 for none; empty while the hash index serves.
    std::vector<std::uint32_t> flat_;
    IdMap<std::uint32_t> hashed_;
    std::uint32_t bound_ = 0;
    std::size_t wanted_ = 0;
    std::unique_ptr<PropPool> pool_;
};

}  // namespace kelvra::store
