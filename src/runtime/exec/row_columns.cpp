/*
 * Opens one column source per distinct label and records, per variable, which source it reads;
 * property columns then come either over whole labels (`by_labels`, then `place` per batch) or
 * over one batch's distinct nodes (`by_batch`, which sets the positions itself). Either way `at_`
 * holds, per variable, each row's position in the column it reads. Each of its buffers has
 * `columns::kBatch` slots, so a batch's n must not exceed that.
 */
#include "runtime/exec/row_columns.hpp"

#include <algorithm>
#include <utility>

#include "support/error.hpp"

namespace kelvra::runtime::exec {

std::optional<RowColumns> RowColumns::open(Host& host, std::span<const std::string> labels) {
    RowColumns out(host);
    out.source_of_.resize(labels.size());
    for (std::size_t v = 0; v < labels.size(); ++v) {
        // Variables sharing a label share the first such variable's source, e.g. labels {A, B, A}
        // give source_of_ {0, 1, 0} and only two sources.
        const auto same = std::find(labels.begin(), labels.begin() + static_cast<std::ptrdiff_t>(v), labels[v]);
        if (same != labels.begin() + static_cast<std::ptrdiff_t>(v)) {
            out.source_of_[v] = out.source_of_[static_cast<std::size_t>(same - labels.begin())];
            continue;
        }
        std::unique_ptr<columns::ColumnSource> source = host.label_columns(labels[v]);
        // One label without columns makes the whole open fail, so no partly opened object is
        // returned.
        if (source == nullptr) return std::nullopt;
        out.source_of_[v] = out.sources_.size();
        out.sources_.push_back(std::move(source));
    }
    out.at_.assign(labels.size(), std::vector<std::uint32_t>(columns::kBatch));
    // The pointers address `at_`'s buffers, which are never resized afterwards, so `at()` stays
    // valid across batches.
    for (const std::vector<std::uint32_t>& a : out.at_) out.at_ptrs_.push_back(a.data());
    return out;
}

RowColumns::ColumnOf RowColumns::by_labels() {
    for (std::size_t v = 0; v < source_of_.size(); ++v) {
        nodes_.push_back(sources_[source_of_[v]]->label_nodes());
        KELVRA_CHECK(nodes_.back() != nullptr, "a column source without its node list");
    }
    return [this](std::size_t var, std::string_view attr) {
        std::shared_ptr<const columns::PropertyColumn> column = sources_[source_of_[var]]->column(attr);
        // Positions from `place` index the node list, so a column of another length would be read
        // out of range.
        KELVRA_CHECK(column != nullptr && column->size() == nodes_[var]->ids.size(),
                     "a property column of another length than its label");
        return column;
    };
}

RowColumns::ColumnOf RowColumns::by_batch(const BatchIds& ids, std::size_t n) {
    // Held by shared pointer so the returned function keeps the distinct ids alive after this
    // call.
    auto distinct = std::make_shared<BatchIds>(ids.size());
    for (std::size_t v = 0; v < ids.size(); ++v) {
        std::vector<std::uint32_t>& d = (*distinct)[v];
        d.assign(ids[v].begin(), ids[v].begin() + static_cast<std::ptrdiff_t>(n));
        std::sort(d.begin(), d.end());
        d.erase(std::unique(d.begin(), d.end()), d.end());
        for (std::size_t i = 0; i < n; ++i) {
            // Each row's position is its node's rank among the distinct ids, e.g. ids {7, 3, 7}
            // give d {3, 7} and positions {1, 0, 1}.
            at_[v][i] = static_cast<std::uint32_t>(std::lower_bound(d.begin(), d.end(), ids[v][i]) - d.begin());
        }
    }
    return [this, distinct](std::size_t var, std::string_view attr) {
        return std::make_shared<const columns::PropertyColumn>(columns::PropertyColumn::build(
            (*distinct)[var], [&](std::span<const std::uint32_t> chunk, std::span<model::Value> out) {
                host_->node_properties(chunk, attr, out, 1);
            }));
    };
}

void RowColumns::place(const BatchIds& ids, std::size_t n) {
    for (std::size_t v = 0; v < nodes_.size(); ++v) {
        const columns::LabelNodes& list = *nodes_[v];
        for (std::size_t i = 0; i < n; ++i) {
            // Maps the node id to its row in the label's columns.
            const std::uint32_t r = list.at(ids[v][i]);
            KELVRA_CHECK(r != columns::LabelNodes::kNone, "a row's node outside its variable's label");
            at_[v][i] = r;
        }
    }
}

}  // namespace kelvra::runtime::exec
