// The connection's LRU cache of compiled statements.
#include "statement_cache.hpp"

namespace kelvra {

// Splicing the found entry to the front reorders the list without moving it, so the index's
// iterator and its key, a view of that entry's text, stay valid.
std::shared_ptr<const CachedStatement> StatementCache::find(std::string_view text) {
    const auto it = index_.find(text);
    if (it == index_.end()) return nullptr;
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->second;
}

void StatementCache::put(std::string_view text, std::shared_ptr<const CachedStatement> statement) {
    // Erasing first keeps one entry per text; the new index key then views the copy stored in the
    // list, not the caller's text.
    erase(text);
    entries_.emplace_front(std::string(text), std::move(statement));
    index_.emplace(std::string_view(entries_.front().first), entries_.begin());
    // Past 64 entries, the least recently used one at the back goes, index key first while its
    // text still exists.
    if (entries_.size() > kCapacity) {
        index_.erase(std::string_view(entries_.back().first));
        entries_.pop_back();
    }
}

void StatementCache::erase(std::string_view text) {
    const auto it = index_.find(text);
    if (it == index_.end()) return;
    const auto entry = it->second;
    index_.erase(it);
    entries_.erase(entry);
}

void StatementCache::clear() {
    index_.clear();
    entries_.clear();
}

}  // namespace kelvra
