#include "runtime/columns/column_cache.hpp"

namespace kelvra::runtime::columns {

std::optional<std::size_t> ColumnCache::rows(std::string_view label) const {
    for (const auto& [name, n] : rows_) {
        if (name == label) return n;
    }
    return std::nullopt;
}

void ColumnCache::keep_rows(std::string_view label, std::size_t rows) {
    for (auto& [name, n] : rows_) {
        if (name == label) {
            n = rows;
            return;
        }
    }
    rows_.emplace_back(std::string(label), rows);
}

std::shared_ptr<const PropertyColumn> ColumnCache::find(std::string_view label, std::string_view attr) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->label == label && it->attr == attr) {
            entries_.splice(entries_.begin(), entries_, it);
            return entries_.front().column;
        }
    }
    return nullptr;
}

void ColumnCache::keep(std::string_view label, std::string_view attr, std::shared_ptr<const PropertyColumn> column) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->label == label && it->attr == attr) {
            bytes_ -= it->bytes;
            entries_.erase(it);
            break;
        }
    }
    const std::size_t size = column ? column->bytes() : 0;
    entries_.push_front(Entry{std::string(label), std::string(attr), std::move(column), nullptr, size});
    bytes_ += size;
    while (bytes_ > cap_ && entries_.size() > 1) {
        bytes_ -= entries_.back().bytes;
        entries_.pop_back();
    }
}

std::shared_ptr<const ColumnStats> ColumnCache::stats(std::string_view label, std::string_view attr) {
    for (Entry& entry : entries_) {
        if (entry.label != label || entry.attr != attr) continue;
        if (!entry.stats && entry.column) {
            entry.stats = std::make_shared<const ColumnStats>(ColumnStats::of(*entry.column));
        }
        return entry.stats;
    }
    return nullptr;
}

std::shared_ptr<const LabelNodes> ColumnCache::nodes(std::string_view label) const {
    for (const auto& [name, kept] : nodes_) {
        if (name == label) return kept;
    }
    return nullptr;
}

void ColumnCache::keep_nodes(std::string_view label, std::shared_ptr<const LabelNodes> nodes) {
    for (auto& [name, kept] : nodes_) {
        if (name == label) {
            kept = std::move(nodes);
            return;
        }
    }
    nodes_.emplace_back(std::string(label), std::move(nodes));
}

void ColumnCache::clear() noexcept {
    entries_.clear();
    rows_.clear();
    nodes_.clear();
    bytes_ = 0;
}

}  // namespace kelvra::runtime::columns
