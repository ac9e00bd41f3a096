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
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "runtime/columns/column_stats.hpp"
#include "runtime/columns/label_nodes.hpp"
#include "runtime/columns/property_column.hpp"

namespace kelvra::runtime::columns {

class ColumnCache {
public:
    static constexpr std::size_t kDefaultCap = std::size_t{1} << 30;

    explicit ColumnCache(std::size_t cap_bytes = kDefaultCap);
    ~ColumnCache();

    // The length of the label's node list when it was recorded.
    std::optional<std::size_t> rows(std::string_view label) const;
    void keep_rows(std::string_view label, std::size_t rows);

    // The column kept for (label, attr), marked as the most recently used;
    // null when none is kept.
    std::shared_ptr<const PropertyColumn> find(std::string_view label, std::string_view attr);
    // Keeps `column` for (label, attr), evicting the least recently used
    // columns while the total is past the cap (the new column stays even
    // when it alone is past it).
    void keep(std::string_view label, std::string_view attr, std::shared_ptr<const PropertyColumn> column);

    // The statistics of the column kept for (label, attr), made now when
    // they were not yet; null when no column is kept.
    std::shared_ptr<const ColumnStats> stats(std::string_view label, std::string_view attr);

    // The node list kept for the label (null: none). Node lists are few,
    // one per label read, and stay outside the cap until the cache is
    // emptied.
    std::shared_ptr<const LabelNodes> nodes(std::string_view label) const;
    void keep_nodes(std::string_view label, std::shared_ptr<const LabelNodes> nodes);

    // Forgets every column, node list and recorded length.
    void clear() noexcept;

    std::size_t bytes() const noexcept;
    std::size_t columns() const noexcept;

private:
    // The columns, node lists and lengths held (column_cache.cpp).
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelvra::runtime::columns
