// PageCache: a bounded least-recently-used cache of page copies keyed by page id.
//
// Entries sit on one doubly linked recency list threaded through a slot array
// (most recent at the head), so a hit, an insertion and an eviction each cost
// O(1). The list links and the page ids of the slots are kept apart from the
// page copies, in arrays of a few bytes per slot: moving a page to the head
// touches its neighbours' links, not the cache lines beside their pages. A
// capacity of 0 still keeps one page: an insertion evicts only when the cache
// holds at least `capacity` entries and at least one. Eviction never writes:
// the pager writes every page through to the file before caching it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "pager/page.hpp"
#include "support/hash_map.hpp"

namespace kelvra::pager {

class PageCache {
public:
    explicit PageCache(std::size_t capacity) : capacity_(capacity) {}

    // The cached copy of a page, now the most recently used; null when absent.
    // The pointer stays valid until the next put or erase.
    const Page* get(PageId id);
    // Stores a copy of a page as the most recently used, replacing an existing
    // copy or evicting the least recently used entry when the cache is full.
    const Page& put(PageId id, const Page& page);
    void erase(PageId id);

    bool contains(PageId id) const { return index_.contains(id); }
    std::size_t size() const { return index_.size(); }
    std::size_t capacity() const { return capacity_; }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    struct Links {
        std::size_t prev = kNone;
        std::size_t next = kNone;
    };

    void unlink(std::size_t slot);
    void push_front(std::size_t slot);

    std::size_t capacity_;
    // Per slot. A deque keeps pages in place as it grows, so returned pointers
    // survive insertions of other slots.
    std::deque<Page> pages_;
    std::vector<PageId> ids_;
    std::vector<Links> links_;
    std::vector<std::size_t> free_slots_;
    support::HashMap<PageId, std::size_t> index_;
    std::size_t head_ = kNone;  // most recently used
    std::size_t tail_ = kNone;  // least recently used
};

}  // namespace kelvra::pager
