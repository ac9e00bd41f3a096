// Where the rows of a join read the properties of their node variables
// (`RowColumns`): one column source per label, and per batch of rows each
// variable's nodes as positions in the columns it reads. Rows past one
// batch read the labels' columns (kept on the connection, built on first
// use); rows that fit in one batch read columns over their own nodes
// alone, so that a few rows never build a whole label's column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/columns/column_scan.hpp"
#include "runtime/columns/label_nodes.hpp"
#include "runtime/columns/property_column.hpp"
#include "runtime/exec/host.hpp"

namespace kelvra::runtime::exec {

class RowColumns {
public:
    // The column of variable `var`'s property `attr`.
    using ColumnOf = std::function<std::shared_ptr<const columns::PropertyColumn>(std::size_t var, std::string_view attr)>;
    // Per variable, its nodes of a batch's rows (at least n each).
    using BatchIds = std::vector<std::vector<std::uint32_t>>;

    // Over the variables whose labels are `labels`; absent when the host
    // reads no columns of some label.
    static std::optional<RowColumns> open(Host& host, std::span<const std::string> labels);

    // The labels' whole columns, for every batch from now on.
    ColumnOf by_labels();
    // Columns over the distinct nodes of the batch `ids` (n rows) alone; the
    // batch's positions set in them.
    ColumnOf by_batch(const BatchIds& ids, std::size_t n);
    // Sets the positions of the batch `ids` (n rows) in the labels' columns
    // (after `by_labels`).
    void place(const BatchIds& ids, std::size_t n);

    // Per variable, the batch's rows as positions in its columns.
    std::span<const std::uint32_t* const> at() const noexcept { return at_ptrs_; }

private:
    explicit RowColumns(Host& host) : host_(&host) {}

    Host* host_;
    std::vector<std::unique_ptr<columns::ColumnSource>> sources_;
    // Per variable, the index of its label's source.
    std::vector<std::size_t> source_of_;
    // Per variable, its label's node list (after `by_labels`).
    std::vector<std::shared_ptr<const columns::LabelNodes>> nodes_;
    std::vector<std::vector<std::uint32_t>> at_;
    std::vector<const std::uint32_t*> at_ptrs_;
};

}  // namespace kelvra::runtime::exec
