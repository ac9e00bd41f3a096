// The property columns a connection keeps (`ColumnCache`): per label, the
// length of its node list, its node list and the columns asked for, with their
// statistics, under a byte cap; emptied whenever data manipulation changes a node.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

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
    // The column kept for (label, attr), marked most recently used; null: none.
    std::shared_ptr<const PropertyColumn> find(std::string_view label, std::string_view attr);
    // Keeps `column`, evicting the least recently used past the cap.
    void keep(std::string_view label, std::string_view attr, std::shared_ptr<const PropertyColumn> column);
    // The statistics of the column kept for (label, attr), made on first
    // request; null when no column is kept.
    std::shared_ptr<const ColumnStats> stats(std::string_view label, std::string_view attr);
    // The node list kept for the label (null: none), outside the cap.
    std::shared_ptr<const LabelNodes> nodes(std::string_view label) const;
    void keep_nodes(std::string_view label, std::shared_ptr<const LabelNodes> nodes);
    // Forgets every column, node list and recorded length.
    void clear() noexcept;

    std::size_t bytes() const noexcept;
    std::size_t columns() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelvra::runtime::columns
