#include "runtime/columns/property_column.hpp"

#include <list>

// The property columns a connection keeps (`ColumnCache`): per label, the
// length of its node list and the columns queries have asked for, each built
// on first use. Every column describes the store as it was when it was
// built, so the connection empties the cache whenever data manipulation has
// changed a node; nothing else changes node lists or node properties.
//
// Beside a column the cache keeps its statistics (ColumnStats), made on
// first request and dropped with the column.
//
// The columns held are bounded by a byte cap: a column that would take the
// total past it evicts the columns least recently used first. A column in
// use by a running statement stays alive through its shared pointer.
//
// Node lists are few, one per label read, and stay outside the cap until the
// cache is emptied. `keep` evicts the least recently used columns while the
// total is past the cap; the new column stays even when it alone is past it.

namespace kelvra::runtime::columns {

namespace {

// One kept column of a label's property, with its statistics once made.
struct Entry {
    std::string label;
    std::string attr;
    std::shared_ptr<const PropertyColumn> column;
    std::shared_ptr<const ColumnStats> stats;
    std::size_t bytes = 0;
};

}  // namespace

struct ColumnCache::Impl {
    explicit Impl(std::size_t cap) : cap_(cap) {}

    std::size_t cap_;
    std::size_t bytes_ = 0;
    // Most recently used first.
    std::list<Entry> entries_;
    std::list<std::pair<std::string, std::size_t>> rows_;
    std::list<std::pair<std::string, std::shared_ptr<const LabelNodes>>> nodes_;
};

ColumnCache::ColumnCache(std::size_t cap_bytes) : impl_(std::make_unique<Impl>(cap_bytes)) {}

ColumnCache::~ColumnCache() = default;

std::size_t ColumnCache::bytes() const noexcept { return impl_->bytes_; }

std::size_t ColumnCache::columns() const noexcept { return impl_->entries_.size(); }

std::optional<std::size_t> ColumnCache::rows(std::string_view label) const {
    for (const auto& [name, n] : impl_->rows_) {
        if (name == label) return n;
    }
    return std::nullopt;
}

void ColumnCache::keep_rows(std::string_view label, std::size_t rows) {
    for (auto& [name, n] : impl_->rows_) {
        if (name == label) {
            n = rows;
            return;
        }
    }
    impl_->rows_.emplace_back(std::string(label), rows);
}

std::shared_ptr<const PropertyColumn> ColumnCache::find(std::string_view label, std::string_view attr) {
    for (auto it = impl_->entries_.begin(); it != impl_->entries_.end(); ++it) {
        if (it->label == label && it->attr == attr) {
            impl_->entries_.splice(impl_->entries_.begin(), impl_->entries_, it);
            return impl_->entries_.front().column;
        }
    }
    return nullptr;
}

void ColumnCache::keep(std::string_view label, std::string_view attr, std::shared_ptr<const PropertyColumn> column) {
    for (auto it = impl_->entries_.begin(); it != impl_->entries_.end(); ++it) {
        if (it->label == label && it->attr == attr) {
            impl_->bytes_ -= it->bytes;
            impl_->entries_.erase(it);
            break;
        }
    }
    const std::size_t size = column ? column->bytes() : 0;
    impl_->entries_.push_front(Entry{std::string(label), std::string(attr), std::move(column), nullptr, size});
    impl_->bytes_ += size;
    while (impl_->bytes_ > impl_->cap_ && impl_->entries_.size() > 1) {
        impl_->bytes_ -= impl_->entries_.back().bytes;
        impl_->entries_.pop_back();
    }
}

std::shared_ptr<const ColumnStats> ColumnCache::stats(std::string_view label, std::string_view attr) {
    for (Entry& entry : impl_->entries_) {
        if (entry.label != label || entry.attr != attr) continue;
        if (!entry.stats && entry.column) {
            entry.stats = std::make_shared<const ColumnStats>(ColumnStats::of(*entry.column));
        }
        return entry.stats;
    }
    return nullptr;
}

std::shared_ptr<const LabelNodes> ColumnCache::nodes(std::string_view label) const {
    for (const auto& [name, kept] : impl_->nodes_) {
        if (name == label) return kept;
    }
    return nullptr;
}

void ColumnCache::keep_nodes(std::string_view label, std::shared_ptr<const LabelNodes> nodes) {
    for (auto& [name, kept] : impl_->nodes_) {
        if (name == label) {
            kept = std::move(nodes);
            return;
        }
    }
    impl_->nodes_.emplace_back(std::string(label), std::move(nodes));
}

void ColumnCache::clear() noexcept {
    impl_->entries_.clear();
    impl_->rows_.clear();
    impl_->nodes_.clear();
    impl_->bytes_ = 0;
}

}  // namespace kelvra::runtime::columns
