/*
 * Keeps each cached page in a slot addressed by index, with index_ mapping page id to slot and
 * links_ forming the recency list. get and put move a slot to the head; erase unlinks a slot and
 * parks it on free_slots_ for the next insertion to reuse.
 */
#include "pager/page_cache.hpp"

namespace kelvra::pager {

const Page* PageCache::get(PageId id) {
    // Reads of neighbouring records come one page after another: the most
    // recent page needs neither the index nor a move on the list.
    if (head_ != kNone && ids_[head_] == id) return &pages_[head_];
    auto it = index_.find(id);
    if (it == index_.end()) return nullptr;
    const std::size_t slot = it->second;
    // A hit elsewhere in the list moves to the head, making it the last to be evicted.
    if (slot != head_) {
        unlink(slot);
        push_front(slot);
    }
    return &pages_[slot];
}

const Page& PageCache::put(PageId id, const Page& page) {
    if (auto it = index_.find(id); it != index_.end()) {
        const std::size_t slot = it->second;
        pages_[slot] = page;
        if (slot != head_) {
            unlink(slot);
            push_front(slot);
        }
        return pages_[slot];
    }
    // Evicts the tail when full; e.g. capacity 2 holding pages 7 and 9 with 9 at the tail, putting
    // 4 drops 9. The non-empty test keeps a capacity of 0 from erasing in an empty cache.
    if (!index_.empty() && index_.size() >= capacity_) erase(ids_[tail_]);
    std::size_t slot;
    if (!free_slots_.empty()) {
        slot = free_slots_.back();
        free_slots_.pop_back();
        ids_[slot] = id;
        pages_[slot] = page;
    } else {
        // A new slot extends all three per-slot arrays together, so its index is valid in each.
        slot = pages_.size();
        pages_.push_back(page);
        ids_.push_back(id);
        links_.emplace_back();
    }
    push_front(slot);
    index_.emplace(id, slot);
    return pages_[slot];
}

void PageCache::erase(PageId id) {
    auto it = index_.find(id);
    if (it == index_.end()) return;
    const std::size_t slot = it->second;
    index_.erase(it);
    unlink(slot);
    // The page copy stays in pages_; the slot's contents are overwritten when it is reused.
    free_slots_.push_back(slot);
}

void PageCache::unlink(std::size_t slot) {
    Links& e = links_[slot];
    if (e.prev != kNone) links_[e.prev].next = e.next; else head_ = e.next;
    if (e.next != kNone) links_[e.next].prev = e.prev; else tail_ = e.prev;
    e.prev = e.next = kNone;
}

void PageCache::push_front(std::size_t slot) {
    Links& e = links_[slot];
    e.prev = kNone;
    e.next = head_;
    if (head_ != kNone) links_[head_].prev = slot;
    head_ = slot;
    if (tail_ == kNone) tail_ = slot;
}

}  // namespace kelvra::pager
