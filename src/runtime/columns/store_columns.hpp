// The rows of one label as a store gives them to a column scan
// (`StoreColumns`): its node list in the store's order (the order of the
// matcher's scan of a one-label node pattern), with the unsaved changes of
// the store's overlay, and a column per property read from the records a
// chunk of nodes at a time. Made without a label, its rows are every node of
// the store in the order of `nodes()`, kept in the cache under
// `kEveryNodeKey`. What it reads goes into the cache it is given,
// and what the cache holds is taken from there: the cache must hold columns
// of this store in its present state only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "model/graph_access.hpp"
#include "runtime/columns/column_cache.hpp"
#include "runtime/columns/column_scan.hpp"

namespace kelvra::runtime::columns {

// `read(ids, out)` reads the property `attr` of each of `ids` into `out`
// (null where absent).
// The cache key of the columns over every node: a lone NUL, which the
// query language gives no way to write as a label.
inline constexpr std::string_view kEveryNodeKey{"\0", 1};

template <model::GraphAccess G, class Read>
class StoreColumns final : public ColumnSource {
public:
    StoreColumns(const G& store, ColumnCache& cache, std::string_view label, Read read)
        : store_(store), cache_(cache), label_(label), read_(std::move(read)) {}
    // Over every node of the store.
    StoreColumns(const G& store, ColumnCache& cache, Read read)
        : store_(store), cache_(cache), label_(kEveryNodeKey), every_(true), read_(std::move(read)) {}

    std::size_t rows() override {
        if (const std::optional<std::size_t> n = cache_.rows(label_)) return *n;
        const std::size_t n = nodes().size();
        cache_.keep_rows(label_, n);
        return n;
    }

    std::shared_ptr<const PropertyColumn> column(std::string_view attr) override {
        if (std::shared_ptr<const PropertyColumn> kept = cache_.find(label_, attr)) return kept;
        const std::string name(attr);
        auto built = std::make_shared<const PropertyColumn>(PropertyColumn::build(
            nodes(), [&](std::span<const std::uint32_t> ids, std::span<model::Value> out) { read_(ids, name, out); }));
        cache_.keep_rows(label_, built->size());
        cache_.keep(label_, attr, built);
        return built;
    }

    std::shared_ptr<const ColumnStats> stats(std::string_view attr) override {
        if (std::shared_ptr<const ColumnStats> kept = cache_.stats(label_, attr)) return kept;
        const std::shared_ptr<const PropertyColumn> built = column(attr);
        // Kept with the column; made alone when the cap evicted it at once.
        if (std::shared_ptr<const ColumnStats> kept = cache_.stats(label_, attr)) return kept;
        return std::make_shared<const ColumnStats>(ColumnStats::of(*built));
    }

    std::optional<std::span<const std::uint32_t>> node_ids() override { return std::span<const std::uint32_t>(nodes()); }

    std::shared_ptr<const LabelNodes> label_nodes() override {
        nodes();
        return nodes_;
    }

private:
    // The label's node list, read once while the cache keeps it.
    const model::IdList& nodes() {
        if (!nodes_) nodes_ = cache_.nodes(label_);
        if (!nodes_) {
            model::IdList ids;
            if (every_) {
                ids = store_.nodes();
            } else if (std::optional<model::IdList> labelled = store_.nodes_with_label(label_)) {
                ids = std::move(*labelled);
            }
            nodes_ = std::make_shared<const LabelNodes>(LabelNodes::of(std::move(ids)));
            cache_.keep_nodes(label_, nodes_);
        }
        return nodes_->ids;
    }

    const G& store_;
    ColumnCache& cache_;
    std::string label_;
    bool every_ = false;
    Read read_;
    std::shared_ptr<const LabelNodes> nodes_;
};

}  // namespace kelvra::runtime::columns
