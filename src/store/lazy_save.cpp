// Saving an opened database: the lazy refresh of the inferred DEFAULT graph
// type, the merge of the stored graph and the overlay into an in-memory graph
// with dense ids, the whole-file save, and the in-place catalog write.
#include <filesystem>
#include <limits>
#include <system_error>

#include "store/catalog_io.hpp"
#include "store/graph_writer.hpp"
#include "store/lazy_graph_store.hpp"
#include "typing/infer.hpp"

namespace kelvra::store {

using model::PropertyMap;
using typing::LabelType;

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kUnmapped = std::numeric_limits<std::uint32_t>::max();

// Pages cached by the pager a store keeps on the file a save put in place; it
// only ever rewrites the catalog chain and the header.
constexpr std::size_t kSavedFileCachePages = 16;

// Whether two paths name the same place, compared in their absolute, lexically
// normal forms (the file behind them has just been replaced, so the inodes
// cannot tell).
bool same_place(const std::string& a, const std::string& b) {
    std::error_code ea;
    std::error_code eb;
    const fs::path pa = fs::weakly_canonical(a, ea);
    const fs::path pb = fs::weakly_canonical(b, eb);
    if (ea || eb) return a == b;
    return pa == pb;
}

}  // namespace

void LazyGraphStore::refresh_default_if_dirty() {
    if (!catalog_.default_needs_refresh()) return;
    catalog_.refresh_default(typing::infer_simple_schema(*this));
}

typing::Schema LazyGraphStore::active_schema() {
    refresh_default_if_dirty();
    if (const typing::Schema* schema = catalog_.active_schema()) return *schema;
    return typing::Schema::star();
}

model::MemoryGraphStore LazyGraphStore::materialize_to_graph() const {
    std::vector<std::uint32_t> new_id(overlay_.node_bound(), kUnmapped);
    const IdList live = nodes();
    std::vector<std::string> names;
    std::vector<LabelType> labels;
    std::vector<PropertyMap> props;
    names.reserve(live.size());
    labels.reserve(live.size());
    props.reserve(live.size());
    for (const std::uint32_t v : live) {
        new_id[v] = static_cast<std::uint32_t>(names.size());
        names.push_back(node_name(v));
        labels.push_back(node_labels(v));
        props.push_back(node_props(v));
    }

    std::vector<std::string> edge_names;
    std::vector<LabelType> edge_labels;
    std::vector<PropertyMap> edge_props;
    std::vector<std::uint32_t> edge_src;
    std::vector<std::uint32_t> edge_tgt;
    std::vector<bool> edge_directed;
    auto take = [&](const IdList& edges, bool directed) {
        for (const std::uint32_t e : edges) {
            const std::uint32_t s = new_id[src(e)];
            const std::uint32_t t = new_id[tgt(e)];
            if (s == kUnmapped || t == kUnmapped) continue;
            edge_names.push_back(edge_name(e));
            edge_labels.push_back(this->edge_labels(e));
            edge_props.push_back(this->edge_props(e));
            edge_src.push_back(s);
            edge_tgt.push_back(t);
            edge_directed.push_back(directed);
        }
    };
    take(edges_directed(), true);
    take(edges_undirected(), false);

    auto graph = model::MemoryGraphStore::from_raw(std::move(names), std::move(labels), std::move(props),
                                                   std::move(edge_names),
                                                   std::move(edge_labels), std::move(edge_props), std::move(edge_src),
                                                   std::move(edge_tgt), std::move(edge_directed));
    KELVRA_CHECK(graph.has_value(), "the merged graph's lists do not form a graph");
    return std::move(*graph);
}

support::IoResult<void> LazyGraphStore::save(const std::string& path) {
    refresh_default_if_dirty();
    const model::MemoryGraphStore graph = materialize_to_graph();
    const runtime::catalog::GraphTypeCatalog catalog = catalog_;
    const std::vector<IndexSpec> specs = indexes_.specs();
    if (auto written = io::save_graph_with_catalog_and_indexes_atomic(graph, catalog, specs, path); !written)
        return written;

    std::error_code ignored;
    fs::remove(path + ".ltj", ignored);

    // When the save replaced the file that in-place catalog writes go to, they
    // follow the file that took its place.
    const std::string& catalog_file = saved_path_ ? *saved_path_ : pager_.path();
    if (!same_place(catalog_file, path)) return {};
    saved_path_ = path;
    saved_file_.reset();
    auto reopened = pager::Pager::open_with_cache(path, kSavedFileCachePages);
    if (!reopened) return std::unexpected(std::move(reopened.error()));
    saved_file_ = std::move(*reopened);
    return {};
}

support::IoResult<void> LazyGraphStore::save_catalog() {
    pager::Pager* target = &pager_;
    if (saved_path_) {
        if (!saved_file_) {
            auto reopened = pager::Pager::open_with_cache(*saved_path_, kSavedFileCachePages);
            if (!reopened) return std::unexpected(std::move(reopened.error()));
            saved_file_ = std::move(*reopened);
        }
        target = &*saved_file_;
    }
    auto root = catalog_io::write_catalog(*target, catalog_, target->header().catalog_root);
    if (!root) return std::unexpected(std::move(root.error()));
    if (target == &pager_) catalog_root_ = *root;
    pager::FileHeader& header = target->header();
    header.catalog_root = *root;
    header.active_type_name = catalog_.active();
    return target->write_header();
}

}  // namespace kelvra::store
