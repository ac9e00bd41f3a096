#include "pager/page_cache.hpp"

namespace kelvra::pager {

const Page* PageCache::get(PageId id) {
    // Reads of neighbouring records come one page after another: the most
    // recent page needs neither the index nor a move on the list.
    if (head_ != kNone && entries_[head_].id == id) return &entries_[head_].page;
    auto it = index_.find(id);
    if (it == index_.end()) return nullptr;
    const std::size_t slot = it->second;
    if (slot != head_) {
        unlink(slot);
        push_front(slot);
    }
    return &entries_[slot].page;
}

const Page& PageCache::put(PageId id, const Page& page) {
    if (auto it = index_.find(id); it != index_.end()) {
        const std::size_t slot = it->second;
        entries_[slot].page = page;
        if (slot != head_) {
            unlink(slot);
            push_front(slot);
        }
        return entries_[slot].page;
    }
    if (!index_.empty() && index_.size() >= capacity_) erase(entries_[tail_].id);
    std::size_t slot;
    if (!free_slots_.empty()) {
        slot = free_slots_.back();
        free_slots_.pop_back();
    } else {
        slot = entries_.size();
        entries_.emplace_back();
    }
    Entry& entry = entries_[slot];
    entry.id = id;
    entry.page = page;
    push_front(slot);
    index_.emplace(id, slot);
    return entry.page;
}

void PageCache::erase(PageId id) {
    auto it = index_.find(id);
    if (it == index_.end()) return;
    const std::size_t slot = it->second;
    index_.erase(it);
    unlink(slot);
    free_slots_.push_back(slot);
}

void PageCache::unlink(std::size_t slot) {
    Entry& e = entries_[slot];
    if (e.prev != kNone) entries_[e.prev].next = e.next; else head_ = e.next;
    if (e.next != kNone) entries_[e.next].prev = e.prev; else tail_ = e.prev;
    e.prev = e.next = kNone;
}

void PageCache::push_front(std::size_t slot) {
    Entry& e = entries_[slot];
    e.prev = kNone;
    e.next = head_;
    if (head_ != kNone) entries_[head_].prev = slot;
    head_ = slot;
    if (tail_ == kNone) tail_ = slot;
}

}  // namespace kelvra::pager
