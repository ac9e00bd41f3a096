/*
 * Keeps the property edits of stored elements in pooled form. PropPool gives each property key a
 * number and hands out cells, reusing released ones from a free list before growing its vector.
 * PropEdits is one element's edits as a singly linked chain of cell indices inside that pool.
 * PropModsMap holds its entries in one dense vector and finds them through a hash index while they
 * are few, or a flat array by id once they are many. Dropping an entry always releases its chain
 * first, and erasing moves the last entry into the freed slot, so the entry and its index are
 * updated together.
 */
#include "store/prop_edits.hpp"

#include "support/error.hpp"

namespace kelvra::store {

using model::Value;

// --- PropPool ----------------------------------------------------------------

std::uint32_t PropPool::intern(std::string_view key) {
    // The stored views point into names_, a deque whose emplace_back never moves existing strings,
    // so earlier views stay valid.
    if (const auto it = numbers_.find(key); it != numbers_.end()) return it->second;
    // kNone is never handed out, so key numbers run from 0 to kNone - 1.
    KELVRA_CHECK(names_.size() < kNone, "too many property keys");
    const auto number = static_cast<std::uint32_t>(names_.size());
    const std::string& name = names_.emplace_back(key);
    // The map key is a view of the stored copy, not of the caller's text, which may not outlive
    // the call.
    numbers_.emplace(std::string_view(name), number);
    return number;
}

std::uint32_t PropPool::make(std::uint32_t key, std::optional<Value> value, std::uint32_t next) {
    // The free list is last-in first-out; a released cell's next field links to the cell freed
    // before it.
    if (free_ != kNone) {
        const std::uint32_t at = free_;
        Cell& c = cells_[at];
        free_ = c.next;
        --free_count_;
        c.key = key;
        c.next = next;
        c.value = std::move(value);
        return at;
    }
    KELVRA_CHECK(cells_.size() < kNone, "too many property edits");
    const auto at = static_cast<std::uint32_t>(cells_.size());
    Cell& c = cells_.emplace_back();
    c.key = key;
    c.next = next;
    // A cell new from emplace_back already holds no value, so only a set value needs placing.
    if (value) c.value.emplace(std::move(*value));
    return at;
}

void PropPool::release(std::uint32_t at) {
    Cell& c = cells_[at];
    // The value is dropped now, so a free cell holds no list or map it no longer needs.
    c.value.reset();
    c.next = free_;
    free_ = at;
    ++free_count_;
}

void PropPool::reserve(std::size_t count) {
    // Free cells are reused first, so after count more cells the vector holds live() + count of
    // them. Example: 10 cells with 4 free and count 5 reuses the 4 and adds 1, giving 11 = 6 + 5.
    const std::size_t need = live() + count;
    // Grown geometrically: reservations follow one another.
    if (need > cells_.capacity()) cells_.reserve(std::max(need, 2 * cells_.capacity()));
}

// --- PropEdits ---------------------------------------------------------------

std::size_t PropEdits::size() const {
    std::size_t n = 0;
    for (std::uint32_t at = head_; at != PropPool::kNone; at = pool_->cell(at).next) ++n;
    return n;
}

const std::optional<Value>* PropEdits::find(std::string_view key) const {
    // Chains are short: the key texts are compared rather than looked up.
    for (std::uint32_t at = head_; at != PropPool::kNone;) {
        const PropPool::Cell& c = pool_->cell(at);
        // The caller gives text, so the names are compared; a key never interned matches no cell.
        if (pool_->key_name(c.key) == key) return &c.value;
        at = c.next;
    }
    return nullptr;
}

const std::optional<Value>& PropEdits::at(std::string_view key) const {
    const std::optional<Value>* edit = find(key);
    if (edit == nullptr) throw std::out_of_range("no edit of that property key");
    return *edit;
}

std::optional<Value>* PropEdits::find_key(std::uint32_t key) {
    for (std::uint32_t at = head_; at != PropPool::kNone;) {
        PropPool::Cell& c = pool_->cell(at);
        if (c.key == key) return &c.value;
        at = c.next;
    }
    return nullptr;
}

void PropEdits::insert_or_assign(std::uint32_t key, std::optional<Value> value) {
    // An existing edit is overwritten where it stands in the chain; only a missing key adds a
    // cell, at the head.
    if (std::optional<Value>* edit = find_key(key)) {
        *edit = std::move(value);
        return;
    }
    add_absent(key, std::move(value));
}

std::size_t PropEdits::erase(std::uint32_t key) {
    // Holding a pointer to the link lets the head and an inner cell be unlinked by the same step.
    for (std::uint32_t* link = &head_; *link != PropPool::kNone;) {
        const std::uint32_t at = *link;
        PropPool::Cell& c = pool_->cell(at);
        if (c.key != key) {
            link = &c.next;
            continue;
        }
        *link = c.next;
        pool_->release(at);
        return 1;
    }
    return 0;
}

void PropEdits::release() {
    while (head_ != PropPool::kNone) {
        const std::uint32_t at = head_;
        // Read before release for the same reason: release reuses next as the free-list link.
        head_ = pool_->cell(at).next;
        pool_->release(at);
    }
}

// --- PropModsMap -------------------------------------------------------------

PropMods& PropModsMap::at(std::uint32_t id) {
    const std::uint32_t slot = slot_of(id);
    if (slot == kNone) throw std::out_of_range("no entry for that id");
    return entries_[slot].second;
}

const PropMods& PropModsMap::at(std::uint32_t id) const {
    const std::uint32_t slot = slot_of(id);
    if (slot == kNone) throw std::out_of_range("no entry for that id");
    return entries_[slot].second;
}

void PropModsMap::take_reserve() {
    // The wanted count is taken once; it is zero again for later insertions.
    const std::size_t count = std::exchange(wanted_, 0);
    const std::size_t need = entries_.size() + count;
    // Example: with bound 800, reaching 100 entries gives 100 * 8 = 800 >= 800, so the flat array
    // of 800 slots takes over. Slots hold entry index + 1, so 0 means none, and the flat index is
    // never left again except by clear.
    if (flat_.empty() && need * kFlatShare >= bound_) {
        // To the flat index: every entry so far moves over.
        flat_.assign(bound_, 0);
        for (std::size_t i = 0; i < entries_.size(); ++i)
            flat_[entries_[i].first] = static_cast<std::uint32_t>(i + 1);
        hashed_.clear();
    } else if (flat_.empty()) {
        // IdMap::reserve only records the room; the hash index takes it at its next insertion.
        hashed_.reserve(count);
    }
    if (need > entries_.capacity()) entries_.reserve(std::max(need, 2 * entries_.capacity()));
    // One cell per new entry is reserved as well.
    pool_->reserve(count);
}

std::pair<PropModsMap::iterator, bool> PropModsMap::try_emplace(std::uint32_t id) {
    // The flat array has bound_ slots, so ids must stay below it.
    KELVRA_CHECK(id < bound_, "property edits of an element that is not stored");
    if (const std::uint32_t slot = slot_of(id); slot != kNone) return {entries_.begin() + slot, false};
    // Without a pending reservation, the insertion that reaches the threshold asks for one so that
    // take_reserve switches to the flat array. Example: bound 80 with 9 entries gives (9 + 1) * 8
    // = 80, so the switch happens now.
    if (wanted_ == 0 && flat_.empty() && (entries_.size() + 1) * kFlatShare >= bound_) wanted_ = 1;
    if (wanted_ != 0) take_reserve();
    const auto slot = static_cast<std::uint32_t>(entries_.size());
    if (!flat_.empty())
        flat_[id] = slot + 1;
    else
        hashed_.try_emplace(id).first->second = slot;
    entries_.emplace_back(id, PropMods{fresh_edits(), false, 0});
    return {entries_.end() - 1, true};
}

void PropModsMap::assign(std::uint32_t id, PropMods mods) {
    auto [entry, made] = try_emplace(id);
    // PropEdits frees no cells when destroyed or overwritten, so an existing entry's chain must be
    // released before being replaced.
    if (!made) entry->second.sets.release();
    entry->second = std::move(mods);
}

std::size_t PropModsMap::erase(std::uint32_t id) {
    const std::uint32_t slot = slot_of(id);
    if (slot == kNone) return 0;
    entries_[slot].second.sets.release();
    // The last entry takes the freed place.
    const auto last = static_cast<std::uint32_t>(entries_.size() - 1);
    if (slot != last) {
        // Moving takes the last entry's chain head and leaves the source empty, so pop_back drops
        // no cells; the moved id's index then points at its new slot.
        entries_[slot] = std::move(entries_[last]);
        const std::uint32_t moved = entries_[slot].first;
        if (!flat_.empty())
            flat_[moved] = slot + 1;
        else
            hashed_.at(moved) = slot;
    }
    entries_.pop_back();
    // The erased id's index is cleared last; when slot was the last one, nothing moved and this is
    // the only index change.
    if (!flat_.empty())
        flat_[id] = 0;
    else
        hashed_.erase(id);
    return 1;
}

void PropModsMap::truncate(std::size_t count) {
    // Entries go from the back in current vector order, which erase can reorder; the index mode is
    // kept.
    while (entries_.size() > count) {
        value_type& last = entries_.back();
        last.second.sets.release();
        if (!flat_.empty())
            flat_[last.first] = 0;
        else
            hashed_.erase(last.first);
        entries_.pop_back();
    }
}

void PropModsMap::clear(std::uint32_t bound) {
    // Assigning fresh vectors gives their memory back, which clear() on a vector would not do.
    entries_ = std::vector<value_type>();
    flat_ = std::vector<std::uint32_t>();
    hashed_.clear();
    bound_ = bound;
    wanted_ = 0;
    // A new pool drops all cells and key numbers, so numbering starts again from 0.
    pool_ = std::make_unique<PropPool>();
}

}  // namespace kelvra::store
