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
#include <vector>

#include "model/graph_access.hpp"
#include "runtime/columns/column_cache.hpp"
#include "runtime/columns/column_scan.hpp"
#include "runtime/columns/node_steps.hpp"
#include "runtime/engine/match_element.hpp"

namespace kelvra::runtime::columns {

// The steps of `NodeSteps` over the store's own adjacency lists, tested by
// the matcher's element filters; the list a node's adjacency answers is
// borrowed or built in a buffer kept across nodes.
template <model::GraphAccess G>
class StoreSteps final : public NodeSteps {
public:
    explicit StoreSteps(const G& store) : store_(store) {}

    void matches(std::uint32_t node, bool outgoing, const syntax::Descriptor* edge, const syntax::Descriptor* far,
                 std::vector<StepMatch>& out) override {
        const std::span<const std::uint32_t> list = outgoing ? model::outgoing_edges_view(store_, node, scratch_)
                                                             : model::incoming_edges_view(store_, node, scratch_);
        for (const std::uint32_t e : list) {
            if (!engine::filter_edge(store_, e, edge)) continue;
            const std::uint32_t m = outgoing ? store_.tgt(e) : store_.src(e);
            if (!engine::filter_node(store_, m, far)) continue;
            out.push_back(StepMatch{e, m});
        }
    }

    std::size_t edge_count() override {
        if constexpr (requires { store_.edge_count(); }) {
            return store_.edge_count();
        } else {
            return store_.edges_directed().size();
        }
    }

private:
    const G& store_;
    model::IdList scratch_;
};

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

    std::unique_ptr<NodeSteps> steps() override { return std::make_unique<StoreSteps<G>>(store_); }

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
